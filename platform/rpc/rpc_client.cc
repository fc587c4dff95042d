// Client side of the run-time: UUIDs, string bindings, binding handles and the call itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/rpc/live_bindings.h"
#include "platform/rpc/management.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/transport.h"

namespace platform::rpc {
namespace {

using win::RPC_CSTR;
using win::RPC_STATUS;

// RPC_CSTR is unsigned char*, while the parsing and string code here works on plain char. The cast
// copies nothing, so the result lives only as long as the caller's string.
const char* Text(RPC_CSTR text) {
  return reinterpret_cast<const char*>(text);
}

// Strings handed to callers come from malloc because RpcStringFreeA releases them with free. The
// copy includes the terminator, so an empty string still yields a one-byte block. Null means the
// allocation failed, which callers report as RPC_S_OUT_OF_MEMORY.
RPC_CSTR CopyOut(const std::string& text) {
  auto* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return reinterpret_cast<RPC_CSTR>(copy);
}

// Both Escape and ParseStringBinding use this set. A separator added to the syntax must appear
// here as well, or composed strings would no longer parse back to the same fields.
bool IsSpecial(char c) {
  return c == '@' || c == ':' || c == '[' || c == ']' || c == ',' || c == '=' || c == '\\';
}

// A null field counts as an empty one, so RpcStringBindingComposeA can pass its optional arguments
// straight in. The endpoint \pipe\P comes out as \\pipe\\P.
std::string Escape(const char* text) {
  std::string out;
  for (; text != nullptr && *text != '\0'; ++text) {
    if (IsSpecial(*text)) out += '\\';
    out += *text;
  }
  return out;
}

struct ParsedBinding {
  std::string object_uuid, protseq, network_address, endpoint, options;
};

// Splits [uuid@]protseq:address[endpoint,options]; backslash escapes the next character.
bool ParseStringBinding(const char* text, ParsedBinding* parsed) {
  // The field being read is the whole parser state: `current` collects its characters, and a
  // separator stores it and moves on. For u@ncalrpc:[E,a=b] the states run kFirst, kProtseq,
  // kAddress, kEndpoint, kOptions, kDone, giving the object u, the protocol sequence ncalrpc, an
  // empty address, the endpoint E and the options a=b. A false return can leave `parsed` partly
  // filled, so callers must discard it.
  enum Field { kFirst, kProtseq, kAddress, kEndpoint, kOptions, kDone } field = kFirst;
  std::string current;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    // An escaped character skips the switch and so never acts as a separator. An unescaped \pipe\P
    // therefore reads as pipeP, and the backslashes must be doubled to survive. A lone backslash
    // at the end is an error, and one after the closing bracket falls through to kDone, which
    // rejects it.
    if (c == '\\' && field != kDone) {
      if (p[1] == '\0') return false;
      current += *++p;
      continue;
    }
    switch (field) {
      case kFirst:
      case kProtseq:
        // Until an '@' or ':' arrives, the first field may be either the object UUID or the
        // protocol sequence. A second '@' finds the field already at kProtseq and is rejected as a
        // stray separator.
        if (c == '@' && field == kFirst) {
          parsed->object_uuid = current;
          current.clear();
          field = kProtseq;
        } else if (c == ':') {
          parsed->protseq = current;
          current.clear();
          field = kAddress;
        } else if (IsSpecial(c)) {
          return false;
        } else {
          current += c;
        }
        break;
      case kAddress:
        if (c == '[') {
          parsed->network_address = current;
          current.clear();
          field = kEndpoint;
        } else if (IsSpecial(c)) {
          return false;
        } else {
          current += c;
        }
        break;
      case kEndpoint:
        // Unescaped ':' and '=' are accepted inside an endpoint, since neither could be mistaken
        // for the end of the field.
        if (c == ',' || c == ']') {
          parsed->endpoint = current;
          current.clear();
          field = c == ',' ? kOptions : kDone;
        } else if (c == '[' || c == '@') {
          return false;
        } else {
          current += c;
        }
        break;
      // Options are kept as one string: further commas and equals signs are ordinary text here,
      // and only ']' ends the field.
      case kOptions:
        if (c == ']') {
          parsed->options = current;
          current.clear();
          field = kDone;
        } else {
          current += c;
        }
        break;
      case kDone:
        return false;
    }
  }
  if (field == kFirst || field == kProtseq) return false;  // no ':'
  // The bracketed part is optional, so the text may end within the address: "ncalrpc:" is valid,
  // with an empty address and endpoint.
  if (field == kAddress) parsed->network_address = current;
  if (field == kEndpoint || field == kOptions) return false;  // unterminated '['
  // A string such as ":host" has its colon but names no protocol sequence, so it is refused too.
  return !parsed->protseq.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts just the 36-character form with hyphens at offsets 8, 13, 18 and 23, in either letter
// case and without braces. `uuid` is written only after the whole text has passed.
bool ParseUuid(const std::string& text, win::UUID* uuid) {
  if (text.size() != 36) return false;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int high = HexValue(text[i]);
    // Reading i + 1 stays inside the text and never straddles a hyphen, because each group between
    // hyphens has an even number of digits and the last pair starts at offset 34.
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[n++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  // The text gives the first three fields most significant byte first, so they are assembled by
  // shifts whatever the host's byte order: 8a885d04 becomes Data1 = 0x8a885d04. The last eight
  // bytes have no byte order and are copied as they stand.
  uuid->Data1 =
      static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  uuid->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  uuid->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  memcpy(uuid->Data4, bytes + 8, 8);
  return true;
}

// One binding handle: where it leads, and the association once it is connected.
struct Binding {
  // Held for a whole call, connecting and waiting for the reply included. That is what serialises
  // calls on one handle and guards the connection state below.
  std::mutex mutex;
  // Sent with each request when set; a nil UUID in the string binding leaves it empty.
  std::optional<win::UUID> object;
  TransportAddress address;
  // Keeps RPC_S_NO_ENDPOINT_FOUND from the creation of the handle, so that the handle itself is
  // valid and its later use reports the failure.
  RPC_STATUS address_status = win::RPC_S_OK;
  std::unique_ptr<Connection> connection;
  // The largest request fragment to send, settled anew by each bind_ack. Drop can leave it alone
  // because no request goes out on a new connection before that.
  std::uint16_t max_transmit = kDefaultFragmentSize;
  std::uint32_t assoc_group_id = 0;
  // Holds accepted contexts only, and is empty whenever there is no connection. EnsureContext
  // relies on this when it returns an id found here without looking at the connection.
  std::map<std::uint16_t, win::RPC_SYNTAX_IDENTIFIER> contexts;  // by context id
  // Numbers binds, context changes and requests alike, and carries on across reconnections.
  std::uint32_t next_call_id = 1;
  // RPC_C_OPT_CALL_TIMEOUT; zero waits for a reply without end.
  std::chrono::milliseconds call_timeout{0};
  // When the last reply came, in platform time (ClockNowMs).
  std::uint64_t last_exchange_ms = 0;

  // The association ends with its only connection, and its group with it: the next connection
  // asks for a new group, as a server refuses to add it to one it no longer has.
  void Drop() {
    connection.reset();
    contexts.clear();
    assoc_group_id = 0;
  }
};

LiveBindings<Binding>& Bindings() {
  return TheLiveBindings<Binding>();
}

[[noreturn]] void Raise(RPC_STATUS status) {
  throw win::RpcException(status);
}

// How long a connection may lie unused before a call looks whether the server has closed it, in
// platform time: a test on the scaled clock need not lie idle for a real second to see the look.
constexpr std::uint64_t kIdleBeforeLookingMs = 1000;

// The status of a read that got no PDU: a silent peer fails the call as a lost one does.
RPC_STATUS ReadFailure(ReadResult read, RPC_STATUS closed) {
  switch (read) {
    // What a closed connection means depends on how far the exchange had come, so the caller
    // supplies that status: the server is unavailable during a bind, the call has failed once the
    // request is out.
    case ReadResult::kClosed:
      return closed;
    case ReadResult::kTimedOut:
      return win::RPC_S_CALL_FAILED;
    default:
      return win::RPC_S_PROTOCOL_ERROR;
  }
}

// A connection carries one exchange at a time (this run-time never asks for concurrent
// multiplexing), so the answer that arrives is the answer to the exchange in flight whatever call
// id it carries. Servers ought to echo the call id, but Wine's rpcrt4 sends 1 in every PDU; a
// client that insisted on the echo could not talk to it.

// Reads the bind_ack or alter_context_resp and raises unless the context was accepted. False when
// the server closed the connection without an answer.
bool ReceiveBindAnswer(Binding& binding, bool first_bind, Deadline deadline) {
  std::vector<std::uint8_t> fragment;
  ReadResult read = ReadFragment(*binding.connection, kDefaultFragmentSize, &fragment, deadline);
  // A close is reported to the caller instead of raised, because EnsureContext recovers from it
  // when the connection had already been bound.
  if (read == ReadResult::kClosed) {
    binding.Drop();
    return false;
  }
  if (read != ReadResult::kPdu) {
    binding.Drop();
    Raise(ReadFailure(read, win::RPC_S_SERVER_UNAVAILABLE));
  }
  CommonHeader header;
  DecodeCommonHeader(fragment, &header);
  if (header.type == PduType::kBindNak) {
    BindNakPdu nak;
    // After a bind_nak there is no association to keep, whether or not its body decodes, so the
    // connection goes before the reason is examined.
    binding.Drop();
    if (!DecodeBindNak(fragment, &header, &nak)) Raise(win::RPC_S_PROTOCOL_ERROR);
    if (nak.reason == kNakTemporaryCongestion) Raise(win::RPC_S_SERVER_TOO_BUSY);
    if (nak.reason == kNakProtocolVersionNotSupported) Raise(win::RPC_S_PROTOCOL_ERROR);
    Raise(win::RPC_S_UNKNOWN_IF);
  }
  BindAckPdu ack;
  // A bind is answered by a bind_ack and an alter_context by its own response type. EnsureContext
  // offers exactly one context at a time, so any other number of results breaks the protocol.
  PduType expected = first_bind ? PduType::kBindAck : PduType::kAlterContextResponse;
  if (header.type != expected || !DecodeBindAck(fragment, &header, &ack) ||
      ack.results.size() != 1) {
    binding.Drop();
    Raise(win::RPC_S_PROTOCOL_ERROR);
  }
  // The fragment size and group belong to the association and are settled by its first bind; an
  // alter_context response leaves them unchanged. Taking the smaller size keeps requests within
  // what the server says it can receive.
  if (first_bind) {
    binding.max_transmit = std::min<std::uint16_t>(kDefaultFragmentSize, ack.max_recv_frag);
    binding.assoc_group_id = ack.assoc_group_id;
  }
  const ContextResult& result = ack.results[0];
  // A rejected context leaves the association standing: another interface may still be bound on
  // it.
  if (result.result != kContextAccepted) {
    Raise(result.reason == kReasonTransferSyntaxesNotSupported ? win::RPC_S_UNSUPPORTED_TRANS_SYN
                                                               : win::RPC_S_UNKNOWN_IF);
  }
  return true;
}

// The presentation context of `interface` on the binding's association, connecting and binding
// (or altering the context) as needed.
std::uint16_t EnsureContext(Binding& binding, const win::RPC_SYNTAX_IDENTIFIER& interface,
                            Deadline deadline) {
  // A context accepted earlier on this connection is reused without any traffic, so repeated calls
  // to one interface cost one bind. The comparison covers the interface's version as well as its
  // UUID.
  for (const auto& [id, syntax] : binding.contexts) {
    if (syntax == interface) return id;
  }
  // A connection whose first context was rejected still counts as bound, so the next attempt on it
  // sends an alter_context.
  bool first_bind = binding.connection == nullptr;
  if (first_bind) {
    binding.contexts.clear();
    RPC_STATUS status = Connect(binding.address, &binding.connection);
    if (status != win::RPC_S_OK) Raise(status);
    // Each new connection must be given the limit, as RpcBindingSetOption can reach only a
    // connection that exists when it is called.
    binding.connection->SetReadLimit(binding.call_timeout);
  }
  // Ids count the accepted contexts: the first interface gets 0, the second 1. A rejected context
  // is never recorded, so its id is offered again next time.
  auto context_id = static_cast<std::uint16_t>(binding.contexts.size());
  CommonHeader header;
  header.type = first_bind ? PduType::kBind : PduType::kAlterContext;
  header.call_id = binding.next_call_id++;
  BindPdu bind;
  // Zero on a fresh connection asks for a new group; an alter_context repeats the group the server
  // assigned.
  bind.assoc_group_id = binding.assoc_group_id;
  bind.contexts.push_back({context_id, interface, {win::NdrTransferSyntax}});
  if (!binding.connection->Send(EncodeBind(header, bind))) {
    binding.Drop();
    Raise(win::RPC_S_SERVER_UNAVAILABLE);
  }
  // The recursion goes one level at most: ReceiveBindAnswer has dropped the connection, so the
  // second pass is a first bind, and a close there raises. The deadline is passed on unchanged, so
  // the retry gets no extra time.
  if (!ReceiveBindAnswer(binding, first_bind, deadline)) {
    if (first_bind) Raise(win::RPC_S_SERVER_UNAVAILABLE);
    // Wine's rpcrt4 knows no alter_context and closes the connection on one: the interface is
    // bound on a connection of its own.
    return EnsureContext(binding, interface, deadline);
  }
  binding.contexts[context_id] = interface;
  return context_id;
}

// The caller must hold the binding's mutex. Connects and binds if needed, sends the request in
// fragments, then joins the reply fragments into one body. Failures leave by exception, and the
// connection is dropped first wherever its stream can no longer be relied on.
ReplyBody Call(Binding& binding, const win::RPC_SYNTAX_IDENTIFIER& interface, std::uint16_t opnum,
               const std::vector<std::uint8_t>& request) {
  if (binding.address_status != win::RPC_S_OK) Raise(binding.address_status);
  auto now = std::chrono::steady_clock::now();
  // One deadline covers both the bind and the reply: with a timeout of 5000 ms, a bind that takes
  // 1200 ms leaves 3800 ms for the response. It runs on the steady clock, unlike the idle check
  // below, which uses platform time.
  Deadline deadline = binding.call_timeout.count() > 0 ? now + binding.call_timeout : kNoDeadline;
  // Servers close connections that stay idle; one that has lain unused for a while is looked at
  // before it carries a call, so that such a close costs a new connection, not the call.
  if (binding.connection != nullptr &&
      platform::ClockNowMs() - binding.last_exchange_ms > kIdleBeforeLookingMs &&
      binding.connection->PeerHasGone()) {
    binding.Drop();
  }
  // This has to come before the fragments are built, because it may replace the connection and
  // change max_transmit.
  std::uint16_t context_id = EnsureContext(binding, interface, deadline);

  CommonHeader header;
  header.call_id = binding.next_call_id++;
  RequestPdu pdu;
  pdu.context_id = context_id;
  pdu.opnum = opnum;
  pdu.object = binding.object;
  // If a send fails, the server has not been given the complete request, hence the "did not
  // execute" status. Once the loop is through, the procedure may have run, and a lost connection
  // becomes RPC_S_CALL_FAILED.
  for (const auto& fragment : FragmentRequest(header, pdu, request, binding.max_transmit)) {
    if (!binding.connection->Send(fragment)) {
      binding.Drop();
      Raise(win::RPC_S_CALL_FAILED_DNE);
    }
  }

  ReplyBody reply;
  std::vector<std::uint8_t> fragment;
  for (bool first = true;; first = false) {
    ReadResult read = ReadFragment(*binding.connection, kDefaultFragmentSize, &fragment, deadline);
    if (read != ReadResult::kPdu) {
      // Dropping matters most after a timeout: answers are not matched by call id, so a late reply
      // left on the connection would be taken for the answer to the next call.
      binding.Drop();
      Raise(ReadFailure(read, win::RPC_S_CALL_FAILED));
    }
    CommonHeader answer;
    DecodeCommonHeader(fragment, &answer);
    if (answer.type == PduType::kFault) {
      FaultPdu fault;
      if (!DecodeFault(fragment, &answer, &fault)) {
        binding.Drop();
        Raise(win::RPC_S_PROTOCOL_ERROR);
      }
      // A well-formed fault completes the exchange, so the connection and its contexts stay for
      // the next call and the idle time starts again. Any reply fragments already collected are
      // discarded.
      binding.last_exchange_ms = platform::ClockNowMs();
      Raise(StatusFromFault(fault.status));
    }
    ResponsePdu response;
    // The first-fragment flag must be set on the first fragment and on no later one, which catches
    // a reply that starts midway or restarts. The size is tested before the stub is appended, so
    // the collected body never exceeds kMaxReassembledBody.
    if (answer.type != PduType::kResponse || !DecodeResponse(fragment, &answer, &response) ||
        first != ((answer.flags & kPfcFirstFrag) != 0) ||
        reply.bytes.size() + response.stub.size() > kMaxReassembledBody) {
      binding.Drop();
      Raise(win::RPC_S_PROTOCOL_ERROR);
    }
    // The label of the first fragment is taken for the whole body, which the caller decodes as one
    // piece.
    if (first) reply.representation = answer.representation;
    reply.bytes.insert(reply.bytes.end(), response.stub.begin(), response.stub.end());
    if (answer.flags & kPfcLastFrag) {
      binding.last_exchange_ms = platform::ClockNowMs();
      return reply;
    }
  }
}

}  // namespace

ReplyBody ClientCall(win::RPC_BINDING_HANDLE handle, win::RPC_IF_HANDLE interface,
                     std::uint16_t opnum, const std::vector<std::uint8_t>& request) {
  // The shared pointer keeps the binding alive through the call even if another thread frees the
  // handle meanwhile. A null interface is reported with the same status as a bad handle.
  std::shared_ptr<Binding> binding = Bindings().Find(handle);
  if (binding == nullptr || interface == nullptr) Raise(win::RPC_S_INVALID_BINDING);
  std::lock_guard lock(binding->mutex);
  return Call(*binding, interface->InterfaceId, opnum, request);
}

// Asks the handle's own connection if it has one, and otherwise opens a probe that is closed on
// return and leaves the handle unconnected. It takes the binding's mutex, so it waits for a call
// in progress on the same handle.
win::RPC_STATUS ServerProcessId(win::RPC_BINDING_HANDLE handle, win::DWORD* process_id) {
  std::shared_ptr<Binding> binding = Bindings().Find(handle);
  if (binding == nullptr) return win::RPC_S_INVALID_BINDING;
  if (process_id == nullptr) return win::RPC_S_INVALID_ARG;
  std::lock_guard lock(binding->mutex);
  if (binding->address_status != win::RPC_S_OK) return binding->address_status;
  if (binding->address.protseq == Protseq::kTcp) return win::RPC_S_WRONG_KIND_OF_BINDING;
  std::unique_ptr<Connection> probe;
  Connection* connection = binding->connection.get();
  if (connection == nullptr) {
    RPC_STATUS status = Connect(binding->address, &probe);
    if (status != win::RPC_S_OK) return status;
    connection = probe.get();
  }
  return connection->PeerProcess(process_id) ? win::RPC_S_OK : win::RPC_S_SERVER_UNAVAILABLE;
}

}  // namespace platform::rpc

namespace win {

using platform::rpc::CopyOut;
using platform::rpc::Text;

RPC_STATUS UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  // A null string is not an error: it yields the nil UUID.
  if (string_uuid == nullptr) {
    *uuid = UUID{};
    return RPC_S_OK;
  }
  return platform::rpc::ParseUuid(Text(string_uuid), uuid) ? RPC_S_OK : RPC_S_INVALID_STRING_UUID;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid) {
  if (uuid == nullptr || string_uuid == nullptr) return RPC_S_INVALID_ARG;
  // 36 characters and the terminator. The digits come out in lower case, in the form ParseUuid
  // reads back.
  char text[37];
  snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1,
           uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3],
           uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
  *string_uuid = CopyOut(text);
  return *string_uuid != nullptr ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RpcStringBindingComposeA(RPC_CSTR object_uuid, RPC_CSTR protseq, RPC_CSTR network_addr,
                                    RPC_CSTR endpoint, RPC_CSTR options, RPC_CSTR* string_binding) {
  if (string_binding == nullptr) return RPC_S_INVALID_ARG;
  std::string text;
  if (object_uuid != nullptr && object_uuid[0] != '\0') {
    text += platform::rpc::Escape(Text(object_uuid)) + "@";
  }
  // The colon is written even when the address is empty, because the parser needs it to recognise
  // the protocol sequence. For ncacn_np with the endpoint \pipe\P the result is
  // ncacn_np:[\\pipe\\P].
  text += platform::rpc::Escape(Text(protseq)) + ":" + platform::rpc::Escape(Text(network_addr));
  bool has_endpoint = endpoint != nullptr && endpoint[0] != '\0';
  bool has_options = options != nullptr && options[0] != '\0';
  // Options without an endpoint still need the brackets and the comma, as in ncalrpc:[,a=b];
  // without the comma they would be read as the endpoint.
  if (has_endpoint || has_options) {
    text += "[" + platform::rpc::Escape(Text(endpoint));
    // Options keep their own separators.
    if (has_options) text += std::string(",") + Text(options);
    text += "]";
  }
  *string_binding = CopyOut(text);
  return *string_binding != nullptr ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RpcStringBindingParseA(RPC_CSTR string_binding, RPC_CSTR* object_uuid, RPC_CSTR* protseq,
                                  RPC_CSTR* network_addr, RPC_CSTR* endpoint,
                                  RPC_CSTR* network_options) {
  platform::rpc::ParsedBinding parsed;
  if (string_binding == nullptr ||
      !platform::rpc::ParseStringBinding(Text(string_binding), &parsed)) {
    return RPC_S_INVALID_STRING_BINDING;
  }
  std::pair<RPC_CSTR*, const std::string*> outputs[] = {{object_uuid, &parsed.object_uuid},
                                                        {protseq, &parsed.protseq},
                                                        {network_addr, &parsed.network_address},
                                                        {endpoint, &parsed.endpoint},
                                                        {network_options, &parsed.options}};
  for (auto& [out, value] : outputs) {
    // Callers pass null for the parts they do not want. A part missing from the binding is
    // returned as an empty string, not as null, and has to be freed too.
    if (out == nullptr) continue;
    *out = CopyOut(*value);
    if (*out == nullptr) {
      for (auto& [done, ignored] : outputs) {
        if (done != nullptr) RpcStringFreeA(done);
      }
      return RPC_S_OUT_OF_MEMORY;
    }
  }
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* string) {
  if (string == nullptr) return RPC_S_INVALID_ARG;
  // free accepts null, so releasing an already cleared string succeeds. Clearing the caller's
  // pointer makes a second call on it harmless.
  free(*string);
  *string = nullptr;
  return RPC_S_OK;
}

// Makes no connection: the string is parsed, the protocol sequence and address are resolved, and
// the handle is entered in the table. Until that last step `handle` stays null, so no failure
// leaves a usable value in it.
RPC_STATUS RpcBindingFromStringBindingA(RPC_CSTR string_binding, RPC_BINDING_HANDLE* handle) {
  if (handle == nullptr) return RPC_S_INVALID_ARG;
  *handle = nullptr;
  platform::rpc::ParsedBinding parsed;
  if (string_binding == nullptr ||
      !platform::rpc::ParseStringBinding(Text(string_binding), &parsed)) {
    return RPC_S_INVALID_STRING_BINDING;
  }
  platform::rpc::Protseq protseq;
  RPC_STATUS status = platform::rpc::ProtseqFromName(parsed.protseq, &protseq);
  if (status != RPC_S_OK) return status;
  auto binding = std::make_shared<platform::rpc::Binding>();
  if (!parsed.object_uuid.empty()) {
    UUID object;
    if (!platform::rpc::ParseUuid(parsed.object_uuid, &object)) return RPC_S_INVALID_STRING_UUID;
    // A nil object UUID means no object, so it is treated as if the string had none.
    if (!(object == UUID{})) binding->object = object;
  }
  status = platform::rpc::ResolveAddress(protseq, parsed.network_address, parsed.endpoint, false,
                                         &binding->address);
  // A binding without an endpoint is valid; its calls fail for want of one.
  if (status == RPC_S_NO_ENDPOINT_FOUND) {
    binding->address_status = status;
  } else if (status != RPC_S_OK) {
    return status;
  }
  *handle = platform::rpc::Bindings().Add(std::move(binding));
  return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* handle) {
  if (handle == nullptr) return RPC_S_INVALID_ARG;
  // The handle is looked up in the table before anything is done with it. A call running on
  // another thread holds its own reference, so the binding is destroyed only when that call lets
  // go.
  if (platform::rpc::Bindings().Remove(*handle) == nullptr) return RPC_S_INVALID_BINDING;
  *handle = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE handle, unsigned long option,
                               std::uintptr_t value) {
  std::shared_ptr<platform::rpc::Binding> binding = platform::rpc::Bindings().Find(handle);
  if (binding == nullptr) return RPC_S_INVALID_BINDING;
  if (option != RPC_C_OPT_CALL_TIMEOUT) return RPC_S_INVALID_ARG;
  // Waits for a call in progress, so a new timeout never changes the deadline of a running call
  // and applies from the next one.
  std::lock_guard lock(binding->mutex);
  binding->call_timeout = std::chrono::milliseconds(value);
  // The value is stored for later connections and also passed to the present one, which took its
  // limit when it was opened.
  if (binding->connection != nullptr) binding->connection->SetReadLimit(binding->call_timeout);
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE handle) {
  if (handle == nullptr) {
    return platform::rpc::OwnServerListening() ? RPC_S_OK : RPC_S_NOT_LISTENING;
  }
  // ClientCall and the NDR reader report failure by raising, whereas this function must return a
  // status, so everything raised is turned into one.
  try {
    platform::rpc::ReplyBody reply =
        platform::rpc::ClientCall(handle, &platform::rpc::kManagementInterface,
                                  platform::rpc::kManagementIsServerListening, {});
    platform::rpc::NdrReader in(reply.bytes, reply.representation);
    // The reply holds the procedure's own status followed by the listening flag, and the reads
    // must keep that order. The flag counts only if the status is RPC_S_OK.
    auto status = static_cast<RPC_STATUS>(in.ReadUint32());
    std::uint32_t listening = in.ReadUint32();
    if (status != RPC_S_OK) return status;
    return listening != 0 ? RPC_S_OK : RPC_S_NOT_LISTENING;
  } catch (...) {
    return RpcExceptionCode();
  }
}

}  // namespace win
