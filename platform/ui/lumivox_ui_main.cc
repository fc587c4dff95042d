// lumivox-ui: sends control-socket commands to a running program and prints the replies.
//   lumivox-ui [--pid PID | --socket PATH] COMMAND...     (each argument one command)
// Without --pid or --socket it uses the only socket in the runtime directory.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"

namespace {

// Returns the path of the one control socket in the runtime directory's ui/, or an empty string
// with the reason in `error`. `error` must not be null, since the count check writes to it
// directly.
std::string OnlySocket(std::string* error) {
  std::string dir;
  if (!platform::RuntimeSubdirectory("ui", &dir, error)) return "";
  std::vector<std::string> found;
  for (const std::string& name : platform::NamesInDirectory(platform::RuntimeSubdirectoryFd("ui"))) {
    if (name.rfind("headless-", 0) == 0) found.push_back(dir + "/" + name);
  }
  // With several candidates it refuses to pick, as a command could otherwise reach the wrong
  // program.
  if (found.size() != 1) {
    *error = found.empty() ? "no program with a control socket runs (" + dir + ")"
                           : "several programs run; choose one with --pid";
    return "";
  }
  return found[0];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // Index of the first command: 1 by default, 3 once an option and its value have been taken.
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--pid") == 0) {
    path = platform::ui::ControlSocketPathFor(atoi(argv[2]));
    first = 3;
  } else if (argc > 2 && strcmp(argv[1], "--socket") == 0) {
    path = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: lumivox-ui [--pid PID | --socket PATH] COMMAND...   (try the command help)\n");
    return 2;
  }
  std::string error;
  // Searches only when no option gave a path; `error` then explains an empty result.
  if (path.empty()) path = OnlySocket(&error);
  if (path.empty()) {
    fprintf(stderr, "lumivox-ui: %s\n", error.c_str());
    return 1;
  }
  auto client = platform::ui::HeadlessClient::Connect(path, &error);
  if (!client) {
    fprintf(stderr, "lumivox-ui: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    // The commands share one connection and run in order. A refused one does not stop those after
    // it, but makes the exit status 1; status 2 is kept for wrong usage.
    auto reply = client->Send(argv[i]);
    for (const auto& line : reply.lines) printf("%s\n", line.c_str());
    printf("%s%s%s\n", reply.ok ? "ok" : "error", reply.status.empty() ? "" : " ", reply.status.c_str());
    if (!reply.ok) status = 1;
  }
  return status;
}
