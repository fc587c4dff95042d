#include "shared/diag/log_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/eventlog/event_log.h"
#include "platform/file/file_api.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/last_error.h"

namespace {

constexpr int kMaxNameLength = kLogNameSize - 1;
constexpr const char* kDefaultLogFileName = "debug.log";
constexpr const char* kSemaphoreSuffix = "LogSem";
// Room for a message that carries a path and an application name of 259 characters each.
constexpr int kReportBufferSize = 1024;

std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

void CopyName(char* destination, const char* source) {
  std::size_t length = source != nullptr ? BoundedLength(source, kMaxNameLength) : 0;
  if (length > 0) std::memcpy(destination, source, length);
  destination[length] = '\0';
}

bool FileExists(const char* path) {
  return win::GetFileAttributesA(path) != win::INVALID_FILE_ATTRIBUTES;
}

// Appends to a line buffer, keeping the last two bytes and the zero free for the end of line, so a
// line that would not fit is cut and still ends with "\r\n". Every line of every writer goes
// through here while the file's semaphore is held, so the pieces are put in by hand rather than
// through printf's format parser.
class LineBuilder {
 public:
  LineBuilder(char* line, int size) : line_(line), limit_(size - 3) {}

  void Text(const char* text, std::size_t length) {
    std::size_t room = static_cast<std::size_t>(limit_ - length_);
    std::size_t taken = std::min(length, room);
    std::memcpy(line_ + length_, text, taken);
    length_ += static_cast<int>(taken);
  }
  void Text(const char* text) { Text(text, std::strlen(text)); }

  // "%-12s ": the text left-justified in 12 characters (a longer one whole), then a blank.
  void Field(const char* text) {
    constexpr std::size_t kWidth = 12;
    static const char kBlanks[] = "             ";  // kWidth + 1 blanks
    std::size_t length = std::strlen(text);
    Text(text, length);
    Text(kBlanks, (length < kWidth ? kWidth - length : 0) + 1);
  }

