/*
 * Gives the contract tests a server and a client inside one test process. Serving opens the
 * endpoints, registers the interface and starts listening; Bind makes a handle for one of those
 * endpoints, Call sends a request body through it, and StatusOf turns what the call throws into a
 * status. The procedures read their arguments and write their answers in the order the tests use.
 * SetHeld and the holding procedure share one flag under a mutex, which lets a test keep a call
 * unanswered until its time-out has passed.
 */
#include "tests/platform/rpc/rpc_contract_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

namespace platform::rpc::contract {
namespace {

using win::RPC_STATUS;

// The result points into `text` and lives no longer than it does. A temporary is good enough as an
// argument, since it lasts until the full call expression ends.
win::RPC_CSTR Cstr(const std::string& text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text.c_str()));
}

// Holds its caller until the test lets it go.
std::mutex gHoldMutex;
std::condition_variable gHoldChanged;
bool gHoldReleased = false;
void Holds(void*, NdrReader&, NdrWriter& out) {
  std::unique_lock lock(gHoldMutex);
  // The predicate covers a release that came before the wait as well as a spurious wake-up. The 30
  // seconds free the server's thread when a test ends without releasing it.
  gHoldChanged.wait_for(lock, std::chrono::seconds(30), [] { return gHoldReleased; });
  out.WriteLong(1);
}

// A procedure's place is its opnum, so Holds is 5 and 6 is the first number out of range.
// Reordering the table breaks the numbers written in the tests.
const win::RPC_DISPATCH_FUNCTION kTable[] = {Echo,          Sequence,       ReadsPastTheEnd,
                                             RaisesAStatus, StopsTheServer, Holds};
}  // namespace

void Echo(void*, NdrReader& in, NdrWriter& out) {
  std::string text = in.ReadConformantVaryingString();
  out.WriteConformantVaryingString(std::string(text.rbegin(), text.rend()).c_str());
  out.WriteLong(in.ReadLong() + 1);
}
// A reply several fragments long.
void Sequence(void*, NdrReader& in, NdrWriter& out) {
  std::vector<std::int32_t> values(static_cast<std::size_t>(in.ReadLong()));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 3);
  out.WriteConformantLongArray(values);
}
void ReadsPastTheEnd(void*, NdrReader& in, NdrWriter&) {
  in.ReadLong();
}
void RaisesAStatus(void*, NdrReader&, NdrWriter&) {
  throw win::RpcException(0x6000567f);
}
void StopsTheServer(void*, NdrReader&, NdrWriter& out) {
  out.WriteLong(win::RpcMgmtStopServerListening(nullptr));
}

void SetHeld(bool held) {
  std::lock_guard lock(gHoldMutex);
  gHoldReleased = !held;
  gHoldChanged.notify_all();
}

const win::RPC_INTERFACE_DEFINITION kTestInterface = {
    {{0x5a1e0c11, 0x0b0e, 0x4c6f, {1, 2, 3, 4, 5, 6, 7, 9}}, {1, 0}},
    win::NdrTransferSyntax,
    kTable,
    sizeof kTable / sizeof kTable[0]};
const win::RPC_INTERFACE_DEFINITION kUnknownInterface = {
    {{0x5a1e0c12, 0x0b0e, 0x4c6f, {1, 2, 3, 4, 5, 6, 7, 9}}, {1, 0}},
    win::NdrTransferSyntax,
    nullptr,
    0};

void PrintTo(const Endpoint& endpoint, std::ostream* out) {
  *out << endpoint.protseq << ":[" << endpoint.endpoint << "]";
}

// A number of this test process's own, so that test processes running at once do not meet on
// their endpoints.
unsigned ProcessNumber() {
  // Drawn once and kept, so server and clients agree on it; 0 to 19999 puts the TCP port between
  // 41000 and 60999.
  static const unsigned number = std::random_device()() % 20000;
  return number;
}

const std::vector<Endpoint>& Endpoints() {
  static const std::vector<Endpoint> endpoints = {
      {"ncalrpc", "contract_" + std::to_string(ProcessNumber())},
      {"ncacn_ip_tcp", std::to_string(41000 + ProcessNumber())},
  };
  return endpoints;
}

// The server of the whole test process, listening again for each case that needs it (a stop
// closes the endpoints: they are opened again).
bool Serving() {
  if (win::RpcMgmtIsServerListening(nullptr) == win::RPC_S_OK) return true;
  for (const Endpoint& endpoint : Endpoints()) {
    RPC_STATUS status =
        win::RpcServerUseProtseqEpA(Cstr(endpoint.protseq), 10, Cstr(endpoint.endpoint), nullptr);
    if (status != win::RPC_S_OK && status != win::RPC_S_DUPLICATE_ENDPOINT) return false;
  }
  // A stop closes the endpoints but keeps the registration, so it is made once per process; a
  // failure is remembered too.
  static const bool registered =
      win::RpcServerRegisterIf(&kTestInterface, nullptr, nullptr) == win::RPC_S_OK;
  return registered && win::RpcServerListen(1, 10, 1) == win::RPC_S_OK;
}

win::RPC_BINDING_HANDLE Bind(const Endpoint& endpoint) {
  win::RPC_CSTR text = nullptr;
  EXPECT_EQ(win::RpcStringBindingComposeA(
                nullptr, Cstr(endpoint.protseq),
                Cstr(std::string(endpoint.protseq) == "ncalrpc" ? "" : "127.0.0.1"),
                Cstr(endpoint.endpoint), nullptr, &text),
            win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = nullptr;
  EXPECT_EQ(win::RpcBindingFromStringBindingA(text, &handle), win::RPC_S_OK);
  win::RpcStringFreeA(&text);
  return handle;
}

RPC_STATUS StatusOf(const std::function<void()>& action) {
  try {
    action();
    return win::RPC_S_OK;
  } catch (...) {
    // Must be asked inside the handler, while the exception is still the current one.
    return win::RpcExceptionCode();
  }
}

ReplyBody Call(win::RPC_BINDING_HANDLE handle, std::uint16_t opnum, const NdrWriter& request,
               win::RPC_IF_HANDLE interface) {
  return ClientCall(handle, interface, opnum, request.Bytes());
}

}  // namespace platform::rpc::contract
