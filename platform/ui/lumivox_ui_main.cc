// lumivox-ui: sends control-socket commands to a running program and prints the replies.
//   lumivox-ui [--pid PID | --socket PATH] COMMAND...     (each argument one command)
// Without --pid or --socket it uses the program that listens in the runtime directory's ui/, or,
// when several do, the controller lumivox-tray among them (each names its file on "program").
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/standard_options.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"

namespace {

constexpr char kUsage[] =
    "Usage: lumivox-ui [--pid PID | --socket PATH] COMMAND...\n"
    "Drives a Lumivox program that runs with LUMIVOX_UI=headless: sends each COMMAND (one per\n"
    "argument) to its control socket in the runtime directory and prints the replies, each ending\n"
    "in \"ok\" or \"error\". Without --pid or --socket it uses the only program that listens\n"
    "there, or the controller lumivox-tray among several. The command \"help\" lists the\n"
    "commands.\n"
    "\n"
    "  --pid PID      the program with this process id\n"
    "  --socket PATH  the control socket at PATH\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when every command succeeded, 1 otherwise, 2 without a command.\n";

// The controller's program file, which the other programs of the framework (the quality meter, the
// setup programs) are not.
constexpr char kController[] = "lumivox-tray";

// How long a program may take to say which it is; one that does not answer is passed over, and
// lumivox-ui goes on with the others.
constexpr std::chrono::seconds kProgramPatience(3);

// The program file that the socket at `path` names, or why it names none, in parentheses.
std::string ProgramAt(const std::string& path) {
  std::string error;
  auto client = platform::ui::HeadlessClient::Connect(path, &error, kProgramPatience);
  if (!client) return "(" + error + ")";
  const platform::ui::HeadlessClient::Reply reply = client->Send("program");
  return reply.ok ? reply.status : "(" + reply.status + ")";
}

// The socket to use without --pid or --socket: the only program's, else the controller's.
std::string ChooseSocket(std::string* error) {
  std::vector<platform::ui::ListeningControlSocket> listening;
  if (!platform::ui::ListeningControlSockets(&listening, error)) return "";
  if (listening.size() == 1) return listening[0].path;
  if (listening.empty()) {
    std::string dir;
    platform::RuntimeSubdirectory("ui", &dir);
    *error = "no program with a control socket runs (" + dir + ")";
    return "";
  }
  std::string controller;
  int controllers = 0;
  std::string programs;
  for (const auto& socket : listening) {
    const std::string program = ProgramAt(socket.path);
    if (program == kController) {
      controller = socket.path;
      ++controllers;
    }
    programs += (programs.empty() ? "" : ", ") + std::to_string(socket.pid) + " " + program;
  }
  if (controllers == 1) return controller;
  *error = "several programs run (" + programs + "); choose one with --pid";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "lumivox-ui", kUsage)) return 0;
  std::string path;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--pid") == 0) {
    path = platform::ui::ControlSocketPathFor(atoi(argv[2]));
    first = 3;
  } else if (argc > 2 && strcmp(argv[1], "--socket") == 0) {
    path = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr,
            "usage: lumivox-ui [--pid PID | --socket PATH] COMMAND...   (try the command help)\n");
    return 2;
  }
  std::string error;
  if (path.empty()) path = ChooseSocket(&error);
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
    auto reply = client->Send(argv[i]);
    for (const auto& line : reply.lines) printf("%s\n", line.c_str());
    printf("%s%s%s\n", reply.ok ? "ok" : "error", reply.status.empty() ? "" : " ",
           reply.status.c_str());
    if (!reply.ok) status = 1;
  }
  return status;
}
