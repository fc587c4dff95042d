// The run-time's contract (rpc.h): a server and its clients in one process, over the local
// protocol sequence and TCP.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/rpc/rpc_contract_support.h"

namespace platform::rpc::contract {
namespace {

using win::RPC_STATUS;

class RpcContractTest : public testing::TestWithParam<Endpoint> {
 protected:
  void SetUp() override { ASSERT_TRUE(Serving()); }
};

TEST_P(RpcContractTest, CallsCarryTheirBodiesBothWays) {
  win::RPC_BINDING_HANDLE handle = Bind(GetParam());
  EXPECT_EQ(win::RpcMgmtIsServerListening(handle), win::RPC_S_OK);
  NdrWriter echo;
  echo.WriteConformantVaryingString(std::string(9000, 'e').append("nd").c_str());
  echo.WriteLong(41);
  ReplyBody reply = Call(handle, 0, echo);
  NdrReader in(reply.bytes, reply.representation);
  EXPECT_EQ(in.ReadConformantVaryingString(), std::string("dn").append(9000, 'e'));
  EXPECT_EQ(in.ReadLong(), 42);

  NdrWriter count;
  count.WriteLong(5000);
  reply = Call(handle, 1, count);
  NdrReader values(reply.bytes, reply.representation);
  std::vector<std::int32_t> sequence = values.ReadConformantLongArray(5000);
  ASSERT_EQ(sequence.size(), 5000u);
  EXPECT_EQ(sequence[4999], 3 * 4999);
  win::RpcBindingFree(&handle);
}

// What the server's stub raises reaches the caller as its status; the connection goes on.
TEST_P(RpcContractTest, FailuresOfTheServerReachTheCallerAsTheirStatus) {
  struct Case {
    const char* what;
    std::uint16_t opnum;
    win::RPC_IF_HANDLE interface;
    RPC_STATUS status;
  } cases[] = {
      {"status the procedure raised", 3, &kTestInterface, 0x6000567f},
      {"request too short for the procedure", 2, &kTestInterface, win::RPC_X_BAD_STUB_DATA},
      {"interface not registered", 0, &kUnknownInterface, win::RPC_S_UNKNOWN_IF},
      {"procedure beyond the table", 6, &kTestInterface, win::RPC_S_PROCNUM_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    // A handle of its own for each: Wine's rpcrt4 answers a procedure beyond the table twice.
    win::RPC_BINDING_HANDLE handle = Bind(GetParam());
    EXPECT_EQ(StatusOf([&] { Call(handle, c.opnum, NdrWriter(), c.interface); }), c.status)
        << c.what;
    win::RpcBindingFree(&handle);
  }
}

// A call time-out bounds the wait for a server that does not answer, whether or not the run-time
// underneath keeps it; the server answers the next call.
TEST_P(RpcContractTest, CallTimeOutEndsTheWaitForAServerThatDoesNotAnswer) {
  SetHeld(true);
  win::RPC_BINDING_HANDLE held = Bind(GetParam());
  ASSERT_EQ(win::RpcBindingSetOption(held, win::RPC_C_OPT_CALL_TIMEOUT, 300), win::RPC_S_OK);
  EXPECT_EQ(StatusOf([&] { Call(held, 5, NdrWriter()); }), win::RPC_S_CALL_FAILED);
  SetHeld(false);
  win::RpcBindingFree(&held);

  win::RPC_BINDING_HANDLE handle = Bind(GetParam());
  ASSERT_EQ(win::RpcBindingSetOption(handle, win::RPC_C_OPT_CALL_TIMEOUT, 20000), win::RPC_S_OK);
  NdrWriter count;
  count.WriteLong(1);
  EXPECT_EQ(StatusOf([&] { Call(handle, 1, count); }), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
}

TEST_P(RpcContractTest, HandlesThatAreNotLiveAreRefused) {
  win::RPC_BINDING_HANDLE handle = Bind(GetParam());
  win::RPC_BINDING_HANDLE freed = handle;
  EXPECT_EQ(win::RpcBindingFree(&handle), win::RPC_S_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(StatusOf([&] { Call(freed, 0, NdrWriter()); }), win::RPC_S_INVALID_BINDING);
  EXPECT_EQ(StatusOf([&] { Call(nullptr, 0, NdrWriter()); }), win::RPC_S_INVALID_BINDING);
  EXPECT_EQ(win::RpcBindingFree(&freed), win::RPC_S_INVALID_BINDING);
  EXPECT_EQ(win::RpcBindingSetOption(freed, win::RPC_C_OPT_CALL_TIMEOUT, 1),
            win::RPC_S_INVALID_BINDING);
}

INSTANTIATE_TEST_SUITE_P(Transports, RpcContractTest, testing::ValuesIn(Endpoints()),
                         [](const testing::TestParamInfo<Endpoint>& info) {
                           return std::string(info.param.protseq);
                         });

TEST(RpcContractClientTest, NothingListeningAtTheEndpointIsAnUnavailableServer) {
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "nobody_" + std::to_string(ProcessNumber())});
  EXPECT_EQ(StatusOf([&] { Call(handle, 0, NdrWriter()); }), win::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_NE(win::RpcMgmtIsServerListening(handle), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
}

}  // namespace
}  // namespace platform::rpc::contract
