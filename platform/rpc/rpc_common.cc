// What client, server and stubs share: the transfer syntax and the exception type.
#include <stdio.h>

#include <new>

#include "platform/rpc/management.h"
#include "platform/rpc/rpc.h"

namespace win {

// Supplies the run-time's interface and transfer-syntax constants, and turns failures into status
// codes and status codes into text. A failure travels through the code as an exception; where a
// plain status has to be returned, the handler that caught it calls RpcExceptionCode, and
// DescribeStatus can then put that number into words. The management interface has an identity
// here but no procedures, so the side that serves it supplies the answers itself. Nothing is
// shared between threads: the one mutable buffer belongs to the thread that uses it.
const RPC_SYNTAX_IDENTIFIER NdrTransferSyntax = {
    {0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, {2, 0}};

// Formats into a buffer of the calling thread, so the call allocates nothing and can keep its
// noexcept promise. The text lasts only until the next what() on the same thread, even one on
// another RpcException; copy it to keep it. Status 5 gives "RPC status 5", and the 48 bytes hold
// the longest long as well.
const char* RpcException::what() const noexcept {
  thread_local char text[48];
  snprintf(text, sizeof text, "RPC status %ld", status_);
  return text;
}

// Call this only while an exception is being handled, as in a catch (...) block: the bare throw
// raises the current exception again to learn its type, and with none in flight it would end the
// process through std::terminate.
RPC_STATUS RpcExceptionCode() {
  try {
    throw;
  } catch (const RpcException& e) {
    return e.Status();
  } catch (const std::bad_alloc&) {
    return RPC_S_OUT_OF_MEMORY;
  } catch (...) {
    // An exception of a type not named above still becomes a failure status, so a caller never
    // mistakes it for success.
    return RPC_S_CALL_FAILED;
  }
}

}  // namespace win

namespace platform::rpc {

// The null table and count of 0 mean that no call can be dispatched through this definition. The
// server's Dispatch recognises it by its address and answers before it looks at the table. The
// transfer syntax repeats the values of NdrTransferSyntax.
const win::RPC_INTERFACE_DEFINITION kManagementInterface = {
    {{0xafa8bd80, 0x7d8a, 0x11c9, {0xbe, 0xf4, 0x08, 0x00, 0x2b, 0x10, 0x29, 0x89}}, {1, 0}},
    {{0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, {2, 0}},
    nullptr,
    0};

std::string DescribeStatus(win::RPC_STATUS status) {
  // The statuses of rpc.h with the texts Windows' message table gives them, so that a line reads
  // as the status reads on Windows.
  static constexpr struct {
    win::RPC_STATUS status;
    const char* name;
    const char* text;
  } kStatuses[] = {
      {win::RPC_S_OK, "RPC_S_OK", "the operation completed successfully"},
      {win::RPC_S_ACCESS_DENIED, "RPC_S_ACCESS_DENIED", "access is denied"},
      {win::RPC_S_OUT_OF_MEMORY, "RPC_S_OUT_OF_MEMORY",
       "not enough memory resources are available to complete this operation"},
      {win::RPC_S_INVALID_ARG, "RPC_S_INVALID_ARG", "the parameter is incorrect"},
      {win::RPC_S_INVALID_STRING_BINDING, "RPC_S_INVALID_STRING_BINDING",
       "the string binding is invalid"},
      {win::RPC_S_WRONG_KIND_OF_BINDING, "RPC_S_WRONG_KIND_OF_BINDING",
       "the binding handle is not the correct type"},
      {win::RPC_S_INVALID_BINDING, "RPC_S_INVALID_BINDING", "the binding handle is invalid"},
      {win::RPC_S_PROTSEQ_NOT_SUPPORTED, "RPC_S_PROTSEQ_NOT_SUPPORTED",
       "the RPC protocol sequence is not supported"},
      {win::RPC_S_INVALID_RPC_PROTSEQ, "RPC_S_INVALID_RPC_PROTSEQ",
       "the RPC protocol sequence is invalid"},
      {win::RPC_S_INVALID_STRING_UUID, "RPC_S_INVALID_STRING_UUID",
       "the string universal unique identifier (UUID) is invalid"},
      {win::RPC_S_INVALID_ENDPOINT_FORMAT, "RPC_S_INVALID_ENDPOINT_FORMAT",
       "the endpoint format is invalid"},
      {win::RPC_S_INVALID_NET_ADDR, "RPC_S_INVALID_NET_ADDR", "the network address is invalid"},
      {win::RPC_S_NO_ENDPOINT_FOUND, "RPC_S_NO_ENDPOINT_FOUND", "no endpoint was found"},
      {win::RPC_S_ALREADY_REGISTERED, "RPC_S_ALREADY_REGISTERED",
       "the object universal unique identifier (UUID) has already been registered"},
      {win::RPC_S_ALREADY_LISTENING, "RPC_S_ALREADY_LISTENING",
       "the RPC server is already listening"},
      {win::RPC_S_NO_PROTSEQS_REGISTERED, "RPC_S_NO_PROTSEQS_REGISTERED",
       "no protocol sequences have been registered"},
      {win::RPC_S_NOT_LISTENING, "RPC_S_NOT_LISTENING", "the RPC server is not listening"},
      {win::RPC_S_UNKNOWN_IF, "RPC_S_UNKNOWN_IF", "the interface is unknown"},
      {win::RPC_S_CANT_CREATE_ENDPOINT, "RPC_S_CANT_CREATE_ENDPOINT",
       "the endpoint cannot be created"},
      {win::RPC_S_OUT_OF_RESOURCES, "RPC_S_OUT_OF_RESOURCES",
       "not enough resources are available to complete this operation"},
      {win::RPC_S_SERVER_UNAVAILABLE, "RPC_S_SERVER_UNAVAILABLE", "the RPC server is unavailable"},
      {win::RPC_S_SERVER_TOO_BUSY, "RPC_S_SERVER_TOO_BUSY",
       "the RPC server is too busy to complete this operation"},
      {win::RPC_S_CALL_FAILED, "RPC_S_CALL_FAILED", "the remote procedure call failed"},
      {win::RPC_S_CALL_FAILED_DNE, "RPC_S_CALL_FAILED_DNE",
       "the remote procedure call failed and did not execute"},
      {win::RPC_S_PROTOCOL_ERROR, "RPC_S_PROTOCOL_ERROR",
       "a remote procedure call (RPC) protocol error occurred"},
      {win::RPC_S_UNSUPPORTED_TRANS_SYN, "RPC_S_UNSUPPORTED_TRANS_SYN",
       "the transfer syntax is not supported by the RPC server"},
      {win::RPC_S_DUPLICATE_ENDPOINT, "RPC_S_DUPLICATE_ENDPOINT", "the endpoint is a duplicate"},
      {win::RPC_S_PROCNUM_OUT_OF_RANGE, "RPC_S_PROCNUM_OUT_OF_RANGE",
       "the procedure number is out of range"},
      {win::RPC_S_INTERNAL_ERROR, "RPC_S_INTERNAL_ERROR",
       "an internal error occurred in a remote procedure call (RPC)"},
      {win::RPC_X_NULL_REF_POINTER, "RPC_X_NULL_REF_POINTER",
       "a null reference pointer was passed to the stub"},
      {win::RPC_X_BAD_STUB_DATA, "RPC_X_BAD_STUB_DATA", "the stub received bad data"},
  };
  // A linear search that stops at the first match, giving the symbolic name and the text, as in
  // "RPC_S_ACCESS_DENIED, access is denied".
  for (const auto& known : kStatuses) {
    if (known.status == status) return std::string(known.name) + ", " + known.text;
  }
  // A status missing from the table keeps its number, so an unlisted 9999 reads "error 9999".
  return "error " + std::to_string(status);
}

}  // namespace platform::rpc
