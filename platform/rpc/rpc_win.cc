// The RPC run-time on Windows' own rpcrt4: the client stubs' calls go through I_RpcGetBuffer and
// I_RpcSendReceive, and the server's interfaces are registered with a dispatch table whose every
// entry hands the request to the stub of our interface definition. The NDR bodies are the ones the
// stubs make on every platform.
//
// Where rpcrt4 under Wine falls short of the contract, this file makes up for it:
// - RPC_C_OPT_CALL_TIMEOUT is not enforced: a call with a time-out runs on a thread of its own and
//   the caller stops waiting for it when the time is up (the call fails as a lost one); the thread
//   finishes, or stays blocked on its mute peer, without the caller.
// - The server does not serve the standard management interface: we register it ourselves, so
//   that RpcMgmtIsServerListening asks the server over the protocol, as it does on Windows.
#include "platform/rpc/rpc.h"

#include <windows.h>

#include <rpc.h>
#include <rpcdcep.h>
#include <rpcndr.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/live_bindings.h"
#include "platform/rpc/management.h"
#include "platform/rpc/ndr.h"

static_assert(sizeof(win::UUID) == sizeof(::UUID));
static_assert(sizeof(win::RPC_SYNTAX_IDENTIFIER) == sizeof(::RPC_SYNTAX_IDENTIFIER));
static_assert(sizeof(win::RPC_STATUS) == sizeof(::RPC_STATUS));
static_assert(sizeof(win::RPC_CSTR) == sizeof(::RPC_CSTR));

namespace platform::rpc {
namespace {

::UUID* Native(win::UUID* uuid) {
  return reinterpret_cast<::UUID*>(uuid);
}

::RPC_SYNTAX_IDENTIFIER Native(const win::RPC_SYNTAX_IDENTIFIER& syntax) {
  ::RPC_SYNTAX_IDENTIFIER native;
  std::memcpy(&native, &syntax, sizeof native);
  return native;
}

// The label of a message as rpcrt4 gives it: the first three bytes of the PDU's label.
DataRepresentation FromNativeLabel(unsigned long label) {
  DataRepresentation representation;
  representation.big_endian = (label & 0xF0) == 0;
  representation.ebcdic = (label & 0x0F) == 1;
  return representation;
}

// One binding handle of ours over rpcrt4's: the time-out rpcrt4 does not keep, and a reference
// that an abandoned call keeps, so that the handle rpcrt4 works on outlives it.
struct Binding {
  ::RPC_BINDING_HANDLE handle = nullptr;
  std::string endpoint;
  std::mutex mutex;  // serialises the calls on the handle
  std::chrono::milliseconds call_timeout{0};
  ~Binding() {
    if (handle != nullptr) ::RpcBindingFree(&handle);
  }
};

LiveBindings<Binding>& Bindings() {
  return TheLiveBindings<Binding>();
}

// The name rpcrt4 knows an "ncalrpc" endpoint by. That protocol sequence is the machine's on
// Windows, while ours lives in the user's runtime directory on Linux: the object-name prefix of
// the kernel objects (LUMIVOX_OBJECT_PREFIX, which tests set per process) sets the endpoints of
// parallel test processes apart the same way.
std::string LocalEndpoint(const char* endpoint) {
  const char* prefix = std::getenv("LUMIVOX_OBJECT_PREFIX");
  return std::string(prefix != nullptr ? prefix : "") + endpoint;
}

// rpcrt4 keeps a pointer to the client interface of a call: one lives for each interface
// definition, never freed.
::RPC_CLIENT_INTERFACE* ClientInterface(win::RPC_IF_HANDLE definition) {
  static std::mutex mutex;
  static auto* interfaces = new std::map<win::RPC_IF_HANDLE, ::RPC_CLIENT_INTERFACE>();
  std::lock_guard lock(mutex);
  auto [entry, added] = interfaces->try_emplace(definition);
  if (added) {
    ::RPC_CLIENT_INTERFACE& client = entry->second;
    std::memset(&client, 0, sizeof client);
    client.Length = sizeof client;
    client.InterfaceId = Native(definition->InterfaceId);
    client.TransferSyntax = Native(definition->TransferSyntax);
  }
  return &entry->second;
}

// One remote call as rpcrt4 carries it; shared between the caller and the thread that makes a
// call with a time-out.
struct PendingCall {
  std::shared_ptr<Binding> binding;
  ::RPC_CLIENT_INTERFACE* client_interface = nullptr;
  unsigned opnum = 0;
  std::vector<std::uint8_t> request;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  win::RPC_STATUS status = RPC_S_OK;
  ReplyBody reply;

