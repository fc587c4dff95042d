// A log object: formats a message, filters it by trace category and level, and hands it to the log
// file writer. It owns one log file record (empty when the log file could not be opened, in which
// case every Log through it returns 0).
#pragma once

#include <cstdarg>

#include "platform/win_types.h"

struct LogFileRecord;

class CXLogObject {
 public:
  // Messages are formatted into a buffer of this many bytes; a longer message is cut to fit.
  static constexpr int kMessageBufferSize = 1024;

  CXLogObject(int categoryMask, int maxLevel, char* logFileName, char* applicationName,
              unsigned long waitTimeout, long outputFlags, unsigned long timeStamp);
  ~CXLogObject();
  CXLogObject(const CXLogObject&) = delete;
  CXLogObject& operator=(const CXLogObject&) = delete;

  // A maximum level of 1 means every level: it is stored as 6.
  unsigned long SetDebugLevel(int categoryMask, int maxLevel);

  unsigned long Log(const char* tag, const char* text);
  unsigned long Log(const char* tag, const char* format, va_list arguments);
  // Writes nothing for level 0, for a category outside the mask and for a level above the maximum;
  // otherwise the level's word is the tag. Levels outside 0 to 6 have no word and are not written.
  unsigned long LogAtLevel(int category, int level, const char* format, va_list arguments);

  int CategoryMask() const { return m_CategoryMask; }
  int MaxLevel() const { return m_MaxLevel; }
  const LogFileRecord* LogFile() const { return m_pLogFile; }

 private:
  LogFileRecord* m_pLogFile;
  win::LONG m_CategoryMask;
  win::LONG m_MaxLevel;
};

// The words of the trace levels 0 to 6 (levels 0 and 1 have empty words).
extern const char* const kTraceLevelWords[7];
