// The event log is Windows' own: each report registers its source, reports and deregisters, as the
// POSIX twin opens syslog under the source's ident for each one.
#include "platform/eventlog/system_log.h"

#include <vector>

#include <windows.h>

static_assert(sizeof(::WORD) == sizeof(win::WORD), "win::WORD is Windows' WORD");

namespace platform {

int SystemLogPriority(win::WORD type) {
  return type;
}

bool WriteToSystemLog(const EventLogRecord& record) {
  HANDLE log = ::RegisterEventSourceA(nullptr, record.source.c_str());
  if (log == nullptr) {
    win::SetLastError(static_cast<win::DWORD>(::GetLastError()));
    return false;
  }
  std::vector<const char*> strings;
  for (const std::string& text : record.strings) strings.push_back(text.c_str());
  const bool reported = ::ReportEventA(log, record.type, record.category, record.event_id, nullptr,
                                       static_cast<::WORD>(strings.size()), 0,
                                       strings.empty() ? nullptr : strings.data(), nullptr) != 0;
  if (!reported) win::SetLastError(static_cast<win::DWORD>(::GetLastError()));
  ::DeregisterEventSource(log);
  return reported;
}

}  // namespace platform
