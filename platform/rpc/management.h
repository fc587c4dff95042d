// The standard management interface every server answers (is-server-listening only).
// Internal to platform/rpc.
#pragma once

#include "platform/rpc/rpc.h"

namespace platform::rpc {

// afa8bd80-7d8a-11c9-bef4-08002b102989 v1.0.
extern const win::RPC_INTERFACE_DEFINITION kManagementInterface;
constexpr std::uint16_t kManagementIsServerListening = 2;

// Whether this process's server listens now.
bool OwnServerListening();

}  // namespace platform::rpc
