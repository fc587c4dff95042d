/*
 * Maps event types to syslog priorities and writes a record as one syslog message, its strings
 * joined by blanks, opening and closing the log around it under the source's name.
 */
#include "platform/eventlog/system_log.h"

#include <syslog.h>

#include <string>

namespace platform {

int SystemLogPriority(win::WORD type) {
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

bool WriteToSystemLog(const EventLogRecord& record) {
  std::string message;
  for (const std::string& text : record.strings) {
    if (&text != &record.strings.front()) message += ' ';
    message += text;
  }
  openlog(record.source.c_str(), LOG_PID, LOG_USER);
  // The text goes in as an argument, so a '%' in it is not taken as a format.
  syslog(record.syslog_priority, "%s", message.c_str());
  closelog();
  return true;
}

}  // namespace platform
