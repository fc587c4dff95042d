/*
 * Filters, formats and forwards log messages. LogAtLevel drops a message by category and level,
 * the va_list overload of Log formats the rest into a stack buffer, and the plain overload hands
 * tag and text to WriteLogLine.
 */
#include "shared/diag/cx_log_object.h"

#include <cstdio>

#include "shared/diag/log_file.h"

const char* const kTraceLevelWords[7] = {"", "", "ERROR", "WARNING", "MAJOR", "ALL", "FULL"};

CXLogObject::CXLogObject(int categoryMask, int maxLevel, char* logFileName, char* applicationName,
                         unsigned long waitTimeout, long outputFlags, unsigned long timeStamp)
    : m_pLogFile(nullptr), m_CategoryMask(0), m_MaxLevel(0) {
  SetDebugLevel(categoryMask, maxLevel);
  m_pLogFile = OpenLogFile(logFileName, applicationName, waitTimeout, outputFlags, timeStamp);
}

CXLogObject::~CXLogObject() {
  CloseLogFile(m_pLogFile);
}

unsigned long CXLogObject::SetDebugLevel(int categoryMask, int maxLevel) {
  m_CategoryMask = categoryMask;
  m_MaxLevel = maxLevel == 1 ? 6 : maxLevel;
  return 1;
}

unsigned long CXLogObject::Log(const char* tag, const char* text) {
  return WriteLogLine(m_pLogFile, tag, text);
}

unsigned long CXLogObject::Log(const char* tag, const char* format, va_list arguments) {
  // vsnprintf cuts a longer message at the end of the buffer.
  char message[kMessageBufferSize];
  // A negative result means formatting failed and the buffer can't be relied on, so the line goes
  // out with an empty message.
  if (std::vsnprintf(message, sizeof message, format != nullptr ? format : "", arguments) < 0) {
    message[0] = '\0';
  }
  return Log(tag, message);
}

unsigned long CXLogObject::LogAtLevel(int category, int level, const char* format,
                                      va_list arguments) {
  if (level == 0) return 0;
  // One shared bit is enough: mask 5 passes category 4 but not 2, and category 0 never passes.
  if ((category & m_CategoryMask) == 0) return 0;
  if (level > m_MaxLevel) return 0;
  // Keeps the table index in range, since a stored maximum of 9 would let level 7 through the test
  // above.
  if (level < 0 || level > 6) return 0;
  return Log(kTraceLevelWords[level], format, arguments);
}
