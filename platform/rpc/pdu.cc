/*
 * Turns the structs of pdu.h into wire bytes and back. Each encoder constructs a PduWriter, which
 * emits the common header at once, appends its own fields and calls Finish to patch in the length.
 * Each full decoder goes through OpenFragment, which validates the header and hands back a
 * PduReader set to the sender's byte order and standing just after the header. The fields are then
 * read without individual checks, because a failed read is remembered in the reader and tested
 * later through Ok. Fragment cuts a long body for both FragmentRequest and FragmentResponse, and
 * two switches translate between fault statuses and RPC statuses.
 */
#include "platform/rpc/pdu.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace platform::rpc {
namespace {

// Builds one PDU in a growing buffer. The header sits at the front of the same buffer, so offsets
// and Align count from the start of the PDU, not from the start of the body.
class PduWriter {
 public:
  // Writes all 16 header bytes. The representation and fragment_length in `header` are ignored:
  // the label states what U16 and U32 really produce, and the length is unknown until Finish.
  explicit PduWriter(const CommonHeader& header) {
    U8(header.version);
    U8(header.version_minor);
    U8(static_cast<std::uint8_t>(header.type));
    U8(header.flags);
    U8(0x10);  // little-endian integers, ASCII characters
    U8(0);     // IEEE floating point
    U8(0);
    U8(0);
    U16(0);  // fragment length, filled in by Finish
    U16(header.auth_length);
    U32(header.call_id);
  }
  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value));
    U8(static_cast<std::uint8_t>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value));
    U16(static_cast<std::uint16_t>(value >> 16));
  }
  // The first three fields are integers and follow the byte order; the last eight bytes travel as
  // they stand.
  void Uuid(const win::UUID& uuid) {
    U32(uuid.Data1);
    U16(uuid.Data2);
    U16(uuid.Data3);
    for (std::uint8_t byte : uuid.Data4) U8(byte);
  }
  void Syntax(const win::RPC_SYNTAX_IDENTIFIER& syntax) {
    Uuid(syntax.SyntaxGUID);
    U16(syntax.SyntaxVersion.MajorVersion);
    U16(syntax.SyntaxVersion.MinorVersion);
  }
  void Bytes(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void Align(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) U8(0);
  }
  // Patches the length into bytes 8 and 9, low byte first to agree with the label. It must be the
  // last call on a writer, since the buffer is moved out.
  std::vector<std::uint8_t> Finish() {
    auto length = static_cast<std::uint16_t>(bytes_.size());
    bytes_[8] = static_cast<std::uint8_t>(length);
    bytes_[9] = static_cast<std::uint8_t>(length >> 8);
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads one fragment in the byte order of its label; any read past the end clears ok.
class PduReader {
 public:
  PduReader(std::span<const std::uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_endian_(big_endian) {}
  std::uint8_t U8() {
    // A failed read yields 0 and leaves the position alone. ok_ is never set back to true, so one
    // Ok check after a run of reads covers them all.
    if (position_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return bytes_[position_++];
  }
  std::uint16_t U16() {
    // Two separate statements fix the order of the reads; inside a single expression the operands
    // of | could be evaluated either way round. Bytes 12 34 give 0x1234 from a big-endian sender
    // and 0x3412 from a little-endian one.
    std::uint16_t a = U8();
    std::uint16_t b = U8();
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8 | b) : (b << 8 | a));
  }
  std::uint32_t U32() {
    std::uint32_t a = U16();
    std::uint32_t b = U16();
    return big_endian_ ? (a << 16 | b) : (b << 16 | a);
  }
  win::UUID Uuid() {
    win::UUID uuid{};
    uuid.Data1 = U32();
    uuid.Data2 = U16();
    uuid.Data3 = U16();
    for (std::uint8_t& byte : uuid.Data4) byte = U8();
    return uuid;
  }
  win::RPC_SYNTAX_IDENTIFIER Syntax() {
    win::RPC_SYNTAX_IDENTIFIER syntax{};
    syntax.SyntaxGUID = Uuid();
    // The version is one 32-bit integer: major in the low half, minor in the high half.
    std::uint32_t version = U32();
    syntax.SyntaxVersion.MajorVersion = static_cast<std::uint16_t>(version);
    // Reading two 16-bit fields instead would swap the halves for a big-endian sender: version 2.0
    // arrives from it as 00 00 00 02, which is 2 as a 32-bit integer, hence major 2 and minor 0.
    syntax.SyntaxVersion.MinorVersion = static_cast<std::uint16_t>(version >> 16);
    return syntax;
  }
  void Skip(std::size_t count) {
    // Compares with the bytes left rather than adding count to position_, so a huge count cannot
    // wrap around.
    if (count > bytes_.size() - std::min(position_, bytes_.size())) {
      ok_ = false;
      position_ = bytes_.size();
      return;
    }
    position_ += count;
  }
  // The outer remainder turns a full step into none: at position 26 an alignment of 4 skips 2
  // bytes, at position 28 it skips 0.
  void Align(std::size_t alignment) { Skip((alignment - position_ % alignment) % alignment); }
  std::size_t Position() const { return position_; }
  bool Ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Checks the common header against the whole fragment and positions a reader after it. The
// fragment must be exactly as long as its header says.
bool OpenFragment(std::span<const std::uint8_t> pdu, std::initializer_list<PduType> types,
                  CommonHeader* header, PduReader* reader) {
  if (!DecodeCommonHeader(pdu, header)) return false;
  if (std::find(types.begin(), types.end(), header->type) == types.end()) return false;
  // Rejects both a truncated buffer and one with bytes of a following PDU behind it, so later code
  // may treat pdu.size() and fragment_length as equal.
  if (header->fragment_length != pdu.size() || header->auth_length > pdu.size()) return false;
  *reader = PduReader(pdu, header->representation.big_endian);
  reader->Skip(kCommonHeaderSize);
  return true;
}

// Where the stub data of a request or response ends: before the authentication verifier, if any
// (its 8-byte trailer plus auth_length bytes).
bool StubEnd(const CommonHeader& header, std::size_t stub_start, std::size_t* end) {
  // With a fragment of 100 bytes and auth_length 16 the trailer takes 24, so the stub ends at 76.
  // Without authentication there is no trailer at all, not even the 8 bytes.
  std::size_t trailer = header.auth_length == 0 ? 0 : std::size_t{header.auth_length} + 8;
  if (stub_start + trailer > header.fragment_length) return false;
  *end = header.fragment_length - trailer;
  return true;
}

// The context count and each transfer syntax count are one byte wide, followed by reserved zeros
// that keep the next field on a 4-byte boundary. One context with one transfer syntax makes a PDU
// of 72 bytes: 16 header, 12 fixed, 4 for the context, and 20 for each of the two syntaxes.
void WriteBindBody(PduWriter& out, const BindPdu& bind) {
  out.U16(bind.max_xmit_frag);
  out.U16(bind.max_recv_frag);
  out.U32(bind.assoc_group_id);
  out.U8(static_cast<std::uint8_t>(bind.contexts.size()));
  out.U8(0);
  out.U16(0);
  for (const ContextElement& context : bind.contexts) {
    out.U16(context.context_id);
    out.U8(static_cast<std::uint8_t>(context.transfer_syntaxes.size()));
    out.U8(0);
    out.Syntax(context.abstract_syntax);
    for (const auto& syntax : context.transfer_syntaxes) out.Syntax(syntax);
  }
}

void WriteBindAckBody(PduWriter& out, const BindAckPdu& ack) {
  out.U16(ack.max_xmit_frag);
  out.U16(ack.max_recv_frag);
  out.U32(ack.assoc_group_id);
  if (ack.secondary_address.empty()) {
    out.U16(0);
  } else {
    // The length counts the terminating zero. An address of "135" is sent with length 4 and ends
    // at offset 30, so the alignment below adds 2 bytes and the result list starts at 32.
    out.U16(static_cast<std::uint16_t>(ack.secondary_address.size() + 1));
    for (char c : ack.secondary_address) out.U8(static_cast<std::uint8_t>(c));
    out.U8(0);
  }
  out.Align(4);
  out.U8(static_cast<std::uint8_t>(ack.results.size()));
  out.U8(0);
  out.U16(0);
  for (const ContextResult& result : ack.results) {
    out.U16(result.result);
    out.U16(result.reason);
    out.Syntax(result.transfer_syntax);
  }
}

// Cuts `body` into pieces and lets `encode` build a PDU from each. `header_size` must equal what
// `encode` puts before the stub, or the size limit is miscalculated.
std::vector<std::vector<std::uint8_t>> Fragment(
    CommonHeader header, std::size_t header_size, std::span<const std::uint8_t> body,
    std::uint16_t max_fragment,
    const std::function<std::vector<std::uint8_t>(const CommonHeader&, std::uint32_t,
                                                  std::span<const std::uint8_t>)>& encode) {
  // Rounds down to a multiple of 8, as every piece but the last must be. For 4280 bytes and a
  // 24-byte header the room is 4256; with an object UUID the header is 40 and the room 4240. The
  // comparison keeps the unsigned subtraction from wrapping.
  std::size_t room = max_fragment > header_size ? (max_fragment - header_size) / 8 * 8 : 8;
  // A limit that leaves fewer than 8 bytes rounds to 0, and with no room the offset would never
  // advance and the loop would not end.
  if (room == 0) room = 8;
  std::vector<std::vector<std::uint8_t>> fragments;
  std::size_t offset = 0;
  // The body is tested after the first pass, so an empty one still yields a single fragment,
  // flagged both first and last.
  do {
    std::size_t length = std::min(room, body.size() - offset);
    // Flags passed in by the caller are dropped; EncodeRequest adds the object flag again for each
    // fragment.
    header.flags = 0;
    if (offset == 0) header.flags |= kPfcFirstFrag;
    if (offset + length == body.size()) header.flags |= kPfcLastFrag;
    // Counts the bytes still to come, this fragment included. A body of 10000 with room 4256 gives
    // hints 10000, 5744 and 1488.
    auto alloc_hint = static_cast<std::uint32_t>(body.size() - offset);
    fragments.push_back(encode(header, alloc_hint, body.subspan(offset, length)));
    offset += length;
  } while (offset < body.size());
  return fragments;
}

}  // namespace

std::vector<std::uint8_t> EncodeBind(const CommonHeader& header, const BindPdu& bind) {
  PduWriter out(header);
  WriteBindBody(out, bind);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeBindAck(const CommonHeader& header, const BindAckPdu& ack) {
  PduWriter out(header);
  WriteBindAckBody(out, ack);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeBindNak(const CommonHeader& header, const BindNakPdu& nak) {
  PduWriter out(header);
  out.U16(nak.reason);
  out.U8(1);  // one protocol version supported: 5.0
  out.U8(5);
  out.U8(0);
  // The fields end at offset 21, so three zeros bring the PDU to 24 bytes.
  out.Align(4);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeRequest(const CommonHeader& header, const RequestPdu& request) {
  CommonHeader adjusted = header;
  // DecodeRequest looks for a UUID exactly when this flag is set, so the flag has to agree with
  // the presence of the object; otherwise stub bytes would be taken for a UUID or the reverse.
  if (request.object) adjusted.flags |= kPfcObjectUuid;
  PduWriter out(adjusted);
  out.U32(request.alloc_hint);
  out.U16(request.context_id);
  out.U16(request.opnum);
  if (request.object) out.Uuid(*request.object);
  out.Bytes(request.stub);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeResponse(const CommonHeader& header, const ResponsePdu& response) {
  PduWriter out(header);
  out.U32(response.alloc_hint);
  out.U16(response.context_id);
  out.U8(response.cancel_count);
  // The filler byte puts the stub at offset 24, a multiple of 8.
  out.U8(0);
  out.Bytes(response.stub);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeFault(const CommonHeader& header, const FaultPdu& fault) {
  PduWriter out(header);
  out.U32(fault.alloc_hint);
  out.U16(fault.context_id);
  out.U8(fault.cancel_count);
  out.U8(0);
  out.U32(fault.status);
  out.U32(0);
  return out.Finish();
}

std::vector<std::uint8_t> EncodeHeaderOnly(const CommonHeader& header) {
  PduWriter out(header);
  return out.Finish();
}

// Needs only the first 16 bytes, so it can be used to learn a fragment's length before the rest is
// at hand. The type is not checked here, and `header` may be partly filled when the result is
// false.
bool DecodeCommonHeader(std::span<const std::uint8_t> bytes, CommonHeader* header) {
  if (bytes.size() < kCommonHeaderSize) return false;
  header->version = bytes[0];
  header->version_minor = bytes[1];
  header->type = static_cast<PduType>(bytes[2]);
  header->flags = bytes[3];
  // The label has to be decoded before any wider field, since it decides their byte order. The
  // high half of the byte is the integer order and the low half the character set: 0x10 is
  // little-endian ASCII, 0x00 big-endian ASCII, 0x11 little-endian EBCDIC.
  header->representation.big_endian = (bytes[4] & 0xF0) == 0;
  header->representation.ebcdic = (bytes[4] & 0x0F) == 1;
  if (header->version != 5 || header->version_minor > 1) return false;
  if ((bytes[4] & 0xF0) > 0x10 || (bytes[4] & 0x0F) > 1) return false;
  PduReader reader(bytes, header->representation.big_endian);
  reader.Skip(8);
  header->fragment_length = reader.U16();
  header->auth_length = reader.U16();
  header->call_id = reader.U32();
  return header->fragment_length >= kCommonHeaderSize;
}

bool DecodeBind(std::span<const std::uint8_t> pdu, CommonHeader* header, BindPdu* bind) {
  // The byte order given here is provisional; OpenFragment replaces the reader once it knows the
  // label.
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kBind, PduType::kAlterContext}, header, &in)) return false;
  bind->max_xmit_frag = in.U16();
  bind->max_recv_frag = in.U16();
  bind->assoc_group_id = in.U32();
  std::uint8_t count = in.U8();
  in.Skip(3);
  bind->contexts.clear();
  // Testing Ok on each turn stops a count larger than the data from filling the list with zeroed
  // entries.
  for (std::uint8_t i = 0; i < count && in.Ok(); ++i) {
    ContextElement context;
    context.context_id = in.U16();
    std::uint8_t syntaxes = in.U8();
    in.Skip(1);
    context.abstract_syntax = in.Syntax();
    for (std::uint8_t j = 0; j < syntaxes && in.Ok(); ++j) {
      context.transfer_syntaxes.push_back(in.Syntax());
    }
    bind->contexts.push_back(std::move(context));
  }
  return in.Ok() && in.Position() + header->auth_length <= pdu.size();
}

bool DecodeBindAck(std::span<const std::uint8_t> pdu, CommonHeader* header, BindAckPdu* ack) {
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kBindAck, PduType::kAlterContextResponse}, header, &in)) {
    return false;
  }
  ack->max_xmit_frag = in.U16();
  ack->max_recv_frag = in.U16();
  ack->assoc_group_id = in.U32();
  std::uint16_t address_length = in.U16();
  ack->secondary_address.clear();
  for (std::uint16_t i = 0; i < address_length && in.Ok(); ++i) {
    char c = static_cast<char>(in.U8());
    // Drops the terminating zero that the length includes, so a length of 0 and a lone zero byte
    // both give an empty address.
    if (c != '\0') ack->secondary_address.push_back(c);
  }
  in.Align(4);
  std::uint8_t count = in.U8();
  in.Skip(3);
  ack->results.clear();
  for (std::uint8_t i = 0; i < count && in.Ok(); ++i) {
    ContextResult result;
    result.result = in.U16();
    result.reason = in.U16();
    result.transfer_syntax = in.Syntax();
    ack->results.push_back(result);
  }
  return in.Ok();
}

