// The operating system's part of the event log (platform/eventlog/event_log.h): the system log
// itself.
#pragma once

#include "platform/eventlog/event_log.h"

namespace platform {

// The priority of an event type in the system log: syslog's on Linux, the type itself on Windows.
int SystemLogPriority(win::WORD type);

// Writes the event into the system log under its source; false with the reason as the last error.
bool WriteToSystemLog(const EventLogRecord& record);

}  // namespace platform
