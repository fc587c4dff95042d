// The RPC run-time calls the system names, in the manner of the Windows RPC run-time: DCE/RPC 5.0
// connection-oriented protocol, NDR 2.0 transfer syntax, no authentication.
//
// The contract:
// - Protocol sequences: "ncalrpc" (endpoint E is the Unix stream socket <runtime>/rpc/ncalrpc/E),
//   "ncacn_np" (endpoint "\pipe\P" is <runtime>/rpc/np/P) and "ncacn_ip_tcp" (endpoint is the
//   port; servers listen on 127.0.0.1 only). Any other protocol sequence:
//   RPC_S_PROTSEQ_NOT_SUPPORTED.
// - String bindings: [object-uuid@]protseq:[network-address][endpoint,option=value,...]. Compose
//   escapes the characters @ : [ ] , = and \ inside a field with a backslash; parse undoes it.
//   Strings the run-time returns are freed with RpcStringFreeA.
// - A binding handle connects lazily, on its first call, and binds the called interface then; a
//   broken connection is dropped and the next call connects afresh. Calls on one handle are
//   serialised.
// - A remote call that fails raises RpcException with the RPC status (RPC_S_* as on Windows): no
//   or a freed handle RPC_S_INVALID_BINDING, nothing listening at the endpoint
//   RPC_S_SERVER_UNAVAILABLE, the connection lost before the request went out
//   RPC_S_CALL_FAILED_DNE, after it RPC_S_CALL_FAILED, a fault PDU its status translated
//   (RPC_S_PROCNUM_OUT_OF_RANGE, RPC_X_BAD_STUB_DATA, RPC_S_UNKNOWN_IF, ...).
// - A call waits for the server's answers as long as the handle's RPC_C_OPT_CALL_TIMEOUT allows
//   (without end by default); a connection idle for a while is checked before it carries a call,
//   so that a server that closed it costs a new connection, not the call.
// - The Rpc* functions themselves return their status and never raise.
// - Server side: RpcServerUseProtseqEpA opens the endpoint at once, RpcServerRegisterIf adds an
//   interface with its dispatch table, RpcServerListen serves every connection on a thread of its
//   own. A Unix-socket endpoint serves only peers of the server's own user; a TCP endpoint, which
//   cannot know its peer's user, serves every local user. A bind_ack answers every bind, with a
//   provider rejection ("abstract syntax not supported", "proposed transfer syntaxes not
//   supported") for each context the server cannot serve. A PDU that is malformed or larger than
//   the run-time accepts closes that one connection, and so does a connection that sends no
//   complete PDU within a bounded time; each protocol sequence keeps a bounded number of
//   connections and closes its longest-idle one to let a new one in (transport.h, ServerLimits).
//   RpcMgmtStopServerListening may be called from inside a procedure: the call in progress still
//   sends its reply, then every endpoint closes.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include <string>

#include "platform/win_types.h"

namespace platform::rpc {
class NdrReader;
class NdrWriter;
}  // namespace platform::rpc

