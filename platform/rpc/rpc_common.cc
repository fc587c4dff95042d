// What client, server and stubs share: the transfer syntax and the exception type.
#include <stdio.h>

#include <new>

#include "platform/rpc/rpc.h"

namespace win {

const RPC_SYNTAX_IDENTIFIER NdrTransferSyntax = {
    {0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, {2, 0}};

const char* RpcException::what() const noexcept {
  thread_local char text[48];
  snprintf(text, sizeof text, "RPC status %ld", status_);
  return text;
}

RPC_STATUS RpcExceptionCode() {
  try {
    throw;
  } catch (const RpcException& e) {
    return e.Status();
  } catch (const std::bad_alloc&) {
    return RPC_S_OUT_OF_MEMORY;
  } catch (...) {
    return RPC_S_CALL_FAILED;
  }
}

}  // namespace win
