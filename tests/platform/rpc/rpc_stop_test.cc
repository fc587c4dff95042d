#include <gtest/gtest.h>

#include "tests/platform/rpc/rpc_contract_support.h"

namespace platform::rpc::contract {
namespace {

// A procedure may stop the server: its call still gets its reply, then the server stops
// listening. In a test process of its own, as Wine's rpcrt4 does not serve TCP again after a stop.
TEST(RpcContractServerTest, StopFromInsideAProcedureAnswersTheCallFirst) {
  ASSERT_TRUE(Serving());
  win::RPC_BINDING_HANDLE handle = Bind(Endpoints()[0]);
  ReplyBody reply;
  ASSERT_EQ(StatusOf([&] { reply = Call(handle, 4, NdrWriter()); }), win::RPC_S_OK);
  NdrReader in(reply.bytes, reply.representation);
  EXPECT_EQ(in.ReadLong(), win::RPC_S_OK);
  EXPECT_EQ(win::RpcMgmtWaitServerListen(), win::RPC_S_OK);
  EXPECT_EQ(win::RpcMgmtIsServerListening(nullptr), win::RPC_S_NOT_LISTENING);
  EXPECT_EQ(win::RpcMgmtStopServerListening(handle), win::RPC_S_WRONG_KIND_OF_BINDING);
  win::RpcBindingFree(&handle);
}

}  // namespace
}  // namespace platform::rpc::contract
