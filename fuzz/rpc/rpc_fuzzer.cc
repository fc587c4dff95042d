// Feeds arbitrary bytes to every decoder that meets outside input in the RPC run-time: the PDU
// decoders of client and server, the NDR reader in both byte orders and character sets, and the
// server stubs of the command interface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "command/plm_server_stubs.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"

namespace {

using platform::rpc::DataRepresentation;
using platform::rpc::NdrReader;

// A manager that answers everything with its arguments left as they are.
class QuietManager : public plm::CPLMServerManager {
 public:
  using LONG = win::LONG;
  LONG PutNameGetValue00(const char*, LONG, LONG*) override { return 0; }
  LONG PutLong01(LONG) override { return 0; }
  LONG GetPairAndLong02(plm::LongPair*, LONG, LONG*) override { return 0; }
  LONG PutLongs03(LONG, LONG) override { return 0; }
  LONG PutLongsGetLong04(LONG, LONG, LONG*) override { return 0; }
  LONG GetLongArray05(LONG, LONG, LONG*, LONG, LONG*) override { return 0; }
  LONG PutLongsGetValue06(LONG, LONG, LONG, LONG*) override { return 0; }
  LONG PutLong07(LONG) override { return 0; }
  LONG GetLong08(LONG, LONG*) override { return 0; }
  LONG GetLong09(LONG, LONG*) override { return 0; }
  LONG PutString10(LONG, const char*) override { return 0; }
  // Writes the last byte of the stated size, so a stub that passes a size larger than its buffer
  // causes a write past the end that a sanitizer can report. It also leaves no terminator in that
  // last place. A size of zero or less writes nothing.
  LONG GetString11(LONG, char* buffer, LONG size) override {
    if (size > 0) buffer[size - 1] = 'x';
    return 0;
  }
  LONG PutLongs12(LONG, LONG) override { return 0; }
  LONG GetLong13(LONG, LONG*) override { return 0; }
  LONG PutChar14(LONG, char) override { return 0; }
  LONG GetChar15(LONG, char*) override { return 0; }
  LONG PutLongs16(LONG, LONG, LONG) override { return 0; }
  LONG GetTwoLongs17(LONG, LONG*, LONG*) override { return 0; }
  LONG PutLongs18(LONG, LONG) override { return 0; }
  LONG PutLongsString19(LONG, LONG, const char*) override { return 0; }
  LONG GetLong20(LONG, LONG*) override { return 0; }
  LONG GetEntry21(LONG, LONG, plm::EntryRecord*) override { return 0; }
  LONG GetLongArray22(LONG, LONG, LONG*, LONG, LONG*) override { return 0; }
  LONG PutLongs23(LONG, LONG) override { return 0; }
  LONG RequestClose(LONG) override { return 0; }
  LONG StartScan() override { return 0; }
  LONG StopScan() override { return 0; }
  LONG QueryReady() override { return 1; }
  LONG SetMinDiskSpace(LONG) override { return 0; }
};

// Gives the same bytes to each decoder whatever packet type they claim, so a decoder also meets
// packets meant for another. The results matter only for requests and responses, whose stub spans
// are then read.
void DecodePdus(std::span<const std::uint8_t> bytes) {
  platform::rpc::CommonHeader header;
  platform::rpc::BindPdu bind;
  platform::rpc::BindAckPdu ack;
  platform::rpc::BindNakPdu nak;
  platform::rpc::RequestPdu request;
  platform::rpc::ResponsePdu response;
  platform::rpc::FaultPdu fault;
  platform::rpc::DecodeCommonHeader(bytes, &header);
  platform::rpc::DecodeBind(bytes, &header, &bind);
  platform::rpc::DecodeBindAck(bytes, &header, &ack);
  platform::rpc::DecodeBindNak(bytes, &header, &nak);
  platform::rpc::DecodeFault(bytes, &header, &fault);
  if (platform::rpc::DecodeRequest(bytes, &header, &request)) {
    // Reading each stub byte into a volatile makes the accesses real: a span that reaches outside
    // the input is then touched, not merely computed.
    volatile std::uint8_t sink = 0;
    for (std::uint8_t byte : request.stub) sink = sink ^ byte;
  }
  if (platform::rpc::DecodeResponse(bytes, &header, &response)) {
    volatile std::uint8_t sink = 0;
    for (std::uint8_t byte : response.stub) sink = sink ^ byte;
  }
}

// The reads the client stubs make of a reply.
void ReadAsReplies(std::span<const std::uint8_t> body, DataRepresentation representation) {
  // The reads share one reader, so each starts where the one before stopped, and the first
  // RpcException ends the sequence. That exception is the expected refusal of bad data; an
  // exception of another type would escape and end the run.
  try {
    NdrReader in(body, representation);
    char text[16];
    in.ReadSizedString(text, sizeof text);
    in.ReadConformantLongArray(64);
    in.ReadChar();
    in.ReadLong();
    in.ReadConformantVaryingString(1024);
    in.ReadUint16();
  } catch (const win::RpcException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  DecodePdus(bytes);
  // The PDU decoders have already seen the whole input, however short. From here on the first two
  // bytes serve as selectors, so both must exist.
  if (size < 2) return 0;
  // The two low bits of the first byte set the two flags independently, giving four combinations:
  // a byte of 3 sets both, 2 only the second.
  DataRepresentation representation{(data[0] & 1) != 0, (data[0] & 2) != 0};
  std::span<const std::uint8_t> body = bytes.subspan(2);
  ReadAsReplies(body, representation);

  static QuietManager manager;
  win::RPC_IF_HANDLE definition = plm::ServerInterface();
  // The remainder keeps the index inside the dispatch table: with 10 entries, byte 23 would pick
  // entry 3.
  unsigned opnum = data[1] % definition->DispatchTableCount;
  // A fresh reader starts again at the beginning of the body, since the one in ReadAsReplies was
  // separate. The stub therefore sees the same bytes as the reply reads did.
  NdrReader in(body, representation);
  platform::rpc::NdrWriter out;
  try {
    definition->DispatchTable[opnum](&manager, in, out);
  } catch (const win::RpcException&) {
  }
  return 0;
}
