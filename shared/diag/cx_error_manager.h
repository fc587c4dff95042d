// Every library object that can fail keeps its last error as a code together with the text table of
// the class that reported it, so that a caller can ask any object for the code and the words of its
// last failure.
//
// A derived class owns a block of consecutive codes of the form 0x6000xxxx: the first code (its
// base) means "no error" and has entry 0 of the class's table; code base + i has entry i; every
// text begins with the class name and a colon. It reports through a private SetError(code) that
// passes its own base and table to SetLastError. A failure replaces code, base and table together;
// a success leaves them as they are, so the code always describes the most recent failure.
//
// The debug-trace entry points are part of the interface and do nothing: they evaluate nothing,
// write nothing and change no state, so a call costs only the call itself.
//
// Objects are not copyable: a copy would share the owned log object (and a derived class's
// handles).
#pragma once

#include "platform/win_types.h"
#include "shared/diag/cx_generic.h"

class CXLogObject;

class CXErrorManager : public CXGeneric {
 public:
  static constexpr unsigned long kErrorManagerNoError = 0x60002544;

  CXErrorManager();
  ~CXErrorManager() override;
  CXErrorManager(const CXErrorManager&) = delete;
  CXErrorManager& operator=(const CXErrorManager&) = delete;

  // Copies at most length - 1 characters of the last error's text into buffer (when given), pads
  // with zeros and puts a zero at buffer[length - 1]. Returns the last error code in every case.
  unsigned long GetErrorText(char* buffer, int length) const;
  // The text of the last error.
  const char* GetLastErrorString() const;

  // Kept for the interface's sake; the library does not trace, so neither changes anything.
  void SetDebugLog(int categoryMask, int maxLevel, char* logFileName, char* applicationName,
                   unsigned long waitTimeout, long outputFlags, unsigned long timeStamp);
  int SetDebugLevel(int categoryMask, int maxLevel);

 protected:
  // Records a failure in the words of the class that owns baseCode. Returns 1.
  int SetLastError(unsigned long code, unsigned long baseCode, const char* const* texts);

  void LogDebugTrace(int /*category*/, int /*level*/, const char* /*format*/, ...) const {}
  void B8DbgCritErrs(const char* /*format*/, ...) const {}
  void B8DbgWarning(const char* /*format*/, ...) const {}
  void B8DbgMajorActns(const char* /*format*/, ...) const {}
  void B8DbgAllActns(const char* /*format*/, ...) const {}
  void B8DbgFullDetails(const char* /*format*/, ...) const {}

 private:
  const char* const* m_pErrorTexts;
  win::DWORD m_BaseCode;
  win::DWORD m_LastCode;
  CXLogObject* m_pDebugLog;
};
