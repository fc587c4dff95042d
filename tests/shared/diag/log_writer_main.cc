// diag_log_writer PATH NAME COUNT: appends COUNT lines "NAME line i" to the log file PATH, each
// through its own OpenLogFile record, as separate programs sharing a log file do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win_types.h"
#include "shared/diag/log_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: diag_log_writer PATH NAME COUNT\n");
    return 2;
  }
  LogFileRecord* record = OpenLogFile(argv[1], argv[2], win::INFINITE, kLogToFile, 0);
  if (record == nullptr) return 1;
  int count = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    std::string text = "line " + std::to_string(i);
    if (WriteLogLine(record, nullptr, text.c_str()) != 1) ++failures;
  }
  CloseLogFile(record);
  return failures == 0 ? 0 : 1;
}
