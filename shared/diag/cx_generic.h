// The root of the shared class library's class tree. It has no fields; its destructor is its only
// virtual operation, pure so that the class stays abstract, with a body that runs last in every
// derived destructor.
#pragma once

class CXGeneric {
 public:
  virtual ~CXGeneric() = 0;

 protected:
  CXGeneric() = default;
  CXGeneric(const CXGeneric&) = default;
  CXGeneric& operator=(const CXGeneric&) = default;
};

inline CXGeneric::~CXGeneric() = default;