  // "%0Nu": the decimal digits of `value`, at least `digits` of them.
  void Number(unsigned value, int digits) {
    char text[16];
    int length = 0;
    do {
      text[sizeof text - 1 - length++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (length < digits) text[sizeof text - 1 - length++] = '0';
    Text(text + sizeof text - length, static_cast<std::size_t>(length));
  }

  int Finish() {
    line_[length_++] = '\r';
    line_[length_++] = '\n';
    line_[length_] = '\0';
    return length_;
  }

 private:
  char* line_;
  int limit_;
  int length_ = 0;
};

// `format` takes the file's path, then the application's name.
void ReportFileFailure(const char* format, const LogFileRecord& record) {
  char text[kReportBufferSize];
  std::snprintf(text, sizeof text, format, record.filePath, record.applicationName);
  ReportLogError(text);
}

void ReportFileError(const char* format, const LogFileRecord& record) {
  char text[kReportBufferSize];
  std::snprintf(text, sizeof text, format, record.filePath, static_cast<long>(win::GetLastError()),
                record.applicationName);
  ReportLogError(text);
}

// Appends one line to the open file. Failures lose the line, are reported, and leave the result.
void AppendLine(const LogFileRecord& record, const char* line, int length) {
  if (win::_llseek(record.fileHandle, 0, win::FILE_END) == win::HFILE_ERROR) {
    ReportFileError("Could seek into file: %s, NT last error # %ld from application name: %s",
                    record);
  } else if (win::_lwrite(record.fileHandle, line, static_cast<win::UINT>(length)) ==
             static_cast<win::UINT>(win::HFILE_ERROR)) {
    ReportFileError("Could write to file: %s, NT last error # %ld from application name: %s",
                    record);
  }
}

// Creates the log file empty unless it exists. The test and the creation happen under the file's
// semaphore: OF_CREATE empties an existing file, so without it a writer that created the file and
// wrote its first line in between would lose that line. When another writer holds the semaphore
// beyond the wait time, that writer creates the file itself, so nothing is created here.
bool CreateLogFileIfMissing(const LogFileRecord& record) {
  if (FileExists(record.filePath)) return true;
  if (win::WaitForSingleObject(record.semaphore, record.waitTime) != win::WAIT_OBJECT_0)
    return true;
  bool created = true;
  if (!FileExists(record.filePath)) {
    win::OFSTRUCT reopen{};
    win::HFILE file = win::OpenFile(record.filePath, &reopen, win::OF_CREATE);
    if (file == win::HFILE_ERROR) {
      created = false;
    } else {
      win::_lclose(file);
    }
  }
  win::ReleaseSemaphore(record.semaphore, 1, nullptr);
  return created;
}

}  // namespace

void BuildLogSemaphoreName(const char* filePath, char* name, int size) {
  char full[kLogNameSize + 16];
  std::size_t path_length = BoundedLength(filePath, kMaxNameLength);
  std::memcpy(full, filePath, path_length);
  std::strcpy(full + path_length, kSemaphoreSuffix);
  full[kMaxNameLength] = '\0';
  int length = 0;
  for (; full[length] != '\0' && length < size - 1; ++length) {
    name[length] = full[length] == '\\' ? '#' : full[length];
  }
  name[length] = '\0';
}

int FormatLogLine(const LogFileRecord& record, const win::SYSTEMTIME& now, const char* tag,
                  const char* text, char* line, int size) {
  LineBuilder builder(line, size);
  if (record.timeStamp == 1) {
    // "%02u/%02u/%02u %02u:%02u:%02u.%03u  "
    builder.Number(now.wYear, 2);
    builder.Text("/", 1);
    builder.Number(now.wMonth, 2);
    builder.Text("/", 1);
    builder.Number(now.wDay, 2);
    builder.Text(" ", 1);
    builder.Number(now.wHour, 2);
    builder.Text(":", 1);
    builder.Number(now.wMinute, 2);
    builder.Text(":", 1);
    builder.Number(now.wSecond, 2);
    builder.Text(".", 1);
    builder.Number(now.wMilliseconds, 3);
    builder.Text("  ", 2);
  }
  if (record.applicationName[0] != '\0') builder.Field(record.applicationName);
  if (tag != nullptr && *tag != '\0') builder.Field(tag);
  if (text != nullptr && *text != '\0') builder.Text(text);
  return builder.Finish();
}

LogFileRecord* OpenLogFile(const char* logFileName, const char* applicationName,
                           unsigned long waitTimeout, long outputFlags, unsigned long timeStamp) {
  auto* record = new (std::nothrow) LogFileRecord;
  if (record == nullptr) return nullptr;
  CopyName(record->applicationName, applicationName);
  CopyName(record->filePath,
           logFileName != nullptr && *logFileName != '\0' ? logFileName : kDefaultLogFileName);
  record->fileHandle = -1;
  record->outputFlags = static_cast<win::LONG>(outputFlags);
  record->timeStamp = static_cast<win::DWORD>(timeStamp);
  record->waitTime = static_cast<win::DWORD>(waitTimeout);

  char semaphore_name[kLogNameSize];
  BuildLogSemaphoreName(record->filePath, semaphore_name, sizeof semaphore_name);
  record->semaphore = win::CreateSemaphoreA(nullptr, 1, 1, semaphore_name);
  if (record->semaphore == nullptr) {
    char report[kReportBufferSize];
    std::snprintf(report, sizeof report, "Could not create semaphore: %s", semaphore_name);
    ReportLogError(report);
    delete record;
    return nullptr;
  }

  if ((record->outputFlags & kLogToFile) && !CreateLogFileIfMissing(*record)) {
    ReportFileFailure("Could not create log file: %s from application name: %s", *record);
    CloseLogFile(record);
    return nullptr;
  }
  return record;
}

unsigned long WriteLogLine(LogFileRecord* record, const char* tag, const char* text) {
  if (record == nullptr) return 0;
  const bool acquired =
      win::WaitForSingleObject(record->semaphore, record->waitTime) == win::WAIT_OBJECT_0;
  const bool to_file = (record->outputFlags & kLogToFile) != 0;
  record->fileHandle = -1;
  if (acquired && to_file) {
    // A file deleted since it was opened is created again. Opening first and creating only when
    // the file is missing is the existence test and the open in one call for the usual case; the
    // semaphore keeps other writers of the file out in between.
    win::OFSTRUCT reopen{};
    const win::UINT style = win::OF_WRITE | win::OF_SHARE_EXCLUSIVE;
    record->fileHandle = win::OpenFile(record->filePath, &reopen, style);
    if (record->fileHandle == win::HFILE_ERROR &&
        win::GetLastError() == win::ERROR_FILE_NOT_FOUND && !FileExists(record->filePath)) {
      record->fileHandle = win::OpenFile(record->filePath, &reopen, style | win::OF_CREATE);
    }
  }

  // Read after the wait, so the lines of one file are in time order.
  win::SYSTEMTIME now;
  win::GetLocalTime(&now);
  char line[kLogLineBufferSize];
  int length = FormatLogLine(*record, now, tag, text, line, sizeof line);

  unsigned long result = 1;
  if (to_file) {
    if (record->fileHandle == -1) {
      ReportFileFailure("Could not open log file: %s from application name: %s", *record);
      result = 0;
    } else {
      AppendLine(*record, line, length);
      win::_lclose(record->fileHandle);
      record->fileHandle = -1;
    }
  }
  if (record->outputFlags & kLogToStandardOutput) {
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    std::fflush(stdout);
  }
  if (acquired) win::ReleaseSemaphore(record->semaphore, 1, nullptr);
  return result;
}

void CloseLogFile(LogFileRecord* record) {
  if (record == nullptr) return;
  win::CloseHandle(record->semaphore);
  delete record;
}

void ReportLogError(const char* text) {
  win::HANDLE source = win::RegisterEventSourceA(nullptr, "Log File");
  if (source == nullptr) return;
  const char* strings[] = {text};
  win::ReportEventA(source, win::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  win::DeregisterEventSource(source);
}
