// The program the process tests start. Installed as "ProcHelper.exe" beside the tests, so that the
// tests also see the lookup of a bare name, the ".exe" rule and case-insensitive matching.
//   exit N            ends with exit status N
//   signal N          ends by signal N
//   wait              runs until it is killed
//   report FILE ARG…  writes its working directory and then each ARG, one per line, to FILE
//   getenv FILE NAME… writes the value of each environment variable NAME (or "<unset>") to FILE
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return atoi(argv[2]);
  if (mode == "signal" && argc == 3) {
    int signal_number = atoi(argv[2]);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return 101;
  }
  if (mode == "wait") {
    for (;;) pause();
  }
  if ((mode == "report" || mode == "getenv") && argc >= 3) {
    // Written to a temporary name and renamed, so that a reader never sees half a report.
    std::string final_name = argv[2];
    std::string temporary = final_name + ".tmp";
    FILE* out = fopen(temporary.c_str(), "w");
    if (out == nullptr) return 102;
    if (mode == "report") {
      char cwd[PATH_MAX];
      fprintf(out, "%s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
      for (int i = 3; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
    } else {
      for (int i = 3; i < argc; ++i) {
        const char* value = getenv(argv[i]);
        fprintf(out, "%s\n", value != nullptr ? value : "<unset>");
      }
    }
    if (fclose(out) != 0 || rename(temporary.c_str(), final_name.c_str()) != 0) return 103;
    return 0;
  }
  return 100;
}