bool DecodeBindNak(std::span<const std::uint8_t> pdu, CommonHeader* header, BindNakPdu* nak) {
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kBindNak}, header, &in)) return false;
  // Only the reason is used; the list of supported versions after it is left unread.
  nak->reason = in.U16();
  return in.Ok();
}

bool DecodeRequest(std::span<const std::uint8_t> pdu, CommonHeader* header, RequestPdu* request) {
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kRequest}, header, &in)) return false;
  request->alloc_hint = in.U32();
  request->context_id = in.U16();
  request->opnum = in.U16();
  request->object.reset();
  if (header->flags & kPfcObjectUuid) request->object = in.Uuid();
  std::size_t end = 0;
  // Ok comes first because the position marks the start of the stub only if all the fixed fields
  // were present. StubEnd then guarantees that end is not before it, so the subtraction below
  // cannot wrap.
  if (!in.Ok() || !StubEnd(*header, in.Position(), &end)) return false;
  // The stub is a view into `pdu`, not a copy, so the caller's buffer must outlive it.
  request->stub = pdu.subspan(in.Position(), end - in.Position());
  return true;
}

bool DecodeResponse(std::span<const std::uint8_t> pdu, CommonHeader* header,
                    ResponsePdu* response) {
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kResponse}, header, &in)) return false;
  response->alloc_hint = in.U32();
  response->context_id = in.U16();
  response->cancel_count = in.U8();
  in.Skip(1);
  std::size_t end = 0;
  if (!in.Ok() || !StubEnd(*header, in.Position(), &end)) return false;
  response->stub = pdu.subspan(in.Position(), end - in.Position());
  return true;
}

