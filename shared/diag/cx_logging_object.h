// An error manager that may own a log object. Nothing writes until SetLog is called.
#pragma once

#include "shared/diag/cx_error_manager.h"

class CXLogObject;

class CXLoggingObject : public CXErrorManager {
 public:
  static constexpr unsigned long kLoggingObjectNoError = 0x60002562;

  ~CXLoggingObject() override;
  CXLoggingObject(const CXLoggingObject&) = delete;
  CXLoggingObject& operator=(const CXLoggingObject&) = delete;

  // Replaces the log object by a new one that writes every category and level to the given log file
  // (see OpenLogFile for the meaning of the values). When it cannot be allocated there is none.
  void SetLog(char* logFileName, char* applicationName, unsigned long waitTimeout, long outputFlags,
              unsigned long timeStamp);

  const CXLogObject* LogObject() const { return m_pLog; }

 protected:
  // A fresh object still reports the error manager's "no error".
  CXLoggingObject();

  // printf-style; returns 0 and writes nothing while there is no log object.
  unsigned long Log(const char* tag, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

 private:
  int SetError(unsigned long code);

  CXLogObject* m_pLog;
};
