// The log file writer: appends text lines to a log file that several applications and processes may
// share. Writers of one file are serialised by a named semaphore derived from the file's path, and
// the file is opened, appended to and closed for every line, so the file is complete on disk after
// each line and other programs can read it between lines. The writer's own failures go to the
// system event log under the source "Log File".
//
// Line layout: ["yyyy/mm/dd hh:mm:ss.mmm  "] ["%-12s " application] ["%-12s " tag] [text] "\r\n",
// built in a buffer of kLogLineBufferSize bytes; a longer line is cut so that its end of line
// stays.
#pragma once

#include "platform/win_types.h"

// Output flags.
constexpr long kLogToFile = 1;
constexpr long kLogToStandardOutput = 4;

constexpr int kLogLineBufferSize = 2048;
constexpr int kLogNameSize = 260;

struct LogFileRecord {
  char applicationName[kLogNameSize];
  char filePath[kLogNameSize];
  int fileHandle;
  win::LONG outputFlags;
  win::DWORD timeStamp;
  win::HANDLE semaphore;
  win::DWORD waitTime;
};

// Returns a new record, or null on failure (reported to the event log).
LogFileRecord* OpenLogFile(const char* logFileName, const char* applicationName,
                           unsigned long waitTimeout, long outputFlags, unsigned long timeStamp);
// 1 when the line was handled; 0 without a record, or when the file could not be opened.
unsigned long WriteLogLine(LogFileRecord* record, const char* tag, const char* text);
// Closes the record's semaphore and frees it; null is accepted.
void CloseLogFile(LogFileRecord* record);
// Writes text as one error event of the source "Log File".
void ReportLogError(const char* text);

// The semaphore that serialises the writers of a log file path: the path's first 259 characters
// followed by "LogSem", cut to 259 characters, with every '\' turned into '#'.
void BuildLogSemaphoreName(const char* filePath, char* name, int size);
// Formats one line for the record at the given local time; returns its length (without a zero).
int FormatLogLine(const LogFileRecord& record, const win::SYSTEMTIME& now, const char* tag,
                  const char* text, char* line, int size);
