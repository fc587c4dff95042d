// The other side of the interoperability tests, built for Windows and run under Wine, so that
// Windows' own RPC run-time (rpcrt4) meets ours on the wire:
//   plm_interop_peer serve PROTSEQ ENDPOINT   serves the command interface with the exchange's
//       answers, prints "ready" once it listens, stops when asked to close the receiver, then
//       prints every call it served, one line each
//   plm_interop_peer call PROTSEQ HOST ENDPOINT   makes the exchange's calls and prints their lines
// Exit status 0 when it did its part, 1 otherwise (the reason on standard error).
#include <cstdio>
#include <cstring>
#include <string>

#include "command/plm_interface.h"
#include "platform/rpc/rpc.h"
#include "tests/command/plm_interop_script.h"

namespace {

win::RPC_CSTR Text(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

int Serve(const char* protseq, const char* endpoint) {
  lvtest::CPLMTestServer server;
  server.SetAnswers(lvtest::InteropAnswers());
  server.SetHook([](unsigned opnum) {
    if (opnum == plm::kRequestClose) win::RpcMgmtStopServerListening(nullptr);
  });
  if (!server.Start(protseq, endpoint)) {
    std::fprintf(stderr, "plm_interop_peer: cannot serve %s:[%s]\n", protseq, endpoint);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  win::RpcMgmtWaitServerListen();
  for (const auto& call : server.Calls()) std::printf("%s\n", lvtest::DescribeCall(call).c_str());
  return 0;
}

int Call(const char* protseq, const char* host, const char* endpoint) {
  win::RPC_CSTR binding = nullptr;
  if (win::RpcStringBindingComposeA(nullptr, Text(protseq), Text(host), Text(endpoint), nullptr,
                                    &binding) != win::RPC_S_OK) {
    std::fprintf(stderr, "plm_interop_peer: no binding to %s:%s[%s]\n", protseq, host, endpoint);
    return 1;
  }
  for (const std::string& line : lvtest::RunInteropCalls(reinterpret_cast<char*>(binding))) {
    std::printf("%s\n", line.c_str());
  }
  win::RpcStringFreeA(&binding);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "call") == 0) return Call(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: plm_interop_peer serve PROTSEQ ENDPOINT | call PROTSEQ HOST ENDPOINT\n");
  return 2;
}