  void Run() {
    ::RPC_MESSAGE message;
    std::memset(&message, 0, sizeof message);
    message.Handle = binding->handle;
    message.ProcNum = opnum;
    message.RpcInterfaceInformation = client_interface;
    message.DataRepresentation = NDR_LOCAL_DATA_REPRESENTATION;
    message.BufferLength = static_cast<unsigned>(request.size());
    ReplyBody answer;
    ::RPC_STATUS result = ::I_RpcGetBuffer(&message);
    if (result == RPC_S_OK) {
      if (!request.empty()) std::memcpy(message.Buffer, request.data(), request.size());
      result = ::I_RpcSendReceive(&message);
      if (result == RPC_S_OK) {
        const auto* bytes = static_cast<const std::uint8_t*>(message.Buffer);
        answer.bytes.assign(bytes, bytes + message.BufferLength);
        // Windows labels the reply with its sender's representation; Wine leaves the label
        // given with the request, its own.
        answer.representation = FromNativeLabel(message.DataRepresentation);
      }
      ::I_RpcFreeBuffer(&message);
    }
    std::lock_guard lock(mutex);
    status = result;
    reply = std::move(answer);
    done = true;
    finished.notify_all();
  }
};

}  // namespace

ReplyBody ClientCall(win::RPC_BINDING_HANDLE handle, win::RPC_IF_HANDLE definition,
                     std::uint16_t opnum, const std::vector<std::uint8_t>& request) {
  std::shared_ptr<Binding> binding = Bindings().Find(handle);
  if (binding == nullptr || definition == nullptr) throw win::RpcException(RPC_S_INVALID_BINDING);
  std::lock_guard serialised(binding->mutex);
  auto call = std::make_shared<PendingCall>();
  call->binding = binding;
  call->client_interface = ClientInterface(definition);
  call->opnum = opnum;
  call->request = request;
  const std::chrono::milliseconds timeout = binding->call_timeout;
  if (timeout.count() == 0) {
    call->Run();
  } else {
    std::thread([call] { call->Run(); }).detach();
    std::unique_lock lock(call->mutex);
    if (!call->finished.wait_for(lock, timeout, [&] { return call->done; })) {
      throw win::RpcException(RPC_S_CALL_FAILED);
    }
  }
  std::lock_guard lock(call->mutex);
  if (call->status != RPC_S_OK) throw win::RpcException(call->status);
  return std::move(call->reply);
}

// Wine carries "ncalrpc" over the named pipe \\.\pipe\lrpc\<endpoint>, whose server process the
// pipe tells. Windows' own ncalrpc has no such pipe: there the call fails as for no server.
win::RPC_STATUS ServerProcessId(win::RPC_BINDING_HANDLE handle, win::DWORD* process_id) {
  std::shared_ptr<Binding> binding = Bindings().Find(handle);
  if (binding == nullptr) return RPC_S_INVALID_BINDING;
  if (process_id == nullptr) return RPC_S_INVALID_ARG;
  if (binding->endpoint.empty()) return RPC_S_WRONG_KIND_OF_BINDING;
  const std::string pipe = "\\\\.\\pipe\\lrpc\\" + binding->endpoint;
  HANDLE opened = ::CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY &&
      ::WaitNamedPipeA(pipe.c_str(), 1000)) {
    opened = ::CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  }
  if (opened == INVALID_HANDLE_VALUE) return RPC_S_SERVER_UNAVAILABLE;
  ULONG server = 0;
  BOOL known = ::GetNamedPipeServerProcessId(opened, &server);
  ::CloseHandle(opened);
  if (!known) return RPC_S_SERVER_UNAVAILABLE;
  *process_id = static_cast<win::DWORD>(server);
  return RPC_S_OK;
}

