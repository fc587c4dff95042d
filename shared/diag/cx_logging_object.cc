/*
 * Gives derived classes printf-style logging through an owned log object, whose pointer stays null
 * until SetLog creates one. Log packs its variable arguments into a va_list and calls the log
 * object's unfiltered overload, so category and level play no part here.
 */
#include "shared/diag/cx_logging_object.h"

#include <cstdarg>
#include <new>

#include "shared/diag/cx_log_object.h"

namespace {
const char* const kLoggingObjectTexts[] = {"CXLoggingObject: no error"};
}  // namespace

CXLoggingObject::CXLoggingObject() : m_pLog(nullptr) {}

CXLoggingObject::~CXLoggingObject() {
  delete m_pLog;
}

int CXLoggingObject::SetError(unsigned long code) {
  return SetLastError(code, kLoggingObjectNoError, kLoggingObjectTexts);
}

void CXLoggingObject::SetLog(char* logFileName, char* applicationName, unsigned long waitTimeout,
                             long outputFlags, unsigned long timeStamp) {
  // The old object closes its log file record before the new one opens its own.
  delete m_pLog;
  // Mask -1 has every category bit set. A failed nothrow allocation stores null, which Log tests
  // before use.
  m_pLog = new (std::nothrow)
      CXLogObject(-1, 1, logFileName, applicationName, waitTimeout, outputFlags, timeStamp);
}

unsigned long CXLoggingObject::Log(const char* tag, const char* format, ...) const {
  if (m_pLog == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  unsigned long result = m_pLog->Log(tag, format, arguments);
  va_end(arguments);
  return result;
}
