// Server side of the run-time: endpoints, registered interfaces, one thread per connection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "platform/rpc/management.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/transport.h"

namespace platform::rpc {

namespace {

// Runs the server in one process-wide state guarded by one mutex. Endpoints and interfaces are
// registered first; listening then starts a detached accept thread, which gives each accepted
// connection a thread of its own. That thread reads fragments, negotiates contexts, reassembles a
// request, calls the procedure from the interface's table and sends back the response or a fault.
// Adding an endpoint or stopping wakes the accept thread through a pipe. On a stop it shuts down
// reception on the remaining connections, waits for their threads to leave, and only then drops
// the endpoints and releases whoever waits for the end.
struct RegisteredInterface {
  win::RPC_IF_HANDLE definition;
  void* manager;
};

struct Endpoint {
  Protseq protseq;
  std::string name;
  std::string secondary_address;
  std::unique_ptr<Listener> listener;
};

// One accepted connection. `idle_since` is when its last complete PDU arrived (or it was accepted),
// in steady-clock ticks; `in_call` while a procedure runs for it; `evicted` once it has been told
// to close to make room.
struct Peer {
  std::unique_ptr<Connection> connection;
  Protseq protseq;
  // These two are atomic because the connection's thread writes them without the server's mutex
  // while MakeRoom reads them from the accept thread. `evicted` needs no atomic: it is touched
  // only with the mutex held.
  std::atomic<Deadline::rep> idle_since{0};
  std::atomic<bool> in_call{false};
  bool evicted = false;

