/*
 * Defines the identity both stub sides name and the client stubs' binding handle.
 */
#include "command/plm_interface.h"

namespace plm {

const win::RPC_SYNTAX_IDENTIFIER kInterfaceId = {
    {0xa9505aa0, 0xdc59, 0x11d0, {0x8d, 0xfb, 0x00, 0x80, 0xc8, 0x2d, 0xf3, 0x21}}, {1, 0}};

win::RPC_BINDING_HANDLE PlmBindingHandle = nullptr;

}  // namespace plm