namespace {

// A registered interface: rpcrt4's view of it (its dispatch table sends every procedure to
// Dispatch) and ours. Never freed: rpcrt4 may still dispatch to it after it is unregistered.
struct ServedInterface {
  ::RPC_SERVER_INTERFACE native;
  ::RPC_DISPATCH_TABLE table;
  std::vector<::RPC_DISPATCH_FUNCTION> functions;
  win::RPC_IF_HANDLE definition = nullptr;
  void* manager = nullptr;
  bool registered = false;
};

// A request's procedure number is 16 bits wide.
constexpr unsigned kProcedureNumbers = 1u << 16;

std::mutex served_mutex;
std::list<ServedInterface>& Served() {
  static auto* served = new std::list<ServedInterface>();
  return *served;
}

ServedInterface* FindServed(const void* native) {
  std::lock_guard lock(served_mutex);
  for (ServedInterface& served : Served()) {
    if (&served.native == native) return &served;
  }
  return nullptr;
}

// Runs the stub of one request; the status a fault is to carry, or RPC_S_OK with the reply in
// place. Only C++ objects of this function's own live across the stub, so that the caller can
// raise the fault with no destructor left to run.
::RPC_STATUS RunStub(::PRPC_MESSAGE message) {
  ServedInterface* served = FindServed(message->RpcInterfaceInformation);
  if (served == nullptr) return RPC_S_UNKNOWN_IF;
  if (message->ProcNum >= served->definition->DispatchTableCount) {
    return RPC_S_PROCNUM_OUT_OF_RANGE;
  }
  try {
    std::span<const std::uint8_t> body(static_cast<const std::uint8_t*>(message->Buffer),
                                       message->BufferLength);
    NdrReader in(body, FromNativeLabel(message->DataRepresentation));
    NdrWriter out;
    served->definition->DispatchTable[message->ProcNum](served->manager, in, out);
    const std::vector<std::uint8_t>& reply = out.Bytes();
    message->BufferLength = static_cast<unsigned>(reply.size());
    ::RPC_STATUS status = ::I_RpcGetBuffer(message);
    if (status != RPC_S_OK) return status;
    if (!reply.empty()) std::memcpy(message->Buffer, reply.data(), reply.size());
    return RPC_S_OK;
  } catch (...) {
    // <rpc.h> makes RpcExceptionCode() a macro of its own.
    return (win::RpcExceptionCode)();
  }
}

// rpcrt4 answers a call whose dispatch function raises with a fault of that status.
void __RPC_STUB Dispatch(::PRPC_MESSAGE message) {
  ::RPC_STATUS status = RunStub(message);
  if (status != RPC_S_OK) ::RpcRaiseException(status);
}

// The standard management interface's is-server-listening: a server that dispatches the call
// listens.
void AnswerListening(void*, NdrReader&, NdrWriter& reply) {
  reply.WriteUint32(0);
  reply.WriteUint32(1);
}
void NotServed(void*, NdrReader&, NdrWriter&) {
  throw win::RpcException(RPC_S_PROCNUM_OUT_OF_RANGE);
}
const win::RPC_DISPATCH_FUNCTION kManagementProcedures[] = {NotServed, NotServed, AnswerListening};
const win::RPC_INTERFACE_DEFINITION kServedManagement = {
    kManagementInterface.InterfaceId, kManagementInterface.TransferSyntax, kManagementProcedures,
    sizeof kManagementProcedures / sizeof kManagementProcedures[0]};

::RPC_STATUS Register(win::RPC_IF_HANDLE definition, void* manager) {
  ServedInterface* entry = nullptr;
  {
    std::lock_guard lock(served_mutex);
    for (ServedInterface& served : Served()) {
      if (served.definition != definition) continue;
      if (served.registered) return RPC_S_ALREADY_REGISTERED;
      entry = &served;
    }
    if (entry == nullptr) {
      entry = &Served().emplace_back();
      entry->definition = definition;
      // Every procedure number a request can carry goes to Dispatch, which refuses those beyond
      // the interface's table itself: Wine's rpcrt4, refusing one on its own, faults inside and
      // answers the next call of the process with ERROR_NOACCESS.
      entry->functions.assign(kProcedureNumbers, Dispatch);
      std::memset(&entry->table, 0, sizeof entry->table);
      entry->table.DispatchTableCount = kProcedureNumbers;
      entry->table.DispatchTable = entry->functions.data();
      std::memset(&entry->native, 0, sizeof entry->native);
      entry->native.Length = sizeof entry->native;
      entry->native.InterfaceId = Native(definition->InterfaceId);
      entry->native.TransferSyntax = Native(definition->TransferSyntax);
      entry->native.DispatchTable = &entry->table;
    }
    entry->manager = manager;
  }
  ::RPC_STATUS status = ::RpcServerRegisterIf(&entry->native, nullptr, nullptr);
  std::lock_guard lock(served_mutex);
  entry->registered = status == RPC_S_OK;
  return status;
}

}  // namespace

}  // namespace platform::rpc

