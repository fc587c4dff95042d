// The interface's bodies byte for byte, from both ends, and every procedure end to end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "command/plm_client_stubs.h"
#include "command/plm_server_stubs.h"
#include "platform/rpc/ndr.h"
#include "tests/command/plm_test_server.h"

namespace plm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using win::LONG;

// Gives the four bytes of a long, lowest byte first, as the bodies below carry it: L(0x6000567c)
// is 7c 56 00 60. The parameter is unsigned, so the long -1 is written L(0xFFFFFFFF).
Bytes L(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Zero bytes stand for a string's terminator, for padding up to the next four-byte boundary and
// for the unused tail of a fixed text.
Bytes Z(std::size_t count) { return Bytes(count, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// A text field of the entry record takes 80 bytes whatever its text, so "first" is followed by 75
// zeros. The text must not be longer than 80, as the subtraction is unsigned.
Bytes Text80(const std::string& text) { return Cat({S(text), Z(80 - text.size())}); }

constexpr LONG kOk = 0x6000567c;
constexpr LONG kServerStatus = 0x60005680;
// The success code as it closes the replies of procedures that return a plain status.
const Bytes R = L(kOk);

// The preset answers behind the reply bodies in Shapes(); change the two together. A result not
// set here keeps its default: the success code, or 1 for QueryReady.
lvtest::CPLMTestServer::Answers TheAnswers() {
  lvtest::CPLMTestServer::Answers a;
  // Procedures 0 and 6 return a value of their own and hand the status back through a separate
  // output, so their results differ from the success code.
  a.result[0] = 42;
  a.result[6] = 43;
  a.server_status = kServerStatus;
  // Two different values, so that procedure 17 returning its outputs in the wrong order would
  // show.
  a.out = 7;
  a.second_out = 8;
  a.pair = {1, 2};
  a.array = {10, 20, 30};
  a.text = "hi";
  a.character = 'Z';
  a.entry = {1, 2, 3, "first", 4, 5, "second"};
  return a;
}

// One call described from both ends. The client test compares the bytes sent with `request` and
// has the stub decode `reply`; the server test feeds in `request` and compares what comes out with
// `reply`.
struct Shape {
  const char* name;
  unsigned opnum;
  Bytes request;
  Bytes reply;
  // Calls the client stub and checks what it returned; the inputs the server saw are `inputs`.
  std::function<void()> call;
  // The inputs as the test server records them: a char is widened to a long, and the size of an
  // array or buffer counts as an input too.
  std::vector<LONG> inputs;
  std::string text_input;
};

// The table that three tests share. A string travels as maximum count, offset, actual count and
// then its characters with the terminator, so "ab" is 3, 0, 3, 'a', 'b', 0. One more zero pads
// those 15 bytes to 16, because the long after it must start on a multiple of four.
std::vector<Shape> Shapes() {
  return {
      {"0 string and long", 0, Cat({L(3), L(0), L(3), S("ab"), Z(2), L(5)}),
       Cat({L(kServerStatus), L(42)}),
       [] {
         LONG status = 0;
         EXPECT_EQ(stubs::PutNameGetValue00("ab", 5, &status), 42);
         EXPECT_EQ(status, kServerStatus);
       },
       {5}, "ab"},
      {"0 missing string", 0, Cat({L(1), L(0), L(1), Z(1), Z(3), L(5)}),
       Cat({L(kServerStatus), L(42)}),
       [] {
         // A null string is sent as an empty one, with count 1 and just the terminator, so the
         // server records "" and cannot tell the two apart.
         LONG status = 0;
         EXPECT_EQ(stubs::PutNameGetValue00(nullptr, 5, &status), 42);
       },
       {5}, ""},
      {"1 long", 1, L(0xFFFFFFFF), R, [] { EXPECT_EQ(stubs::PutLong01(-1), kOk); }, {-1}, ""},
      {"2 pair and long", 2, L(9), Cat({L(1), L(2), L(7), R}),
       [] {
         LongPair pair{};
         LONG out = 0;
         EXPECT_EQ(stubs::GetPairAndLong02(&pair, 9, &out), kOk);
         EXPECT_EQ(pair.first, 1);
         EXPECT_EQ(pair.second, 2);
         EXPECT_EQ(out, 7);
       },
       {9}, ""},
      {"3 two longs", 3, Cat({L(1), L(2)}), R, [] { EXPECT_EQ(stubs::PutLongs03(1, 2), kOk); },
       {1, 2}, ""},
      {"4 two longs, long out", 4, Cat({L(1), L(2)}), Cat({L(7), R}),
       [] {
         LONG out = 0;
         EXPECT_EQ(stubs::PutLongsGetLong04(1, 2, &out), kOk);
         EXPECT_EQ(out, 7);
       },
       {1, 2}, ""},
      {"5 sized array", 5, Cat({L(1), L(2), L(3)}), Cat({L(3), L(10), L(20), L(30), L(7), R}),
       [] {
         // The reply carries the element count ahead of the elements; the long output and the
         // result follow them.
         LONG values[3] = {};
         LONG out = 0;
         EXPECT_EQ(stubs::GetLongArray05(1, 2, values, 3, &out), kOk);
         EXPECT_EQ(values[2], 30);
         EXPECT_EQ(out, 7);
       },
       {1, 2, 3}, ""},
      {"6 three longs, status and value", 6, Cat({L(1), L(2), L(3)}),
       Cat({L(kServerStatus), L(43)}),
       [] {
         // The status output comes before the returned value in the reply, as outputs precede the
         // result.
         LONG status = 0;
         EXPECT_EQ(stubs::PutLongsGetValue06(1, 2, 3, &status), 43);
         EXPECT_EQ(status, kServerStatus);
       },
       {1, 2, 3}, ""},
      {"8 long, long out", 8, L(4), Cat({L(7), R}),
       [] {
         LONG out = 0;
         EXPECT_EQ(stubs::GetLong08(4, &out), kOk);
         EXPECT_EQ(out, 7);
       },
       {4}, ""},
      {"10 long and string", 10, Cat({L(4), L(3), L(0), L(3), S("xy"), Z(1)}), R,
       [] { EXPECT_EQ(stubs::PutString10(4, "xy"), kOk); }, {4}, "xy"},
      {"11 sized string", 11, Cat({L(1), L(6)}), Cat({L(6), L(0), L(3), S("hi"), Z(1), Z(1), R}),
       [] {
         // The buffer starts full of '#' to show how far the stub writes. The reply states a
         // maximum of 6 but an actual count of 3, so 'h', 'i' and the terminator are stored and
         // buffer[3] must keep its '#'.
         char buffer[6];
         std::memset(buffer, '#', sizeof buffer);
         EXPECT_EQ(stubs::GetString11(1, buffer, 6), kOk);
         EXPECT_STREQ(buffer, "hi");
         EXPECT_EQ(buffer[3], '#');
       },
       {1, 6}, ""},
      {"11 size 0", 11, Cat({L(1), L(0)}), Cat({L(0), L(0), L(0), R}),
       [] {
         // With size 0 the reply still has its three counts, all zero, followed directly by the
         // result; no character travels, not even a terminator.
         char buffer[4] = {};
         EXPECT_EQ(stubs::GetString11(1, buffer, 0), kOk);
       },
       {1, 0}, ""},
      {"14 long and char", 14, Cat({L(3), S("Q")}), R,
       [] { EXPECT_EQ(stubs::PutChar14(3, 'Q'), kOk); }, {3, 'Q'}, ""},
      {"15 char out", 15, L(2), Cat({S("Z"), Z(3), R}),
       [] {
         // Three zeros after the char bring the result to offset 4. The request of procedure 14
         // ends with its char and so has no such padding.
         char c = 0;
         EXPECT_EQ(stubs::GetChar15(2, &c), kOk);
         EXPECT_EQ(c, 'Z');
       },
       {2}, ""},
      {"16 three longs", 16, Cat({L(1), L(2), L(3)}), R,
       [] { EXPECT_EQ(stubs::PutLongs16(1, 2, 3), kOk); }, {1, 2, 3}, ""},
      {"17 two longs out", 17, L(1), Cat({L(7), L(8), R}),
       [] {
         LONG a = 0, b = 0;
         EXPECT_EQ(stubs::GetTwoLongs17(1, &a, &b), kOk);
         EXPECT_EQ(a, 7);
         EXPECT_EQ(b, 8);
       },
       {1}, ""},
      {"19 two longs and string", 19, Cat({L(1), L(2), L(2), L(0), L(2), S("k"), Z(1)}), R,
       [] { EXPECT_EQ(stubs::PutLongsString19(1, 2, "k"), kOk); }, {1, 2}, "k"},
      {"21 entry record", 21, Cat({L(1), L(2)}),
       Cat({L(1), L(2), L(3), Text80("first"), L(4), L(5), Text80("second"), R}),
       [] {
         // The record takes 12 + 80 + 8 + 80 = 180 bytes: three longs, a text, two longs, a text.
         // The result follows at offset 180 without padding.
         EntryRecord entry{};
         EXPECT_EQ(stubs::GetEntry21(1, 2, &entry), kOk);
         EXPECT_EQ(entry.third, 3);
         EXPECT_STREQ(entry.first_text, "first");
         EXPECT_EQ(entry.fifth, 5);
         EXPECT_STREQ(entry.second_text, "second");
       },
       {1, 2}, ""},
      {"22 sized array", 22, Cat({L(0), L(0), L(2)}), Cat({L(2), L(10), L(20), L(7), R}),
       [] {
         // The server holds 10, 20 and 30, but the caller's size of 2 limits the reply to the
         // first two.
         LONG values[2] = {};
         LONG out = 0;
         EXPECT_EQ(stubs::GetLongArray22(0, 0, values, 2, &out), kOk);
         EXPECT_EQ(values[1], 20);
       },
       {0, 0, 2}, ""},
      {"24 force", 24, L(1), R, [] { EXPECT_EQ(stubs::RequestClose(1), kOk); }, {1}, ""},
      {"25 empty request", 25, {}, R, [] { EXPECT_EQ(stubs::StartScan(), kOk); }, {}, ""},
      {"26 empty request", 26, {}, R, [] { EXPECT_EQ(stubs::StopScan(), kOk); }, {}, ""},
      {"27 empty request, value", 27, {}, L(1), [] { EXPECT_EQ(stubs::QueryReady(), 1); }, {}, ""},
      {"28 megabytes", 28, L(500), R, [] { EXPECT_EQ(stubs::SetMinDiskSpace(500), kOk); }, {500},
       ""},
  };
}

// Makes a binding from a string such as "ncalrpc:[golden]". A failure is recorded without ending
// the test, and the caller must free the handle.
win::RPC_BINDING_HANDLE BindTo(const char* endpoint) {
  std::string text = std::string("ncalrpc:[") + endpoint + "]";
  win::RPC_BINDING_HANDLE handle = nullptr;
  EXPECT_EQ(win::RpcBindingFromStringBindingA(reinterpret_cast<win::RPC_CSTR>(text.data()),
                                              &handle),
            win::RPC_S_OK);
  return handle;
}

// A server of the same interface that records each request body and answers a preset reply.
Bytes gRecordedRequest;
unsigned gRecordedOpnum = 0;
// Like the two records above, it has no lock: the test sets it before a call and reads the records
// after the call has returned.
Bytes gReplyToSend;

// A dispatch function is not told its procedure number, so each number gets its own instance. It
// takes the request as raw bytes without decoding it, which leaves the server stubs out of the
// comparison.
template <unsigned Opnum>
void Record(void*, platform::rpc::NdrReader& in, platform::rpc::NdrWriter& out) {
  gRecordedOpnum = Opnum;
  gRecordedRequest.clear();
  while (in.Remaining() > 0) gRecordedRequest.push_back(in.ReadUint8());
  out.WriteBytes(gReplyToSend);
}

// Expands to Record<0>, Record<1> and so on, so that the entry at index n records opnum n.
template <std::size_t... I>
constexpr std::array<win::RPC_DISPATCH_FUNCTION, sizeof...(I)> RecordingTable(
    std::index_sequence<I...>) {
  return {Record<I>...};
}
const auto kRecordingTable = RecordingTable(std::make_index_sequence<kProcedureCount>());
// Carries the interface id of the real server, so the client stubs bind to it unchanged. It points
// into the table above, which must be built first and live as long as the registration.
const win::RPC_INTERFACE_DEFINITION kRecordingInterface = {kInterfaceId, win::NdrTransferSyntax,
                                                     kRecordingTable.data(), kProcedureCount};

// Tests the client half alone: real client stubs against a server that merely records and replays.
TEST(PlmStubsTest, ClientSendsEachRequestBodyAndReadsEachReplyBody) {
  ASSERT_EQ(win::RpcServerUseProtseqEpA(reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("ncalrpc")),
                                        1, reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("golden")),
                                        nullptr),
            win::RPC_S_OK);
  ASSERT_EQ(win::RpcServerRegisterIf(&kRecordingInterface, nullptr, nullptr), win::RPC_S_OK);
  ASSERT_EQ(win::RpcServerListen(1, 10, 1), win::RPC_S_OK);
  // The stubs take no handle argument and use this process-wide one, so it must be set before the
  // first call.
  PlmBindingHandle = BindTo("golden");
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    // The server answers during the call, so the reply has to be in place before it.
    gReplyToSend = shape.reply;
    shape.call();
    EXPECT_EQ(gRecordedOpnum, shape.opnum);
    EXPECT_EQ(gRecordedRequest, shape.request);
  }
  win::RpcBindingFree(&PlmBindingHandle);
  // The server is the process's: the next test of the binary listens with its own interface.
  if (win::RpcMgmtStopServerListening(nullptr) == win::RPC_S_OK) win::RpcMgmtWaitServerListen();
  win::RpcServerUnregisterIf(&kRecordingInterface, nullptr, 1);
}

