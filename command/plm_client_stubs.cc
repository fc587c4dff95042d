/*
 * Turns each typed call into one remote call and its reply back into the caller's outputs. Inputs
 * are written in parameter order, a Reply sends them through PlmBindingHandle, and outputs are
 * then read in the order the server stubs write them, with the result last. That order is the wire
 * contract, so a change here needs the same change in the server stub of that number. The handle
 * has to be bound before a stub runs.
 */
#include "command/plm_client_stubs.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/rpc/ndr.h"

namespace plm::stubs {
namespace {

using platform::rpc::NdrReader;
using platform::rpc::NdrWriter;

// The same identity and transfer syntax as the server's definition, but with no dispatch table,
// because this side only sends calls.
const win::RPC_INTERFACE_DEFINITION kClientInterface = {kInterfaceId, win::NdrTransferSyntax, nullptr,
                                                  0};

// One call's reply, read in the order the procedure lists its outputs.
class Reply {
 public:
  // Constructing a Reply performs the remote call, so a failure is raised here, before the stub
  // has read any output.
  Reply(unsigned opnum, const NdrWriter& request)
      : body_(platform::rpc::ClientCall(PlmBindingHandle, &kClientInterface,
                                        static_cast<std::uint16_t>(opnum), request.Bytes())),
        in_(body_.bytes, body_.representation) {}
  NdrReader& In() { return in_; }
  // Takes the next long of the reply, so it gives the result only after the procedure's other
  // outputs have been read.
  LONG Result() { return in_.ReadLong(); }

 private:
  // Must stay declared before in_: members are initialised in declaration order, and in_ is built
  // from this body's bytes and representation.
  platform::rpc::ReplyBody body_;
  NdrReader in_;
};

// Stubs run this before building their Reply, so a null output raises without the server having
// carried out anything.
template <typename... Pointers>
void RequireOutputs(Pointers*... outputs) {
  // The casts give the list one element type, since callers mix pointer types, such as LongPair*
  // with LONG* in procedure 2.
  for (const void* output : {static_cast<const void*>(outputs)...}) {
    if (output == nullptr) throw win::RpcException(win::RPC_X_NULL_REF_POINTER);
  }
}

NdrWriter Longs(std::initializer_list<LONG> values) {
  NdrWriter out;
  for (LONG value : values) out.WriteLong(value);
  return out;
}

// The temporary Reply lives to the end of the full expression, so its body still exists while the
// result is read.
LONG CallWithLongs(unsigned opnum, std::initializer_list<LONG> values) {
  return Reply(opnum, Longs(values)).Result();
}

LONG CallGetLong(unsigned opnum, LONG value, LONG* out) {
  RequireOutputs(out);
  Reply reply(opnum, Longs({value}));
  *out = reply.In().ReadLong();
  return reply.Result();
}

// Shared by procedures 5 and 22, which differ in number only. The count travels as the third long
// and sets how many elements the server allocates and returns.
LONG CallGetLongArray(unsigned opnum, LONG first, LONG second, LONG* values, LONG count,
                      LONG* out) {
  RequireOutputs(values, out);
  Reply reply(opnum, Longs({first, second, count}));
  // A negative count is sent unchanged but expected as 0 elements here; the server stub refuses
  // such a request.
  std::uint32_t expected = count > 0 ? static_cast<std::uint32_t>(count) : 0;
  std::vector<std::int32_t> received = reply.In().ReadConformantLongArray(expected);
  // The copy below writes as many elements as arrived into storage the caller sized for count, so
  // any other length is refused first. For a count of 4, a reply of 3 or 5 elements raises and
  // leaves values untouched.
  if (received.size() != expected) throw win::RpcException(win::RPC_X_BAD_STUB_DATA);
  std::copy(received.begin(), received.end(), values);
  *out = reply.In().ReadLong();
  return reply.Result();
}

}  // namespace

LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status) {
  RequireOutputs(server_status);
  NdrWriter request;
  request.WriteConformantVaryingString(name);
  request.WriteLong(value);
  Reply reply(0, request);
  *server_status = reply.In().ReadLong();
  return reply.Result();
}

LONG PutLong01(LONG value) { return CallWithLongs(1, {value}); }

// The pair travels as two plain longs ahead of the third output, so the reply is four longs.
// Outputs are stored as they are read: a reply that breaks off early can leave some of them
// changed.
LONG GetPairAndLong02(LongPair* pair, LONG value, LONG* out) {
  RequireOutputs(pair, out);
  Reply reply(2, Longs({value}));
  pair->first = reply.In().ReadLong();
  pair->second = reply.In().ReadLong();
  *out = reply.In().ReadLong();
  return reply.Result();
}