namespace win {

using RPC_STATUS = long;
using RPC_CSTR = unsigned char*;
using RPC_BINDING_HANDLE = void*;
using handle_t = RPC_BINDING_HANDLE;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_STRING_BINDING = 1700;
constexpr RPC_STATUS RPC_S_WRONG_KIND_OF_BINDING = 1701;
constexpr RPC_STATUS RPC_S_INVALID_BINDING = 1702;
constexpr RPC_STATUS RPC_S_PROTSEQ_NOT_SUPPORTED = 1703;
constexpr RPC_STATUS RPC_S_INVALID_RPC_PROTSEQ = 1704;
constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
constexpr RPC_STATUS RPC_S_INVALID_ENDPOINT_FORMAT = 1706;
constexpr RPC_STATUS RPC_S_INVALID_NET_ADDR = 1707;
constexpr RPC_STATUS RPC_S_NO_ENDPOINT_FOUND = 1708;
constexpr RPC_STATUS RPC_S_ALREADY_REGISTERED = 1711;
constexpr RPC_STATUS RPC_S_ALREADY_LISTENING = 1713;
constexpr RPC_STATUS RPC_S_NO_PROTSEQS_REGISTERED = 1714;
constexpr RPC_STATUS RPC_S_NOT_LISTENING = 1715;
constexpr RPC_STATUS RPC_S_UNKNOWN_IF = 1717;
constexpr RPC_STATUS RPC_S_CANT_CREATE_ENDPOINT = 1720;
constexpr RPC_STATUS RPC_S_OUT_OF_RESOURCES = 1721;
constexpr RPC_STATUS RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr RPC_STATUS RPC_S_SERVER_TOO_BUSY = 1723;
constexpr RPC_STATUS RPC_S_CALL_FAILED = 1726;
constexpr RPC_STATUS RPC_S_CALL_FAILED_DNE = 1727;
constexpr RPC_STATUS RPC_S_PROTOCOL_ERROR = 1728;
constexpr RPC_STATUS RPC_S_UNSUPPORTED_TRANS_SYN = 1730;
constexpr RPC_STATUS RPC_S_PROCNUM_OUT_OF_RANGE = 1745;
constexpr RPC_STATUS RPC_S_DUPLICATE_ENDPOINT = 1740;
constexpr RPC_STATUS RPC_S_INTERNAL_ERROR = 1766;
constexpr RPC_STATUS RPC_X_NULL_REF_POINTER = 1780;
constexpr RPC_STATUS RPC_X_BAD_STUB_DATA = 1783;
constexpr RPC_STATUS RPC_S_ACCESS_DENIED = 5;

constexpr unsigned RPC_C_LISTEN_MAX_CALLS_DEFAULT = 1234;
constexpr unsigned RPC_C_PROTSEQ_MAX_REQS_DEFAULT = 10;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
using UUID = GUID;

struct RPC_VERSION {
  std::uint16_t MajorVersion;
  std::uint16_t MinorVersion;
  friend bool operator==(const RPC_VERSION&, const RPC_VERSION&) = default;
};

struct RPC_SYNTAX_IDENTIFIER {
  GUID SyntaxGUID;
  RPC_VERSION SyntaxVersion;
  friend bool operator==(const RPC_SYNTAX_IDENTIFIER&, const RPC_SYNTAX_IDENTIFIER&) = default;
};

// A server stub: reads the request body, calls the manager (`manager` is the MgrEpv given to
// RpcServerRegisterIf) and writes the reply body. An RpcException it raises is answered as a fault
// with that status; an NDR decoding failure raises RPC_X_BAD_STUB_DATA.
using RPC_DISPATCH_FUNCTION = void (*)(void* manager, platform::rpc::NdrReader& request,
                                       platform::rpc::NdrWriter& reply);

// What the stubs of one interface hand the run-time: its identity and transfer syntax, and on the
// server side its dispatch table indexed by procedure number.
struct RPC_INTERFACE_DEFINITION {
  RPC_SYNTAX_IDENTIFIER InterfaceId;
  RPC_SYNTAX_IDENTIFIER TransferSyntax;
  const RPC_DISPATCH_FUNCTION* DispatchTable;
  unsigned int DispatchTableCount;
};
using RPC_IF_HANDLE = const RPC_INTERFACE_DEFINITION*;

// The NDR 2.0 transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860 v2.0.
extern const RPC_SYNTAX_IDENTIFIER NdrTransferSyntax;

// What a failed remote call raises: the RPC status, as RpcExceptionCode gives it on Windows.
class RpcException : public std::exception {
 public:
  explicit RpcException(RPC_STATUS status) : status_(status) {}
  RPC_STATUS Status() const { return status_; }
  const char* what() const noexcept override;

 private:
  RPC_STATUS status_;
};

// The code of the exception being handled (call inside a catch block): an RpcException's status,
// RPC_S_OUT_OF_MEMORY for an allocation failure, RPC_S_CALL_FAILED for anything else. This is how
// a guarded region turns whatever was raised into a status.
RPC_STATUS RpcExceptionCode();

RPC_STATUS UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid);
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid);