// Tests the server half alone: the dispatch functions are called directly, with no binding or
// transport, and the test server as their manager.
TEST(PlmStubsTest, ServerAnswersEachRequestBodyWithItsReplyBody) {
  lvtest::CPLMTestServer server;
  server.SetAnswers(TheAnswers());
  win::RPC_IF_HANDLE definition = ServerInterface();
  ASSERT_EQ(definition->DispatchTableCount, kProcedureCount);
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    platform::rpc::NdrReader in(shape.request, {});
    platform::rpc::NdrWriter out;
    definition->DispatchTable[shape.opnum](&server, in, out);
    EXPECT_EQ(out.Bytes(), shape.reply);
    ASSERT_FALSE(server.Calls().empty());
    EXPECT_EQ(server.Calls().back().longs, shape.inputs);
    EXPECT_EQ(server.Calls().back().text, shape.text_input);
  }
}

// Joins both halves over a real local connection, then checks that no procedure number was left
// out.
TEST(PlmStubsTest, EveryProcedureWorksEndToEnd) {
  lvtest::CPLMTestServer server;
  server.SetAnswers(TheAnswers());
  ASSERT_TRUE(server.Start(kProtocolSequence, "end_to_end"));
  PlmBindingHandle = BindTo("end_to_end");
  std::vector<bool> seen(kProcedureCount);
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    shape.call();
    ASSERT_FALSE(server.Calls().empty());
    EXPECT_EQ(server.Calls().back().opnum, shape.opnum);
    EXPECT_EQ(server.Calls().back().longs, shape.inputs);
    seen[shape.opnum] = true;
  }
  // The shapes above leave out procedures that share a shape with one of them.
  LONG out = 0;
  EXPECT_EQ(stubs::PutLong07(1), kOk);
  EXPECT_EQ(stubs::GetLong09(1, &out), kOk);
  EXPECT_EQ(stubs::PutLongs12(1, 2), kOk);
  EXPECT_EQ(stubs::GetLong13(1, &out), kOk);
  EXPECT_EQ(stubs::PutLongs18(1, 2), kOk);
  EXPECT_EQ(stubs::GetLong20(1, &out), kOk);
  EXPECT_EQ(stubs::PutLongs23(1, 2), kOk);
  // The calls just above are not in the table, so their numbers are taken from the server's
  // record.
  for (const auto& call : server.Calls()) seen[call.opnum] = true;
  for (unsigned opnum = 0; opnum < kProcedureCount; ++opnum) EXPECT_TRUE(seen[opnum]) << opnum;
  win::RpcBindingFree(&PlmBindingHandle);
}

