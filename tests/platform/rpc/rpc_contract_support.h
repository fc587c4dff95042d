// What the run-time's contract tests share: a test interface, a server of the test process on
// the local protocol sequence and TCP, and bindings to it. Through the run-time's calls alone, so
// that the same cases hold our run-time on Linux and the twin over rpcrt4 on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/rpc/ndr.h"
#include "platform/rpc/rpc.h"

namespace platform::rpc::contract {

// Procedures of the test interfaces: the text of a string reversed and a long plus one; a
// sequence of N longs, 0, 3, 6, ...; a read past the end of the request; a raise of 0x6000567f;
// a stop of the server from inside the call, answering its status.
void Echo(void*, NdrReader& in, NdrWriter& out);
void Sequence(void*, NdrReader& in, NdrWriter& out);
void ReadsPastTheEnd(void*, NdrReader& in, NdrWriter& out);
void RaisesAStatus(void*, NdrReader& in, NdrWriter& out);
void StopsTheServer(void*, NdrReader& in, NdrWriter& out);

// Procedures: 0 echoes a string reversed and a long plus one, 1 answers a sequence of N longs
// (several fragments for a large N), 2 reads past its request, 3 raises 0x6000567f, 4 stops the
// server and answers the status, 5 holds its caller while SetHeld(true) is in force.
extern const win::RPC_INTERFACE_DEFINITION kTestInterface;
// Registered nowhere.
extern const win::RPC_INTERFACE_DEFINITION kUnknownInterface;
void SetHeld(bool held);

struct Endpoint {
  const char* protseq;
  std::string endpoint;
};
void PrintTo(const Endpoint& endpoint, std::ostream* out);

// A number of this test process's own, so that test processes running at once do not meet on
// their endpoints.
unsigned ProcessNumber();
// The server's endpoints: "ncalrpc" first, then "ncacn_ip_tcp".
const std::vector<Endpoint>& Endpoints();
// Whether the test process's server listens, after starting it when it does not.
bool Serving();

win::RPC_BINDING_HANDLE Bind(const Endpoint& endpoint);
// The status a call raised, RPC_S_OK when it raised none.
win::RPC_STATUS StatusOf(const std::function<void()>& action);
ReplyBody Call(win::RPC_BINDING_HANDLE handle, std::uint16_t opnum, const NdrWriter& request,
               win::RPC_IF_HANDLE interface = &kTestInterface);

}  // namespace platform::rpc::contract