namespace win {

using platform::rpc::Binding;
using platform::rpc::Bindings;

RPC_STATUS UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  return ::UuidFromStringA(string_uuid, platform::rpc::Native(uuid));
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid) {
  if (uuid == nullptr || string_uuid == nullptr) return RPC_S_INVALID_ARG;
  return ::UuidToStringA(reinterpret_cast<::UUID*>(const_cast<UUID*>(uuid)), string_uuid);
}

RPC_STATUS RpcStringBindingComposeA(RPC_CSTR object_uuid, RPC_CSTR protseq, RPC_CSTR network_addr,
                                    RPC_CSTR endpoint, RPC_CSTR options, RPC_CSTR* string_binding) {
  if (string_binding == nullptr) return RPC_S_INVALID_ARG;
  return ::RpcStringBindingComposeA(object_uuid, protseq, network_addr, endpoint, options,
                                    string_binding);
}

RPC_STATUS RpcStringBindingParseA(RPC_CSTR string_binding, RPC_CSTR* object_uuid, RPC_CSTR* protseq,
                                  RPC_CSTR* network_addr, RPC_CSTR* endpoint,
                                  RPC_CSTR* network_options) {
  if (string_binding == nullptr) return RPC_S_INVALID_STRING_BINDING;
  return ::RpcStringBindingParseA(string_binding, object_uuid, protseq, network_addr, endpoint,
                                  network_options);
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* string) {
  if (string == nullptr) return RPC_S_INVALID_ARG;
  return ::RpcStringFreeA(string);
}

RPC_STATUS RpcBindingFromStringBindingA(RPC_CSTR string_binding, RPC_BINDING_HANDLE* handle) {
  if (handle == nullptr) return RPC_S_INVALID_ARG;
  *handle = nullptr;
  if (string_binding == nullptr) return RPC_S_INVALID_STRING_BINDING;
  RPC_CSTR parts[5] = {};  // object UUID, protocol sequence, address, endpoint, options
  RPC_STATUS status = ::RpcStringBindingParseA(string_binding, &parts[0], &parts[1], &parts[2],
                                               &parts[3], &parts[4]);
  if (status != RPC_S_OK) return status;
  auto binding = std::make_shared<Binding>();
  std::string endpoint = reinterpret_cast<const char*>(parts[3]);
  RPC_CSTR composed = nullptr;
  if (std::strcmp(reinterpret_cast<const char*>(parts[1]), "ncalrpc") == 0) {
    endpoint = platform::rpc::LocalEndpoint(endpoint.c_str());
    binding->endpoint = endpoint;
  }
  status =
      ::RpcStringBindingComposeA(parts[0], parts[1], parts[2],
                                 reinterpret_cast<RPC_CSTR>(endpoint.data()), parts[4], &composed);
  for (RPC_CSTR& part : parts) ::RpcStringFreeA(&part);
  if (status == RPC_S_OK) status = ::RpcBindingFromStringBindingA(composed, &binding->handle);
  if (composed != nullptr) ::RpcStringFreeA(&composed);
  if (status != RPC_S_OK) {
    binding->handle = nullptr;
    return status;
  }
  *handle = Bindings().Add(std::move(binding));
  return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* handle) {
  if (handle == nullptr) return RPC_S_INVALID_ARG;
  if (Bindings().Remove(*handle) == nullptr) return RPC_S_INVALID_BINDING;
  *handle = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE handle, unsigned long option,
                               std::uintptr_t value) {
  std::shared_ptr<Binding> binding = platform::rpc::Bindings().Find(handle);
  if (binding == nullptr) return RPC_S_INVALID_BINDING;
  if (option != RPC_C_OPT_CALL_TIMEOUT) return RPC_S_INVALID_ARG;
  std::lock_guard lock(binding->mutex);
  binding->call_timeout = std::chrono::milliseconds(value);
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE handle) {
  if (handle == nullptr) return ::RpcMgmtIsServerListening(nullptr);
  try {
    platform::rpc::ReplyBody reply =
        platform::rpc::ClientCall(handle, &platform::rpc::kManagementInterface,
                                  platform::rpc::kManagementIsServerListening, {});
    platform::rpc::NdrReader in(reply.bytes, reply.representation);
    auto status = static_cast<RPC_STATUS>(in.ReadUint32());
    std::uint32_t listening = in.ReadUint32();
    if (status != RPC_S_OK) return status;
    return listening != 0 ? RPC_S_OK : RPC_S_NOT_LISTENING;
  } catch (...) {
    return (RpcExceptionCode)();
  }
}