TEST(PlmStubsTest, BadRequestsAndRepliesAreRefused) {
  lvtest::CPLMTestServer server;
  ASSERT_TRUE(server.Start(kProtocolSequence, "refusals"));
  PlmBindingHandle = BindTo("refusals");
  // Turns a stub's exception into its status code, and gives RPC_S_OK when nothing was thrown.
  auto status_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (...) {
      return win::RpcExceptionCode();
    }
    return win::RPC_S_OK;
  };
  LONG out = 0;
  LONG values[1];
  EXPECT_EQ(status_of([&] { stubs::GetLong08(1, nullptr); }), win::RPC_X_NULL_REF_POINTER);
  EXPECT_EQ(status_of([&] { stubs::GetLongArray05(1, 2, values, -1, &out); }),
            win::RPC_X_BAD_STUB_DATA);
  EXPECT_EQ(status_of([&] { stubs::GetString11(1, reinterpret_cast<char*>(values), kMaxSizedElements + 1); }),
            win::RPC_X_BAD_STUB_DATA);
  // None of the three calls above reached the server: the client side refused the null output, the
  // negative count and the size one above the limit.
  EXPECT_TRUE(server.Calls().empty());
  EXPECT_EQ(stubs::QueryReady(), 1);
  win::RpcBindingFree(&PlmBindingHandle);
  // Freeing the binding clears the handle, and a stub called without one reports an invalid
  // binding.
  EXPECT_EQ(status_of([] { stubs::QueryReady(); }), win::RPC_S_INVALID_BINDING);
}

}  // namespace
}  // namespace plm
