// Another program of the family: it knows the library only by its installed headers.
#include <cstdio>
#include <cstring>

#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "shared/diag/cx_log_object.h"
#include "shared/diag/log_file.h"

class CConsumer : public CPLRegistryAccess {};

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, 1 a failed step and 0 success.
  if (argc != 2) return 2;
  CConsumer access;
  char path[] = "/opt/lumivox";
  char read[260] = {};
  // sizeof path includes the terminator, 13 bytes for 12 characters, so the value read back can be
  // compared as a string.
  if (!access.SetItemRegistry(ConfigItem::FullPath, 0, sizeof path, path) ||
      !access.GetItemRegistry(ConfigItem::FullPath, 0, sizeof read, read) ||
      std::strcmp(read, path) != 0) {
    std::printf("consumer: registry failed: %s\n", access.GetLastErrorString());
    return 1;
  }
  access.SetLog(argv[1], nullptr, 1000, kLogToFile, 1);
  // Opens the same file that SetLog was given, now as a separate record without time stamps.
  LogFileRecord* record = OpenLogFile(argv[1], "consumer", 1000, kLogToFile, 0);
  if (record == nullptr || WriteLogLine(record, "TAG", "hello") != 1) {
    std::printf("consumer: log failed\n");
    return 1;
  }
  CloseLogFile(record);
  std::printf("consumer: ok\n");
  return 0;
}
