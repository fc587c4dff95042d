/*
 * Checks the encoding and decoding of connection-oriented DCE/RPC PDUs. Encoders are compared with
 * fixed bytes, sizes or offsets, and in the bind and bind_ack tests the encoded result goes back
 * through the decoder. Decoding is also tried on a handmade big-endian fragment and on a request
 * damaged in one place at a time. The fragmentation tests split a body and put it together again
 * from the decoded pieces. The last test translates between fault codes and status codes.
 */
#include "platform/rpc/pdu.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

namespace platform::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only an identifier for the bind test to carry. Its mixed field sizes show which parts follow the
// byte order and which are plain bytes.
const win::RPC_SYNTAX_IDENTIFIER kSomeInterface = {
    {0xa9505aa0, 0xdc59, 0x11d0, {0x8d, 0xfb, 0x00, 0x80, 0xc8, 0x2d, 0xf3, 0x21}}, {1, 0}};

// The caller sets only the type and the call id; the encoder has to fill in the length. It is 72:
// 16 for the common header, 8 for fragment sizes and group, 4 for the context count, 4 for the
// context's own head and 20 for each of the two syntaxes. In the UUIDs the first three fields are
// little-endian and the last eight bytes keep their order.
TEST(PduTest, BindHasTheC706Layout) {
  CommonHeader header;
  header.type = PduType::kBind;
  header.call_id = 1;
  BindPdu bind;
  bind.contexts.push_back({0, kSomeInterface, {win::NdrTransferSyntax}});
  Bytes expected = {
      5, 0, 11, 3, 0x10, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0,          // common header
      0xB8, 0x10, 0xB8, 0x10, 0, 0, 0, 0,                             // fragment sizes, group
      1, 0, 0, 0,                                                     // one context
      0, 0, 1, 0,                                                     // id 0, one syntax
      0xa0, 0x5a, 0x50, 0xa9, 0x59, 0xdc, 0xd0, 0x11,                 // abstract syntax
      0x8d, 0xfb, 0x00, 0x80, 0xc8, 0x2d, 0xf3, 0x21, 1, 0, 0, 0,     // ... version 1.0
      0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11,                 // NDR
      0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 2, 0, 0, 0,     // ... version 2.0
  };
  Bytes encoded = EncodeBind(header, bind);
  EXPECT_EQ(encoded, expected);

  CommonHeader decoded_header;
  BindPdu decoded;
  // The bytes are known to be right at this point, so a failure from here on lies in the decoder.
  ASSERT_TRUE(DecodeBind(encoded, &decoded_header, &decoded));
  EXPECT_EQ(decoded_header.call_id, 1u);
  ASSERT_EQ(decoded.contexts.size(), 1u);
  EXPECT_EQ(decoded.contexts[0].abstract_syntax, kSomeInterface);
  EXPECT_EQ(decoded.contexts[0].transfer_syntaxes[0], win::NdrTransferSyntax);
}

TEST(PduTest, BindAckPadsTheSecondaryAddressToFour) {
  CommonHeader header;
  header.type = PduType::kBindAck;
  BindAckPdu ack;
  ack.secondary_address = "135";  // 4 bytes with its zero after its length at 24: padded to 32
  ack.results.push_back({kContextAccepted, kReasonNotSpecified, win::NdrTransferSyntax});
  Bytes encoded = EncodeBindAck(header, ack);
  // After the padded address come 4 bytes with the number of results, then 24 for the one result:
  // 4 for result and reason, 20 for the transfer syntax. The total is 60.
  ASSERT_EQ(encoded.size(), 32u + 4 + 24);
  // The low byte of the address length, which counts the terminating zero: three digits and one
  // zero.
  EXPECT_EQ(encoded[24], 4);
  EXPECT_EQ(encoded[32], 1);  // n_results

  CommonHeader decoded_header;
  BindAckPdu decoded;
  ASSERT_TRUE(DecodeBindAck(encoded, &decoded_header, &decoded));
  EXPECT_EQ(decoded.secondary_address, "135");
  ASSERT_EQ(decoded.results.size(), 1u);
  EXPECT_EQ(decoded.results[0].transfer_syntax, win::NdrTransferSyntax);
}

TEST(PduTest, FaultCarriesItsStatusAt24) {
  CommonHeader header;
  header.type = PduType::kFault;
  header.call_id = 7;
  FaultPdu fault;
  fault.status = kNcaOpRangeError;
  Bytes encoded = EncodeFault(header, fault);
  // The size equals the fault header's, so no stub data follows the status.
  ASSERT_EQ(encoded.size(), kFaultHeaderSize);
  // Read lowest byte first, these four bytes are 0x1C010002.
  EXPECT_EQ(Bytes(encoded.begin() + 24, encoded.begin() + 28), (Bytes{0x02, 0x00, 0x01, 0x1C}));
}

