// runtime_dir_helper: prints the runtime directory this process takes, and any error it is given
// with it, or exits 1 when it takes none, for tests that run it where a candidate is spoiled for
// real (a read-only /dev/shm in a mount namespace of its own).
#include <stdio.h>

#include <string>

#include "platform/runtime_dir.h"

int main() {
  std::string path, error;
  if (!platform::RuntimeDirectory(&path, &error)) return 1;
  printf("%s\n", path.c_str());
  if (!error.empty()) printf("%s\n", error.c_str());
  return 0;
}
