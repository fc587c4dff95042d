// The system event log over syslog: an event source is the syslog ident, and an event's type
// chooses the priority (an error event is LOG_ERR). Only the local machine's log exists: a server
// name other than none, "" or "." fails with ERROR_INVALID_PARAMETER.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

using PSID = void*;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Returns a handle for ReportEventA, or null (GetLastError set).
HANDLE RegisterEventSourceA(LPCSTR server_name, LPCSTR source_name);
// Writes one event whose message is its strings, joined by blanks. Raw data is not kept.
BOOL ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID user_sid,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID raw_data);
BOOL DeregisterEventSource(HANDLE event_log);

}  // namespace win

namespace platform {

struct EventLogRecord {
  std::string source;
  win::WORD type = 0;
  win::WORD category = 0;
  win::DWORD event_id = 0;
  std::vector<std::string> strings;
  int syslog_priority = 0;
};

// Tests watch the event log through an observer, since syslog cannot be read back. While an
// observer is installed it receives every event of the process, and syslog is not written.
using EventLogObserver = std::function<void(const EventLogRecord&)>;
void SetEventLogObserverForTesting(EventLogObserver observer);

}  // namespace platform