LONG PutLongs03(LONG first, LONG second) { return CallWithLongs(3, {first, second}); }

LONG PutLongsGetLong04(LONG first, LONG second, LONG* out) {
  RequireOutputs(out);
  Reply reply(4, Longs({first, second}));
  *out = reply.In().ReadLong();
  return reply.Result();
}

LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return CallGetLongArray(5, first, second, values, count, out);
}

LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) {
  RequireOutputs(server_status);
  Reply reply(6, Longs({first, second, third}));
  *server_status = reply.In().ReadLong();
  return reply.Result();
}

LONG PutLong07(LONG value) { return CallWithLongs(7, {value}); }
LONG GetLong08(LONG value, LONG* out) { return CallGetLong(8, value, out); }
LONG GetLong09(LONG value, LONG* out) { return CallGetLong(9, value, out); }

// The long goes before the string here, the reverse of procedure 0.
LONG PutString10(LONG value, const char* text) {
  NdrWriter request;
  request.WriteLong(value);
  request.WriteConformantVaryingString(text);
  return Reply(10, request).Result();
}

LONG GetString11(LONG value, char* buffer, LONG size) {
  RequireOutputs(buffer);
  Reply reply(11, Longs({value, size}));
  // A negative size becomes a limit of 0, so it can't turn into a huge unsigned length for the
  // caller's buffer.
  reply.In().ReadSizedString(buffer, size > 0 ? static_cast<std::uint32_t>(size) : 0);
  // The text may end at any byte, while NDR places a long on a 4-byte boundary: text ending at
  // offset 21 puts the result at 24.
  reply.In().Align(4);
  return reply.Result();
}

LONG PutLongs12(LONG first, LONG second) { return CallWithLongs(12, {first, second}); }
LONG GetLong13(LONG value, LONG* out) { return CallGetLong(13, value, out); }

LONG PutChar14(LONG value, char c) {
  NdrWriter request;
  request.WriteLong(value);
  request.WriteChar(c);
  return Reply(14, request).Result();
}

LONG GetChar15(LONG value, char* out) {
  RequireOutputs(out);
  Reply reply(15, Longs({value}));
  *out = reply.In().ReadChar();
  return reply.Result();
}

LONG PutLongs16(LONG first, LONG second, LONG third) {
  return CallWithLongs(16, {first, second, third});
}

LONG GetTwoLongs17(LONG value, LONG* first, LONG* second) {
  RequireOutputs(first, second);
  Reply reply(17, Longs({value}));
  *first = reply.In().ReadLong();
  *second = reply.In().ReadLong();
  return reply.Result();
}

LONG PutLongs18(LONG first, LONG second) { return CallWithLongs(18, {first, second}); }

LONG PutLongsString19(LONG first, LONG second, const char* text) {
  NdrWriter request = Longs({first, second});
  request.WriteConformantVaryingString(text);
  return Reply(19, request).Result();
}

LONG GetLong20(LONG value, LONG* out) { return CallGetLong(20, value, out); }

// Read field by field so that the layout follows the wire and not the compiler's. The fields take
// 12 + 80 + 8 + 80 = 180 bytes; both texts are multiples of 4 long, so no padding arises and the
// result follows at offset 180.
LONG GetEntry21(LONG first, LONG second, EntryRecord* entry) {
  RequireOutputs(entry);
  Reply reply(21, Longs({first, second}));
  NdrReader& in = reply.In();
  entry->first = in.ReadLong();
  entry->second = in.ReadLong();
  entry->third = in.ReadLong();
  in.ReadChars(entry->first_text, sizeof entry->first_text);
  entry->fourth = in.ReadLong();
  entry->fifth = in.ReadLong();
  in.ReadChars(entry->second_text, sizeof entry->second_text);
  return reply.Result();
}

LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return CallGetLongArray(22, first, second, values, count, out);
}

LONG PutLongs23(LONG first, LONG second) { return CallWithLongs(23, {first, second}); }
LONG RequestClose(LONG force) { return CallWithLongs(kRequestClose, {force}); }
// An empty list makes an empty request body, matching the server's zero-input stub.
LONG StartScan() { return CallWithLongs(kStartScan, {}); }
LONG StopScan() { return CallWithLongs(kStopScan, {}); }
LONG QueryReady() { return CallWithLongs(kQueryReady, {}); }
LONG SetMinDiskSpace(LONG megabytes) { return CallWithLongs(kSetMinDiskSpace, {megabytes}); }

}  // namespace plm::stubs
