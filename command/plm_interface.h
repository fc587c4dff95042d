// The receiver manager's command interface as the controller sees it: identity, the records its
// procedures pass, and the one binding handle every procedure is called through.
#pragma once

#include "platform/rpc/rpc.h"
#include "platform/win_types.h"

namespace plm {

// a9505aa0-dc59-11d0-8dfb-0080c82df321 v1.0, NDR 2.0.
extern const win::RPC_SYNTAX_IDENTIFIER kInterfaceId;
constexpr unsigned kProcedureCount = 29;

// The protocol sequence and endpoint the receiver manager listens on.
inline constexpr const char* kProtocolSequence = "ncalrpc";
inline constexpr const char* kEndpoint = "CPLMServer_LPCID";

// Output of procedure 2.
struct LongPair {
  win::LONG first;
  win::LONG second;
};

// Output of procedure 21: 180 bytes on the wire.
struct EntryRecord {
  win::LONG first;
  win::LONG second;
  win::LONG third;
  char first_text[80];
  win::LONG fourth;
  win::LONG fifth;
  char second_text[80];
};

// Procedure numbers of the procedures the controller uses.
constexpr unsigned kRequestClose = 24;
constexpr unsigned kStartScan = 25;
constexpr unsigned kStopScan = 26;
constexpr unsigned kQueryReady = 27;
constexpr unsigned kSetMinDiskSpace = 28;

// The most elements a sized array or string of a call may have; larger sizes are refused as bad
// stub data rather than allocated.
constexpr win::LONG kMaxSizedElements = 1 << 20;

// The implicit binding handle of the interface, one per process: the client stubs call through it.
extern win::RPC_BINDING_HANDLE PlmBindingHandle;

}  // namespace plm
