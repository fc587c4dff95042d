// runtime_dir_helper: prints the runtime directory this process takes, or exits 1 when it takes
// none, for tests that run it where a candidate is spoiled for real (a read-only /dev/shm in a
// mount namespace of its own).
#include <stdio.h>

#include <string>

#include "platform/runtime_dir.h"

int main() {
  std::string path;
  if (!platform::RuntimeDirectory(&path)) return 1;
  printf("%s\n", path.c_str());
  return 0;
}