RPC_STATUS RpcServerUseProtseqEpA(RPC_CSTR protseq, unsigned int max_calls, RPC_CSTR endpoint,
                                  void* security_descriptor) {
  if (protseq == nullptr || endpoint == nullptr) return RPC_S_INVALID_ARG;
  std::string name = reinterpret_cast<const char*>(endpoint);
  if (std::strcmp(reinterpret_cast<const char*>(protseq), "ncalrpc") == 0) {
    name = platform::rpc::LocalEndpoint(name.c_str());
  }
  return ::RpcServerUseProtseqEpA(protseq, max_calls, reinterpret_cast<RPC_CSTR>(name.data()),
                                  security_descriptor);
}

RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE if_handle, UUID*, void* mgr_epv) {
  if (if_handle == nullptr ||
      (if_handle->DispatchTableCount > 0 && if_handle->DispatchTable == nullptr)) {
    return RPC_S_INVALID_ARG;
  }
  RPC_STATUS status = platform::rpc::Register(if_handle, mgr_epv);
  if (status != RPC_S_OK) return status;
  // Windows serves the management interface itself and may refuse it; Wine takes it.
  static std::once_flag management;
  std::call_once(management,
                 [] { platform::rpc::Register(&platform::rpc::kServedManagement, nullptr); });
  return RPC_S_OK;
}

RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE if_handle, UUID*, unsigned int wait) {
  std::vector<::RPC_SERVER_INTERFACE*> natives;
  {
    std::lock_guard lock(platform::rpc::served_mutex);
    for (platform::rpc::ServedInterface& served : platform::rpc::Served()) {
      if (!served.registered || served.definition == &platform::rpc::kServedManagement) continue;
      if (if_handle != nullptr && served.definition != if_handle) continue;
      served.registered = false;
      natives.push_back(&served.native);
    }
  }
  if (natives.empty()) return RPC_S_UNKNOWN_IF;
  RPC_STATUS status = RPC_S_OK;
  for (::RPC_SERVER_INTERFACE* native : natives) {
    RPC_STATUS one = ::RpcServerUnregisterIf(native, nullptr, wait);
    if (status == RPC_S_OK) status = one;
  }
  return status;
}

RPC_STATUS RpcServerListen(unsigned int min_call_threads, unsigned int max_calls,
                           unsigned int dont_wait) {
  return ::RpcServerListen(min_call_threads, max_calls, dont_wait);
}

RPC_STATUS RpcMgmtWaitServerListen() {
  return ::RpcMgmtWaitServerListen();
}

RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding) {
  if (binding != nullptr) return RPC_S_WRONG_KIND_OF_BINDING;
  return ::RpcMgmtStopServerListening(nullptr);
}

}  // namespace win