RPC_STATUS RpcStringBindingComposeA(RPC_CSTR object_uuid, RPC_CSTR protseq, RPC_CSTR network_addr,
                                    RPC_CSTR endpoint, RPC_CSTR options, RPC_CSTR* string_binding);
RPC_STATUS RpcStringBindingParseA(RPC_CSTR string_binding, RPC_CSTR* object_uuid, RPC_CSTR* protseq,
                                  RPC_CSTR* network_addr, RPC_CSTR* endpoint,
                                  RPC_CSTR* network_options);
RPC_STATUS RpcStringFreeA(RPC_CSTR* string);
RPC_STATUS RpcBindingFromStringBindingA(RPC_CSTR string_binding, RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);

// RpcBindingSetOption's options. RPC_C_OPT_CALL_TIMEOUT: how many milliseconds a call on the
// handle waits for each answer of the server (to its bind and to its request) in all; a call
// that has no complete answer by then fails with RPC_S_CALL_FAILED, as a lost call does, and its
// connection is dropped. 0, the default, waits without end.
constexpr unsigned long RPC_C_OPT_CALL_TIMEOUT = 12;
RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE binding, unsigned long option,
                               std::uintptr_t value);

// RPC_S_OK when the server at the binding listens (the standard management interface
// afa8bd80-7d8a-11c9-bef4-08002b102989 v1.0, procedure 2), RPC_S_NOT_LISTENING when it answers
// that it does not, otherwise the status of the failed exchange. A null binding asks this
// process's own server.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding);

RPC_STATUS RpcServerUseProtseqEpA(RPC_CSTR protseq, unsigned int max_calls, RPC_CSTR endpoint,
                                  void* security_descriptor);
RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE if_handle, UUID* mgr_type_uuid, void* mgr_epv);
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE if_handle, UUID* mgr_type_uuid,
                                 unsigned int wait_for_calls_to_complete);
// Serves until RpcMgmtStopServerListening; with dont_wait nonzero it returns at once and
// RpcMgmtWaitServerListen waits instead.
RPC_STATUS RpcServerListen(unsigned int min_call_threads, unsigned int max_calls,
                           unsigned int dont_wait);
RPC_STATUS RpcMgmtWaitServerListen();
// Only this process's own server (a null binding) can be stopped.
RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding);

}  // namespace win

namespace platform::rpc {

// The data representation label of a PDU (C706 14.1): integer byte order and character set. This
// run-time always sends little-endian ASCII and converts what it receives.
struct DataRepresentation {
  bool big_endian = false;
  bool ebcdic = false;
  friend bool operator==(const DataRepresentation&, const DataRepresentation&) = default;
};

// The reply body of a remote call and the label it came with.
struct ReplyBody {
  std::vector<std::uint8_t> bytes;
  DataRepresentation representation;
};

// What the client stubs call: sends `request` (an NDR body) as procedure `opnum` of `interface`
// on `binding` and returns the reply body. Raises win::RpcException on every failure.
ReplyBody ClientCall(win::RPC_BINDING_HANDLE binding, win::RPC_IF_HANDLE interface,
                     std::uint16_t opnum, const std::vector<std::uint8_t>& request);

// The process that serves `binding`'s endpoint, for the Unix-socket protocol sequences (a TCP
// peer's process cannot be known: RPC_S_WRONG_KIND_OF_BINDING). RPC_S_SERVER_UNAVAILABLE when
// nothing listens there.
win::RPC_STATUS ServerProcessId(win::RPC_BINDING_HANDLE binding, win::DWORD* process_id);

// An RPC status as a person reads it: its name and the system's message for it, without the
// message's capital and full stop ("RPC_S_SERVER_UNAVAILABLE, the RPC server is unavailable"); a
// status of no name above: "error N".
std::string DescribeStatus(win::RPC_STATUS status);

}  // namespace platform::rpc
