/*
 * Sends events to syslog, or to a test observer in its place. A handle is the address of an
 * EventSource that stays in the OpenSources set from RegisterEventSourceA to
 * DeregisterEventSource; ReportEventA looks it up there before using it. One mutex guards the set,
 * the observer and the process-wide syslog connection, so reports run one at a time.
 */
#include "platform/eventlog/event_log.h"

#include <syslog.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace platform {
namespace {

struct EventSource {
  std::string name;
};

// openlog's ident is process-wide, so reports of different sources take turns.
std::mutex& EventLogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_set<EventSource*>& OpenSources() {
  static std::unordered_set<EventSource*> sources;
  return sources;
}

EventLogObserver& Observer() {
  static EventLogObserver observer;
  return observer;
}

int SyslogPriority(win::WORD type) {
  // The type is compared as a whole, not bit by bit: 0x0003 matches no case and gets LOG_INFO, as
  // do success and information events.
  switch (type) {
    case win::EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case win::EVENTLOG_WARNING_TYPE:
    case win::EVENTLOG_AUDIT_FAILURE:
      return LOG_WARNING;
    case win::EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    default:
      return LOG_INFO;
  }
}

bool IsLocalServer(const char* server_name) {
  return server_name == nullptr || *server_name == '\0' || std::strcmp(server_name, ".") == 0;
}

}  // namespace

void SetEventLogObserverForTesting(EventLogObserver observer) {
  std::lock_guard<std::mutex> lock(EventLogMutex());
  Observer() = std::move(observer);
}

}  // namespace platform

namespace win {

HANDLE RegisterEventSourceA(LPCSTR server_name, LPCSTR source_name) {
  if (!platform::IsLocalServer(server_name) || source_name == nullptr || *source_name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto source = std::make_unique<platform::EventSource>();
  source->name = source_name;
  std::lock_guard<std::mutex> lock(platform::EventLogMutex());
  platform::EventSource* handle = source.release();
  platform::OpenSources().insert(handle);
  return handle;
}

BOOL ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID /*user_sid*/,
                  WORD num_strings, DWORD /*data_size*/, LPCSTR* strings, LPVOID /*raw_data*/) {
  if (num_strings > 0 && strings == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(platform::EventLogMutex());
  auto* source = static_cast<platform::EventSource*>(event_log);
  // The lookup compares addresses only, so a null or unknown handle is refused without being
  // dereferenced.
  if (platform::OpenSources().count(source) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::EventLogRecord record;
  record.source = source->name;
  record.type = type;
  record.category = category;
  record.event_id = event_id;
  record.syslog_priority = platform::SyslogPriority(type);
  std::string message;
  for (WORD i = 0; i < num_strings; ++i) {
    // A null string counts as empty but keeps its blank: "a", null, "b" gives "a", two blanks,
    // "b".
    record.strings.emplace_back(strings[i] != nullptr ? strings[i] : "");
    if (i > 0) message += ' ';
    message += record.strings.back();
  }
  if (platform::Observer()) {
    // Runs with the mutex held, so an observer must not call back into functions here that lock
    // it.
    platform::Observer()(record);
    return TRUE;
  }
  // openlog may keep the pointer to the ident, so record has to live until closelog.
  openlog(record.source.c_str(), LOG_PID, LOG_USER);
  syslog(record.syslog_priority, "%s", message.c_str());
  closelog();
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE event_log) {
  // Declared outside the block so that the object is deleted after the lock is released.
  std::unique_ptr<platform::EventSource> source;
  {
    std::lock_guard<std::mutex> lock(platform::EventLogMutex());
    auto* candidate = static_cast<platform::EventSource*>(event_log);
    if (platform::OpenSources().erase(candidate) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    source.reset(candidate);
  }
  return TRUE;
}

}  // namespace win