// The fifth byte, 0x00, declares big-endian integers, and the decoder has to respect it even for
// the length and call id in the same header. The stub begins at 24, so a length of 28 leaves four
// bytes.
TEST(PduTest, DecodesBigEndianHeadersAndBodies) {
  // A response fragment from a big-endian sender: frag length 28, call id 9, alloc hint 4.
  Bytes pdu = {5, 0, 2, 3, 0x00, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 9,
               0, 0, 0, 4, 0, 1, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  CommonHeader header;
  ResponsePdu response;
  ASSERT_TRUE(DecodeResponse(pdu, &header, &response));
  EXPECT_TRUE(header.representation.big_endian);
  EXPECT_EQ(header.call_id, 9u);
  EXPECT_EQ(response.alloc_hint, 4u);
  EXPECT_EQ(response.context_id, 1u);
  EXPECT_EQ(Bytes(response.stub.begin(), response.stub.end()), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
}

// Each case changes one thing in a valid request of 28 bytes, a 24-byte header and 4 bytes of
// stub. The length byte at 8 then becomes 29, one more than there is, or 8, less than the common
// header needs. The case cut to 20 bytes still claims 28.
TEST(PduTest, RejectsInconsistentFragments) {
  CommonHeader header;
  header.call_id = 3;
  RequestPdu request;
  Bytes body = {1, 2, 3, 4};
  request.stub = body;
  Bytes good = EncodeRequest(header, request);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"wrong major version", [](Bytes& b) { b[0] = 4; }},
      {"unknown minor version", [](Bytes& b) { b[1] = 2; }},
      {"unknown integer representation", [](Bytes& b) { b[4] = 0x20; }},
      {"fragment length beyond the data", [](Bytes& b) { b[8] = static_cast<std::uint8_t>(b.size() + 1); }},
      {"fragment length below the header", [](Bytes& b) { b[8] = 8; }},
      {"truncated", [](Bytes& b) { b.resize(20); }},
      {"auth trailer larger than the fragment", [](Bytes& b) { b[10] = 200; }},
      {"another type", [](Bytes& b) { b[2] = 2; }},
  };
  for (Case& c : cases) {
    // A fresh copy for each case, so that no refusal can come from the damage of an earlier one.
    Bytes damaged = good;
    c.damage(damaged);
    CommonHeader decoded_header;
    RequestPdu decoded;
    EXPECT_FALSE(DecodeRequest(damaged, &decoded_header, &decoded)) << c.what;
  }
  CommonHeader decoded_header;
  RequestPdu decoded;
  // The undamaged bytes must decode, or the refusals above would prove nothing about the damage.
  EXPECT_TRUE(DecodeRequest(good, &decoded_header, &decoded));
}

TEST(PduTest, FragmentsKeepEightByteStubsAndReassemble) {
  Bytes body(10000);
  // The values wrap at 256, so the body repeats a rising pattern in which a lost or doubled piece
  // would show.
  std::iota(body.begin(), body.end(), 0);
  // The small maximum forces many fragments: 100 less a 24-byte header leaves 76, of which 72 is
  // the largest multiple of 8. A body of 10000 bytes then takes at least 139 fragments.
  for (std::uint16_t max : {kMustReceiveFragmentSize, kDefaultFragmentSize, std::uint16_t{100}}) {
    CommonHeader header;
    header.call_id = 5;
    ResponsePdu response;
    auto fragments = FragmentResponse(header, response, body, max);
    ASSERT_GT(fragments.size(), 1u);
    Bytes reassembled;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      CommonHeader h;
      ResponsePdu piece;
      ASSERT_TRUE(DecodeResponse(fragments[i], &h, &piece));
      EXPECT_LE(fragments[i].size(), max);
      EXPECT_EQ((h.flags & kPfcFirstFrag) != 0, i == 0);
      EXPECT_EQ((h.flags & kPfcLastFrag) != 0, i + 1 == fragments.size());
      // The hint tells how much of the body is still to come, this piece included: 10000 on the
      // first fragment, and 9928 on the second if the first carried 72.
      EXPECT_EQ(piece.alloc_hint, body.size() - reassembled.size());
      // The last piece takes whatever remains. The others must end on a multiple of 8, the largest
      // NDR alignment, so that values keep their alignment within each piece.
      if (i + 1 < fragments.size()) {
        EXPECT_EQ(piece.stub.size() % 8, 0u);
      }
      reassembled.insert(reassembled.end(), piece.stub.begin(), piece.stub.end());
    }
    EXPECT_EQ(reassembled, body) << max;
  }
}

// A call without arguments still has to be sent, so an empty body gives one bare header that is
// both first and last.
TEST(PduTest, EmptyBodyIsOneFragment) {
  CommonHeader header;
  RequestPdu request;
  auto fragments = FragmentRequest(header, request, {}, kDefaultFragmentSize);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].size(), kRequestHeaderSize);
  EXPECT_EQ(fragments[0][3], kPfcFirstFrag | kPfcLastFrag);
}

// Several faults have a status of their own. The unspecified fault and 0x1C000001 both become the
// general RPC_S_CALL_FAILED, and the small value 5 passes through unchanged.
TEST(PduTest, FaultStatusesTranslate) {
  struct Case {
    std::uint32_t fault;
    win::RPC_STATUS status;
  } cases[] = {
      {kNcaOpRangeError, win::RPC_S_PROCNUM_OUT_OF_RANGE},
      {kNcaUnknownInterface, win::RPC_S_UNKNOWN_IF},
      {kNcaFaultNdr, win::RPC_X_BAD_STUB_DATA},
      {kNcaProtocolError, win::RPC_S_PROTOCOL_ERROR},
      {kNcaFaultRemoteNoMemory, win::RPC_S_OUT_OF_MEMORY},
      {kNcaFaultUnspecified, win::RPC_S_CALL_FAILED},
      {0x1C000001, win::RPC_S_CALL_FAILED},
      {5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusFromFault(c.fault), c.status) << std::hex << c.fault;
    // Two faults in the table share RPC_S_CALL_FAILED, so the way back is tried only for statuses
    // that belong to a single fault here.
    if (c.fault != kNcaFaultUnspecified && c.fault != 0x1C000001) {
      EXPECT_EQ(StatusFromFault(FaultFromStatus(c.status)), c.status);
    }
  }
}

}  // namespace
}  // namespace platform::rpc