bool DecodeFault(std::span<const std::uint8_t> pdu, CommonHeader* header, FaultPdu* fault) {
  PduReader in(pdu, false);
  if (!OpenFragment(pdu, {PduType::kFault}, header, &in)) return false;
  fault->alloc_hint = in.U32();
  fault->context_id = in.U16();
  fault->cancel_count = in.U8();
  in.Skip(1);
  fault->status = in.U32();
  return in.Ok();
}

std::vector<std::vector<std::uint8_t>> FragmentRequest(CommonHeader header, RequestPdu request,
                                                       std::span<const std::uint8_t> body,
                                                       std::uint16_t max_fragment) {
  header.type = PduType::kRequest;
  std::size_t header_size = kRequestHeaderSize + (request.object ? 16 : 0);
  return Fragment(header, header_size, body, max_fragment,
                  [&](const CommonHeader& h, std::uint32_t hint, std::span<const std::uint8_t> stub) {
                    // The lambda reuses one RequestPdu, resetting only hint and stub; context,
                    // opnum and object repeat in every fragment. EncodeRequest copies the bytes,
                    // so the results do not depend on `body` afterwards.
                    request.alloc_hint = hint;
                    request.stub = stub;
                    return EncodeRequest(h, request);
                  });
}

std::vector<std::vector<std::uint8_t>> FragmentResponse(CommonHeader header,
                                                        ResponsePdu response,
                                                        std::span<const std::uint8_t> body,
                                                        std::uint16_t max_fragment) {
  header.type = PduType::kResponse;
  return Fragment(header, kResponseHeaderSize, body, max_fragment,
                  [&](const CommonHeader& h, std::uint32_t hint, std::span<const std::uint8_t> stub) {
                    response.alloc_hint = hint;
                    response.stub = stub;
                    return EncodeResponse(h, response);
                  });
}

