/*
 * Keeps a table of registered event sources and turns each accepted report into a record for the
 * observer, if one is installed, or else for the system log. A handle is the address of a heap
 * object and is valid while it stands in the table: registering adds it, reporting looks it up,
 * deregistering takes it out and frees it. One mutex guards the table and the observer and stays
 * held while a record is delivered.
 */
#include "platform/eventlog/event_log.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/eventlog/system_log.h"

namespace platform {
namespace {

struct EventSource {
  std::string name;
};

// Reports take turns: syslog's ident is process-wide, and the observer sees one at a time.
std::mutex& EventLogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Owns the sources it points to. A handle is looked up here by address before it is dereferenced,
// so an unknown one is refused without touching its memory.
std::unordered_set<EventSource*>& OpenSources() {
  static std::unordered_set<EventSource*> sources;
  return sources;
}

EventLogObserver& Observer() {
  static EventLogObserver observer;
  return observer;
}

bool IsLocalServer(const char* server_name) {
  return server_name == nullptr || *server_name == '\0' || std::strcmp(server_name, ".") == 0;
}

}  // namespace

// An empty function removes the observer, and later reports go to the system log again.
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
  if (platform::OpenSources().count(source) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::EventLogRecord record;
  record.source = source->name;
  record.type = type;
  record.category = category;
  record.event_id = event_id;
  record.syslog_priority = platform::SystemLogPriority(type);
  for (WORD i = 0; i < num_strings; ++i) {
    // A null string becomes an empty one, so the later strings keep their places.
    record.strings.emplace_back(strings[i] != nullptr ? strings[i] : "");
  }
  if (platform::Observer()) {
    // Runs with the mutex held, and that is not recursive: an observer must not call back into the
    // functions here.
    platform::Observer()(record);
    return TRUE;
  }
  return platform::WriteToSystemLog(record) ? TRUE : FALSE;
}

BOOL DeregisterEventSource(HANDLE event_log) {
  // Declared outside the block so that the source is destroyed after the lock is released.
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