  void Touch() { idle_since = std::chrono::steady_clock::now().time_since_epoch().count(); }
};

struct Server {
  std::mutex mutex;
  // Signalled when a peer leaves and when a listen has ended, so each waiter must test its own
  // condition again.
  std::condition_variable changed;
  std::vector<Endpoint> endpoints;
  std::vector<RegisteredInterface> interfaces;
  // While a stop is under way both flags are true: the server no longer counts as listening to
  // OwnServerListening, yet a new RpcServerListen is still refused until AcceptLoop has finished.
  bool listening = false;
  bool stopping = false;
  // A listen began and nobody has waited for its end yet: the waiter may come after the end.
  bool awaiting_wait = false;
  ServerLimits limits;
  std::set<Peer*> peers;
  WakePipe wake;
  std::uint32_t next_assoc_group = 0x5A10;
};

// Never destroyed: connection threads may still run while the process exits.
Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

bool SyntaxIsNdr(const win::RPC_SYNTAX_IDENTIFIER& syntax) {
  return syntax == win::NdrTransferSyntax;
}

// A registered interface (or the management interface) that serves `wanted`: same UUID and major
// version, and a minor version at least the client's.
bool FindInterface(const win::RPC_SYNTAX_IDENTIFIER& wanted, RegisteredInterface* found) {
  auto serves = [&](const win::RPC_INTERFACE_DEFINITION& definition) {
    return definition.InterfaceId.SyntaxGUID == wanted.SyntaxGUID &&
           definition.InterfaceId.SyntaxVersion.MajorVersion == wanted.SyntaxVersion.MajorVersion &&
           definition.InterfaceId.SyntaxVersion.MinorVersion >= wanted.SyntaxVersion.MinorVersion;
  };
  // Checked first, and without the lock, so the management interface is available with nothing
  // registered.
  if (serves(kManagementInterface)) {
    *found = {&kManagementInterface, nullptr};
    return true;
  }
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  // The first match in registration order wins. With 1.0 and 1.2 of one UUID registered, a client
  // asking for 1.1 gets 1.2, while one asking for 1.0 gets whichever was registered first.
  for (const RegisteredInterface& candidate : server.interfaces) {
    if (serves(*candidate.definition)) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

// One association: the negotiated sizes, the accepted contexts and the call being reassembled.
class Association {
 public:
  // Keeps references to the peer and its connection, so it must be gone before the peer is
  // deleted.
  Association(Peer& peer, std::string secondary_address, std::chrono::milliseconds pdu_time)
      : peer_(peer),
        connection_(*peer.connection),
        secondary_address_(std::move(secondary_address)),
        pdu_time_(pdu_time) {}

  // Serves until the peer leaves, breaks the protocol or keeps the server waiting too long for a
  // PDU.
  void Run() {
    connection_.SetReadLimit(pdu_time_);
    std::vector<std::uint8_t> fragment;
    for (;;) {
      // The deadline is set anew for each PDU, after the previous one has been handled. Time spent
      // in a procedure therefore does not count against the client, but silence between calls
      // does.
      Deadline deadline = std::chrono::steady_clock::now() + pdu_time_;
      if (ReadFragment(connection_, kDefaultFragmentSize, &fragment, deadline) !=
          ReadResult::kPdu) {
        return;
      }
      peer_.Touch();
      peer_.in_call = true;
      bool go_on = Handle(fragment);
      peer_.in_call = false;
      if (!go_on) return;
    }
  }

 private:
  // The result says whether to keep the connection: false makes Run return, which ends it.
  bool Handle(const std::vector<std::uint8_t>& fragment) {
    CommonHeader header;
    DecodeCommonHeader(fragment, &header);
    switch (header.type) {
      case PduType::kBind:
      case PduType::kAlterContext:
        return HandleBind(fragment, header.type == PduType::kBind);
      case PduType::kRequest:
        return HandleRequest(fragment);
      case PduType::kOrphaned:
        call_.clear();
        in_call_ = false;
        return true;
      case PduType::kCancel:
      case PduType::kAuth3:
        return true;  // no cancellation and no authentication: nothing to do
      default:
        return false;
    }
  }

  bool HandleBind(const std::vector<std::uint8_t>& fragment, bool first) {
    CommonHeader header;
    BindPdu bind;
    // The comparison covers both wrong orders: a bind on an association already bound (true ==
    // true) and an alter-context before any bind (false == false).
    if (!DecodeBind(fragment, &header, &bind) || first == bound_) return false;
    CommonHeader reply;
    reply.version_minor = header.version_minor;
    reply.call_id = header.call_id;
    BindAckPdu ack;
    if (first) {
      // Fragments sent to the client are no larger than it says it can receive, nor than the
      // default size, but the limit never falls below 64: a client announcing 10 gets 64. An
      // alter-context keeps the value of the first bind.
      max_transmit_ = std::max<std::uint16_t>(
          64, std::min<std::uint16_t>(kDefaultFragmentSize, bind.max_recv_frag));
      Server& server = TheServer();
      // This lock must end with the block, because FindInterface takes the same non-recursive
      // mutex in the loop below.
      std::lock_guard lock(server.mutex);
      assoc_group_id_ = bind.assoc_group_id != 0 ? bind.assoc_group_id : server.next_assoc_group++;
    }
    ack.max_xmit_frag = max_transmit_;
    ack.max_recv_frag =
        std::max<std::uint16_t>(kMustReceiveFragmentSize,
                                std::min<std::uint16_t>(kDefaultFragmentSize, bind.max_xmit_frag));
    ack.assoc_group_id = assoc_group_id_;
    if (first) ack.secondary_address = secondary_address_;
    // A context the server cannot serve is rejected in the acknowledgement, context by context;
    // the association itself stands, and the peer may offer other contexts later.
    for (const ContextElement& element : bind.contexts) {
      ContextResult result;
      RegisteredInterface found{};
      if (!FindInterface(element.abstract_syntax, &found)) {
        result.result = kContextProviderRejection;
        result.reason = kReasonAbstractSyntaxNotSupported;
      } else if (std::none_of(element.transfer_syntaxes.begin(), element.transfer_syntaxes.end(),
                              SyntaxIsNdr)) {
        result.result = kContextProviderRejection;
        result.reason = kReasonTransferSyntaxesNotSupported;
      } else {
        result.transfer_syntax = win::NdrTransferSyntax;
        // Stores a copy of the registration, which later requests use without looking at the
        // server's list. Unregistering does not reach it, so the definition and the manager must
        // stay valid while connections that negotiated them live. Offering a known context id
        // again replaces its entry.
        contexts_[element.context_id] = found;
      }
      ack.results.push_back(result);
    }
    bound_ = true;
    reply.type = first ? PduType::kBindAck : PduType::kAlterContextResponse;
    return connection_.Send(EncodeBindAck(reply, ack));
  }

  bool HandleRequest(const std::vector<std::uint8_t>& fragment) {
    CommonHeader header;
    RequestPdu request;
    if (!bound_ || !DecodeRequest(fragment, &header, &request)) return false;
    bool first = (header.flags & kPfcFirstFrag) != 0;
    // A first fragment discards whatever was left of an unfinished call. The header, context and
    // procedure number are taken from it alone; later fragments add only their stub bytes and must
    // carry the same call id.
    if (first) {
      call_.clear();
      in_call_ = true;
      call_header_ = header;
      call_context_ = request.context_id;
      call_opnum_ = request.opnum;
    } else if (!in_call_ || header.call_id != call_header_.call_id) {
      return false;
    }
    // Tested before appending, so the buffer never grows past the limit; a body of exactly the
    // limit is accepted.
    if (call_.size() + request.stub.size() > kMaxReassembledBody) return false;
    call_.insert(call_.end(), request.stub.begin(), request.stub.end());
    if ((header.flags & kPfcLastFrag) == 0) return true;
    in_call_ = false;
    return Dispatch();
  }

  // Answers the reassembled call with a response or a fault. A fault does not end the association:
  // the result is false only when sending fails.
  bool Dispatch() {
    CommonHeader reply;
    reply.version_minor = call_header_.version_minor;
    reply.call_id = call_header_.call_id;
    auto context = contexts_.find(call_context_);
    if (context == contexts_.end()) return SendFault(reply, kNcaUnknownInterface, true);
    const RegisteredInterface& target = context->second;
    NdrReader in(call_, call_header_.representation);
    NdrWriter out;
    if (target.definition == &kManagementInterface) {
      if (call_opnum_ != kManagementIsServerListening) {
        return SendFault(reply, kNcaOpRangeError, true);
      }
      // The reply is a status of 0 followed by the listening flag, in the order in which
      // RpcMgmtIsServerListening reads them.
      out.WriteUint32(0);
      out.WriteUint32(OwnServerListening() ? 1 : 0);
    } else {
      if (call_opnum_ >= target.definition->DispatchTableCount) {
        return SendFault(reply, kNcaOpRangeError, true);
      }
      try {
        // Runs on the connection's thread without the server's mutex, so procedures of different
        // connections can run at once and the manager must allow for that.
        target.definition->DispatchTable[call_opnum_](target.manager, in, out);
      } catch (const win::RpcException& e) {
        // Exceptions stop here and become faults, since one leaving the thread would end the
        // process. From here on the did-not-execute flag stays off: the procedure may already have
        // done part of its work.
        return SendFault(reply, FaultFromStatus(e.Status()), false);
      } catch (const std::bad_alloc&) {
        return SendFault(reply, kNcaFaultRemoteNoMemory, false);
      } catch (...) {
        return SendFault(reply, kNcaFaultUnspecified, false);
      }
    }
    ResponsePdu response;
    response.context_id = call_context_;
    for (const auto& piece : FragmentResponse(reply, response, out.Bytes(), max_transmit_)) {
      if (!connection_.Send(piece)) return false;
    }
    return true;
  }

  bool SendFault(CommonHeader reply, std::uint32_t status, bool did_not_execute) {
    reply.type = PduType::kFault;
    if (did_not_execute) reply.flags |= kPfcDidNotExecute;
    FaultPdu fault;
    fault.context_id = call_context_;
    fault.status = status;
    return connection_.Send(EncodeFault(reply, fault));
  }

  Peer& peer_;
  Connection& connection_;
  std::string secondary_address_;
  std::chrono::milliseconds pdu_time_;
  bool bound_ = false;
  std::uint16_t max_transmit_ = kDefaultFragmentSize;
  std::uint32_t assoc_group_id_ = 0;
  std::map<std::uint16_t, RegisteredInterface> contexts_;
  bool in_call_ = false;
  CommonHeader call_header_;
  std::uint16_t call_context_ = 0;
  std::uint16_t call_opnum_ = 0;
  std::vector<std::uint8_t> call_;
};

void ServeConnection(Peer* peer, std::string secondary_address,
                     std::chrono::milliseconds pdu_time) {
  Server& server = TheServer();
  // The temporary Association is destroyed at the end of this statement, before the peer it refers
  // to is deleted.
  Association(*peer, std::move(secondary_address), pdu_time).Run();
  std::lock_guard lock(server.mutex);
  // Erased and deleted under one lock, so MakeRoom and the stop in AcceptLoop, which walk the set
  // with the mutex held, never meet a dead peer.
  server.peers.erase(peer);
  delete peer;
  server.changed.notify_all();
}

// Makes room for a new connection of `protseq` (call with the server's mutex held): false when
// every connection of it is in the middle of a call.
bool MakeRoom(Server& server, Protseq protseq) {
  int count = 0;
  Peer* longest_idle = nullptr;
  for (Peer* peer : server.peers) {
    if (peer->protseq != protseq || peer->evicted) continue;
    ++count;
    if (!peer->in_call &&
        (longest_idle == nullptr || peer->idle_since < longest_idle->idle_since)) {
      longest_idle = peer;
    }
  }
  if (count < server.limits.connections_per_protseq) return true;
  if (longest_idle == nullptr) return false;
  longest_idle->evicted = true;
  longest_idle->connection->ShutdownReceive();
  return true;
}

// Accepts until stopped, then closes every endpoint once the connections have ended.
void AcceptLoop() {
  Server& server = TheServer();
  for (;;) {
    // Three parallel lists, indexed by the result of the wait. The raw pointers stay good without
    // the lock, since endpoints are removed only at the end of this function and a growing vector
    // moves the owners, not the listeners.
    std::vector<Listener*> listeners;
    std::vector<std::string> addresses;
    std::vector<Protseq> protseqs;
    {
      std::lock_guard lock(server.mutex);
      if (server.stopping) break;
      for (Endpoint& endpoint : server.endpoints) {
        listeners.push_back(endpoint.listener.get());
        addresses.push_back(endpoint.secondary_address);
        protseqs.push_back(endpoint.protseq);
      }
    }
    int ready = WaitForConnection(listeners, server.wake.ReadDescriptor());
    if (ready == -1) {
      // Drained before the state is read again, so a wake that comes later is kept for the next
      // wait. The new round sees either the stop or the added endpoint.
      server.wake.Drain();
      continue;
    }
    if (ready < 0) break;
    std::unique_ptr<Connection> connection = listeners[ready]->Accept();
    if (connection == nullptr) continue;
    std::lock_guard lock(server.mutex);
    // A stop may have come while the connection was being accepted; starting a thread now would
    // only delay the end.
    if (server.stopping) break;
    if (!MakeRoom(server, protseqs[ready])) continue;
    auto* peer = new Peer{std::move(connection), protseqs[ready]};
    peer->Touch();
    server.peers.insert(peer);
    // The thread gets its own copy of the address and of the time limit, so later changes to the
    // limits affect new connections only.
    std::thread(ServeConnection, peer, addresses[ready], server.limits.pdu_time).detach();
  }
  std::unique_lock lock(server.mutex);
  // Set here too, because the loop also ends when waiting for a connection fails, without anybody
  // having asked for a stop.
  server.stopping = true;
  for (Peer* peer : server.peers) peer->connection->ShutdownReceive();
  // The wait releases the mutex, which the connection threads need to remove themselves. A running
  // procedure is waited for, however long it takes.
  server.changed.wait(lock, [&] { return server.peers.empty(); });
  // A stop forgets the endpoints, so they must be set up again before the next listen; registered
  // interfaces remain.
  server.endpoints.clear();
  server.listening = false;
  server.stopping = false;
  server.changed.notify_all();
}

}  // namespace

ServerLimits GetServerLimits() {
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  return server.limits;
}

void SetServerLimits(const ServerLimits& limits) {
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  server.limits = limits;
}

bool OwnServerListening() {
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  return server.listening && !server.stopping;
}

}  // namespace platform::rpc

namespace win {

RPC_STATUS RpcServerUseProtseqEpA(RPC_CSTR protseq, unsigned int, RPC_CSTR endpoint, void*) {
  using namespace platform::rpc;
  if (protseq == nullptr || endpoint == nullptr) return RPC_S_INVALID_ARG;
  Protseq kind;
  RPC_STATUS status = ProtseqFromName(reinterpret_cast<const char*>(protseq), &kind);
  if (status != RPC_S_OK) return status;
  std::string name = reinterpret_cast<const char*>(endpoint);
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  for (const Endpoint& existing : server.endpoints) {
    // Asking again for the same endpoint succeeds and opens no second listener.
    if (existing.protseq == kind && existing.name == name) return RPC_S_OK;
  }
  TransportAddress address;
  status = ResolveAddress(kind, std::string(), name, true, &address);
  if (status == RPC_S_NO_ENDPOINT_FOUND) return RPC_S_INVALID_ENDPOINT_FORMAT;
  if (status != RPC_S_OK) return status;
  std::unique_ptr<Listener> listener;
  status = Listen(address, &listener);
  if (status != RPC_S_OK) return status;
  std::string secondary = name;
  // The first six characters give way to the upper-case prefix: "\pipe\demo" is announced as
  // "\PIPE\demo".
  if (kind == Protseq::kNamedPipe) secondary = "\\PIPE\\" + name.substr(6);
  server.endpoints.push_back({kind, name, secondary, std::move(listener)});
  // Makes a running AcceptLoop rebuild its list, so an endpoint can be added while the server
  // listens.
  server.wake.Wake();
  return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE if_handle, UUID*, void* mgr_epv) {
  using namespace platform::rpc;
  if (if_handle == nullptr ||
      (if_handle->DispatchTableCount > 0 && if_handle->DispatchTable == nullptr)) {
    return RPC_S_INVALID_ARG;
  }
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  for (const RegisteredInterface& existing : server.interfaces) {
    // Compares UUID and version, not the pointer, so two versions of one interface can be
    // registered side by side. Only the pointer is stored: the definition must outlive its
    // registration.
    if (existing.definition->InterfaceId == if_handle->InterfaceId) return RPC_S_ALREADY_REGISTERED;
  }
  server.interfaces.push_back({if_handle, mgr_epv});
  return RPC_S_OK;
}

RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE if_handle, UUID*, unsigned int) {
  using namespace platform::rpc;
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  auto& interfaces = server.interfaces;
  auto removed = std::remove_if(interfaces.begin(), interfaces.end(), [&](const auto& entry) {
    // A null handle removes every interface. Otherwise the pointer must be the one that was
    // registered, as an equal definition elsewhere does not match.
    return if_handle == nullptr || entry.definition == if_handle;
  });
  if (removed == interfaces.end()) return RPC_S_UNKNOWN_IF;
  interfaces.erase(removed, interfaces.end());
  return RPC_S_OK;
}

RPC_STATUS RpcServerListen(unsigned int, unsigned int, unsigned int dont_wait) {
  using namespace platform::rpc;
  Server& server = TheServer();
  {
    std::lock_guard lock(server.mutex);
    if (server.listening) return RPC_S_ALREADY_LISTENING;
    if (server.endpoints.empty()) return RPC_S_NO_PROTSEQS_REGISTERED;
    server.listening = true;
    server.awaiting_wait = true;
    // Throws away wakes left from before this listen. No stop can be lost, since stopping needs
    // the mutex held here.
    server.wake.Drain();
    std::thread(AcceptLoop).detach();
  }
  // Reached after the lock is released, as the wait takes the same mutex. With dont_wait 0 the
  // call returns once the server has stopped.
  return dont_wait != 0 ? RPC_S_OK : RpcMgmtWaitServerListen();
}

RPC_STATUS RpcMgmtWaitServerListen() {
  using namespace platform::rpc;
  Server& server = TheServer();
  std::unique_lock lock(server.mutex);
  // A wait that comes after the stop still succeeds once, and a further one gets
  // RPC_S_NOT_LISTENING until the next listen.
  if (!server.awaiting_wait) return RPC_S_NOT_LISTENING;
  server.changed.wait(lock, [&] { return !server.listening; });
  server.awaiting_wait = false;
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding) {
  using namespace platform::rpc;
  if (binding != nullptr) return RPC_S_WRONG_KIND_OF_BINDING;
  Server& server = TheServer();
  std::lock_guard lock(server.mutex);
  if (!server.listening) return RPC_S_NOT_LISTENING;
  // Only asks for the stop and returns; use RpcMgmtWaitServerListen to learn when it is complete.
  // The flag is set before the wake so that the woken loop finds it.
  server.stopping = true;
  server.wake.Wake();
  return RPC_S_OK;
}

}  // namespace win