// The exact matches must come before the range test, because most of them lie inside it. The mask
// accepts 0x1C000000 to 0x1C01FFFF, so kNcaFaultUnspecified, 0x1C000012, becomes
// RPC_S_CALL_FAILED.
win::RPC_STATUS StatusFromFault(std::uint32_t fault_status) {
  switch (fault_status) {
    case kNcaOpRangeError: return win::RPC_S_PROCNUM_OUT_OF_RANGE;
    case kNcaUnknownInterface: return win::RPC_S_UNKNOWN_IF;
    case kNcaProtocolError: return win::RPC_S_PROTOCOL_ERROR;
    case kNcaServerTooBusy: return win::RPC_S_SERVER_TOO_BUSY;
    case kNcaFaultRemoteNoMemory: return win::RPC_S_OUT_OF_MEMORY;
    case kNcaFaultNdr: return win::RPC_X_BAD_STUB_DATA;
    default: break;
  }
  // The other architected statuses have no Windows number of their own; anything else is a status
  // the server's procedure raised and reaches the caller as it is.
  if ((fault_status & 0xFFFE0000u) == 0x1C000000u) return win::RPC_S_CALL_FAILED;
  return static_cast<win::RPC_STATUS>(fault_status);
}

// Reverses the exact matches of StatusFromFault. Any other status travels as its own number,
// RPC_S_CALL_FAILED included, and lies outside the masked range unless its value starts with those
// same bits.
std::uint32_t FaultFromStatus(win::RPC_STATUS status) {
  switch (status) {
    case win::RPC_S_PROCNUM_OUT_OF_RANGE: return kNcaOpRangeError;
    case win::RPC_S_UNKNOWN_IF: return kNcaUnknownInterface;
    case win::RPC_S_PROTOCOL_ERROR: return kNcaProtocolError;
    case win::RPC_S_SERVER_TOO_BUSY: return kNcaServerTooBusy;
    case win::RPC_S_OUT_OF_MEMORY: return kNcaFaultRemoteNoMemory;
    case win::RPC_X_BAD_STUB_DATA: return kNcaFaultNdr;
    default: return static_cast<std::uint32_t>(status);
  }
}

}  // namespace platform::rpc
