// The connection-oriented PDUs of DCE/RPC 5.0 (C706 chapter 12) that this run-time sends and
// accepts, with their encoders and decoders. Encoders always write little-endian ASCII; decoders
// honour the label of the PDU they read and reject anything inconsistent with its own lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/rpc.h"

namespace platform::rpc {

enum class PduType : std::uint8_t {
  kRequest = 0,
  kResponse = 2,
  kFault = 3,
  kBind = 11,
  kBindAck = 12,
  kBindNak = 13,
  kAlterContext = 14,
  kAlterContextResponse = 15,
  kAuth3 = 16,
  kShutdown = 17,
  kCancel = 18,
  kOrphaned = 19,
};

constexpr std::uint8_t kPfcFirstFrag = 0x01;
constexpr std::uint8_t kPfcLastFrag = 0x02;
constexpr std::uint8_t kPfcPendingCancel = 0x04;
constexpr std::uint8_t kPfcConcMpx = 0x10;
constexpr std::uint8_t kPfcDidNotExecute = 0x20;
constexpr std::uint8_t kPfcObjectUuid = 0x80;

constexpr std::size_t kCommonHeaderSize = 16;
constexpr std::size_t kRequestHeaderSize = 24;  // without an object UUID
constexpr std::size_t kResponseHeaderSize = 24;
constexpr std::size_t kFaultHeaderSize = 32;
// Every implementation must accept fragments of this size (C706 12.6.3.3).
constexpr std::uint16_t kMustReceiveFragmentSize = 1432;
// What this run-time proposes and accepts.
constexpr std::uint16_t kDefaultFragmentSize = 4280;
// The largest stub body, request or reply, that this run-time reassembles.
constexpr std::size_t kMaxReassembledBody = 8u << 20;

// Presentation context results (p_cont_def_result_t) and reasons (p_provider_reason_t).
constexpr std::uint16_t kContextAccepted = 0;
constexpr std::uint16_t kContextProviderRejection = 2;
constexpr std::uint16_t kReasonNotSpecified = 0;
constexpr std::uint16_t kReasonAbstractSyntaxNotSupported = 1;
constexpr std::uint16_t kReasonTransferSyntaxesNotSupported = 2;

// bind_nak reasons.
constexpr std::uint16_t kNakReasonNotSpecified = 0;
constexpr std::uint16_t kNakTemporaryCongestion = 1;
constexpr std::uint16_t kNakProtocolVersionNotSupported = 4;

// Fault statuses (C706 appendix E) and the NDR failure Microsoft's run-time sends.
constexpr std::uint32_t kNcaOpRangeError = 0x1C010002;
constexpr std::uint32_t kNcaUnknownInterface = 0x1C010003;
constexpr std::uint32_t kNcaProtocolError = 0x1C01000B;
constexpr std::uint32_t kNcaServerTooBusy = 0x1C010014;
constexpr std::uint32_t kNcaFaultUnspecified = 0x1C000012;
constexpr std::uint32_t kNcaFaultRemoteNoMemory = 0x1C00001B;
constexpr std::uint32_t kNcaFaultNdr = 0x000006F7;

struct CommonHeader {
  std::uint8_t version = 5;
  std::uint8_t version_minor = 0;
  PduType type = PduType::kRequest;
  std::uint8_t flags = kPfcFirstFrag | kPfcLastFrag;
  DataRepresentation representation;
  std::uint16_t fragment_length = 0;
  std::uint16_t auth_length = 0;
  std::uint32_t call_id = 0;
};

struct ContextElement {
  std::uint16_t context_id = 0;
  win::RPC_SYNTAX_IDENTIFIER abstract_syntax{};
  std::vector<win::RPC_SYNTAX_IDENTIFIER> transfer_syntaxes;
};

// bind and alter_context.
struct BindPdu {
  std::uint16_t max_xmit_frag = kDefaultFragmentSize;
  std::uint16_t max_recv_frag = kDefaultFragmentSize;
  std::uint32_t assoc_group_id = 0;
  std::vector<ContextElement> contexts;
};

struct ContextResult {
  std::uint16_t result = kContextAccepted;
  std::uint16_t reason = kReasonNotSpecified;
  win::RPC_SYNTAX_IDENTIFIER transfer_syntax{};
};

// bind_ack and alter_context_resp.
struct BindAckPdu {
  std::uint16_t max_xmit_frag = kDefaultFragmentSize;
  std::uint16_t max_recv_frag = kDefaultFragmentSize;
  std::uint32_t assoc_group_id = 0;
  std::string secondary_address;  // without its terminating zero
  std::vector<ContextResult> results;
};

struct BindNakPdu {
  std::uint16_t reason = kNakReasonNotSpecified;
};

// One fragment of a request.
struct RequestPdu {
  std::uint32_t alloc_hint = 0;
  std::uint16_t context_id = 0;
  std::uint16_t opnum = 0;
  std::optional<win::UUID> object;
  std::span<const std::uint8_t> stub;
};

// One fragment of a response.
struct ResponsePdu {
  std::uint32_t alloc_hint = 0;
  std::uint16_t context_id = 0;
  std::uint8_t cancel_count = 0;
  std::span<const std::uint8_t> stub;
};

struct FaultPdu {
  std::uint32_t alloc_hint = 0;
  std::uint16_t context_id = 0;
  std::uint8_t cancel_count = 0;
  std::uint32_t status = 0;
};

// Encoders: a complete PDU with its common header (fragment length filled in).
std::vector<std::uint8_t> EncodeBind(const CommonHeader& header, const BindPdu& bind);
std::vector<std::uint8_t> EncodeBindAck(const CommonHeader& header, const BindAckPdu& ack);
std::vector<std::uint8_t> EncodeBindNak(const CommonHeader& header, const BindNakPdu& nak);
std::vector<std::uint8_t> EncodeRequest(const CommonHeader& header, const RequestPdu& request);
std::vector<std::uint8_t> EncodeResponse(const CommonHeader& header, const ResponsePdu& response);
std::vector<std::uint8_t> EncodeFault(const CommonHeader& header, const FaultPdu& fault);
std::vector<std::uint8_t> EncodeHeaderOnly(const CommonHeader& header);

// Decoders. DecodeCommonHeader checks only the first 16 bytes (version 5.0 or 5.1, a fragment
// length of at least 16); the others take the whole fragment and check it against its header.
// They return false for anything malformed.
bool DecodeCommonHeader(std::span<const std::uint8_t> bytes, CommonHeader* header);
bool DecodeBind(std::span<const std::uint8_t> pdu, CommonHeader* header, BindPdu* bind);
bool DecodeBindAck(std::span<const std::uint8_t> pdu, CommonHeader* header, BindAckPdu* ack);
bool DecodeBindNak(std::span<const std::uint8_t> pdu, CommonHeader* header, BindNakPdu* nak);
bool DecodeRequest(std::span<const std::uint8_t> pdu, CommonHeader* header, RequestPdu* request);
bool DecodeResponse(std::span<const std::uint8_t> pdu, CommonHeader* header,
                    ResponsePdu* response);
bool DecodeFault(std::span<const std::uint8_t> pdu, CommonHeader* header, FaultPdu* fault);

// Splits a stub body into request or response fragments no longer than `max_fragment` bytes. Every
// fragment but the last carries a multiple of 8 stub bytes, so that NDR alignment survives
// reassembly.
std::vector<std::vector<std::uint8_t>> FragmentRequest(CommonHeader header, RequestPdu request,
                                                       std::span<const std::uint8_t> body,
                                                       std::uint16_t max_fragment);
std::vector<std::vector<std::uint8_t>> FragmentResponse(CommonHeader header,
                                                        ResponsePdu response,
                                                        std::span<const std::uint8_t> body,
                                                        std::uint16_t max_fragment);

// The RPC status a fault status stands for on the client.
win::RPC_STATUS StatusFromFault(std::uint32_t fault_status);
// The fault status a server sends for an RPC status its stub raised.
std::uint32_t FaultFromStatus(win::RPC_STATUS status);

}  // namespace platform::rpc
