/*
 * Checks the text side of the RPC library: string bindings composed and parsed back, bindings
 * turned into handles, UUIDs read and written, and statuses put into words. Literals go in through
 * Cstr, and strings the library hands out are mostly read and released through Take. Tables pair
 * each input with the text or status it must give. No server is needed, since handles are made and
 * freed but no call is sent over them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/rpc/rpc.h"

namespace win {
namespace {

// The RPC functions take unsigned, non-const text, so both casts are needed. Null stays null,
// which is how a compose case leaves a part out.
RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<RPC_CSTR>(const_cast<char*>(text));
}

// Copies before freeing, as the text is gone afterwards. Null reads as "(null)", so a null part
// can't pass for an empty one in a comparison.
std::string Take(RPC_CSTR* text) {
  std::string value = *text != nullptr ? reinterpret_cast<const char*>(*text) : "(null)";
  RpcStringFreeA(text);
  return value;
}

struct ComposeCase {
  // A null part is absent from the binding; expected is the whole composed text, escapes included.
  const char *object, *protseq, *address, *endpoint, *options, *expected;
};

class StringBindingTest : public testing::TestWithParam<ComposeCase> {};

TEST_P(StringBindingTest, ComposesAndParsesBack) {
  const ComposeCase& c = GetParam();
  RPC_CSTR binding = nullptr;
  ASSERT_EQ(RpcStringBindingComposeA(Cstr(c.object), Cstr(c.protseq), Cstr(c.address),
                                     Cstr(c.endpoint), Cstr(c.options), &binding),
            RPC_S_OK);
  EXPECT_EQ(reinterpret_cast<const char*>(binding), std::string(c.expected));

  // Left unset because the parse must fill all five; the ASSERT keeps Take from reading them if it
  // fails.
  RPC_CSTR object, protseq, address, endpoint, options;
  ASSERT_EQ(RpcStringBindingParseA(binding, &object, &protseq, &address, &endpoint, &options),
            RPC_S_OK);
  // An absent part goes in as null but comes back as empty text, so null is mapped to "" before
  // comparing.
  auto or_empty = [](const char* text) { return std::string(text != nullptr ? text : ""); };
  EXPECT_EQ(Take(&object), or_empty(c.object));
  EXPECT_EQ(Take(&protseq), or_empty(c.protseq));
  EXPECT_EQ(Take(&address), or_empty(c.address));
  EXPECT_EQ(Take(&endpoint), or_empty(c.endpoint));
  EXPECT_EQ(Take(&options), or_empty(c.options));
  RpcStringFreeA(&binding);
  EXPECT_EQ(binding, nullptr);
}

// Characters with a meaning in the syntax gain a backslash, which parsing removes: odd[name],x=y
// becomes odd\[name\]\,x\=y, and each backslash of a pipe name is doubled. With neither endpoint
// nor options the brackets go too, leaving "ncalrpc:".
INSTANTIATE_TEST_SUITE_P(
    Shapes, StringBindingTest,
    testing::Values(ComposeCase{nullptr, "ncalrpc", nullptr, "CPLMServer_LPCID", nullptr,
                                "ncalrpc:[CPLMServer_LPCID]"},
                    ComposeCase{nullptr, "ncacn_ip_tcp", "127.0.0.1", "4747", nullptr,
                                "ncacn_ip_tcp:127.0.0.1[4747]"},
                    ComposeCase{nullptr, "ncacn_np", nullptr, "\\pipe\\RPCdef", nullptr,
                                "ncacn_np:[\\\\pipe\\\\RPCdef]"},
                    ComposeCase{"a9505aa0-dc59-11d0-8dfb-0080c82df321", "ncalrpc", nullptr, "e",
                                "a=b", "a9505aa0-dc59-11d0-8dfb-0080c82df321@ncalrpc:[e,a=b]"},
                    ComposeCase{nullptr, "ncalrpc", nullptr, "odd[name],x=y", nullptr,
                                "ncalrpc:[odd\\[name\\]\\,x\\=y]"},
                    ComposeCase{nullptr, "ncalrpc", nullptr, nullptr, nullptr, "ncalrpc:"}),
    [](const testing::TestParamInfo<ComposeCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(StringBindingParseTest, RefusesMalformedBindings) {
  // In turn: empty, no colon, no closing bracket, text after the bracket, a second @, a second
  // closing bracket, and a final backslash with nothing to escape.
  for (const char* text : {"", "ncalrpc", "ncalrpc:[unterminated", "ncalrpc:[e]tail",
                           "a@b@ncalrpc:[e]", "ncalrpc:addr[e]]", "ncalrpc:[e\\"}) {
    RPC_CSTR protseq = nullptr;
    EXPECT_EQ(RpcStringBindingParseA(Cstr(text), nullptr, &protseq, nullptr, nullptr, nullptr),
              RPC_S_INVALID_STRING_BINDING)
        << text;
    // Even where the protocol sequence itself is readable, as in ncalrpc:[e]tail, a refusal hands
    // out no string, so the caller has nothing to free.
    EXPECT_EQ(protseq, nullptr);
  }
}

// Each refusal has its own status: 70000 is over the highest port, 65535, so the endpoint is at
// fault, while a missing colon spoils the whole binding.
TEST(BindingFromStringTest, ReportsWhatIsWrongWithTheBinding) {
  struct Case {
    const char* text;
    RPC_STATUS status;
  } cases[] = {
      {"ncalrpc:[CPLMServer_LPCID]", RPC_S_OK},
      {"ncalrpc:.[CPLMServer_LPCID]", RPC_S_OK},
      {"ncacn_np:[\\\\pipe\\\\RPCabc]", RPC_S_OK},
      {"ncacn_ip_tcp:localhost[135]", RPC_S_OK},
      {"ncalrpc:", RPC_S_OK},  // no endpoint yet: its calls fail
      {"ncacn_http:[80]", RPC_S_PROTSEQ_NOT_SUPPORTED},
      {"carrier_pigeon:[1]", RPC_S_INVALID_RPC_PROTSEQ},
      {"not-a-uuid@ncalrpc:[e]", RPC_S_INVALID_STRING_UUID},
      {"ncacn_np:[RPCabc]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncacn_ip_tcp:[port]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncacn_ip_tcp:[70000]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {"ncalrpc:elsewhere.example[e]", RPC_S_INVALID_NET_ADDR},
      {"ncalrpc[e]", RPC_S_INVALID_STRING_BINDING},
  };
  for (const Case& c : cases) {
    RPC_BINDING_HANDLE handle = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingA(Cstr(c.text), &handle), c.status) << c.text;
    // A handle comes out exactly when the status is RPC_S_OK.
    EXPECT_EQ(handle != nullptr, c.status == RPC_S_OK) << c.text;
    if (handle != nullptr) {
      EXPECT_EQ(RpcBindingFree(&handle), RPC_S_OK);
      EXPECT_EQ(handle, nullptr);
    }
  }
}

TEST(BindingFromStringTest, FreeingTwiceIsRefused) {
  RPC_BINDING_HANDLE handle = nullptr;
  ASSERT_EQ(RpcBindingFromStringBindingA(Cstr("ncalrpc:[x]"), &handle), RPC_S_OK);
  // The first free sets handle to null, so the copy is what presents the stale value to the
  // second.
  RPC_BINDING_HANDLE copy = handle;
  EXPECT_EQ(RpcBindingFree(&handle), RPC_S_OK);
  EXPECT_EQ(RpcBindingFree(&copy), RPC_S_INVALID_BINDING);
}

TEST(UuidTest, RoundTripsItsText) {
  UUID uuid;
  // Upper case is accepted on reading, but the text written back is lower case.
  ASSERT_EQ(UuidFromStringA(Cstr("A9505AA0-dc59-11d0-8dfb-0080c82df321"), &uuid), RPC_S_OK);
  EXPECT_EQ(uuid.Data1, 0xa9505aa0u);
  EXPECT_EQ(uuid.Data4[0], 0x8d);
  RPC_CSTR text = nullptr;
  ASSERT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
  EXPECT_EQ(Take(&text), "a9505aa0-dc59-11d0-8dfb-0080c82df321");
  // Empty, without hyphens, with a digit that isn't hexadecimal, and one digit short.
  for (const char* bad :
       {"", "a9505aa0dc5911d08dfb0080c82df321", "g9505aa0-dc59-11d0-8dfb-0080c82df321",
        "a9505aa0-dc59-11d0-8dfb-0080c82df32"}) {
    EXPECT_EQ(UuidFromStringA(Cstr(bad), &uuid), RPC_S_INVALID_STRING_UUID) << bad;
  }
}

// A status reads as its name and the system's message; one of no name as its number.
TEST(RpcStatusText, NamesTheStatusAndSaysWhatItMeans) {
  struct Case {
    RPC_STATUS status;
    const char* text;
  };
  // RPC_S_OK is described like any other status, and an unnamed number keeps its sign, so -1 reads
  // "error -1".
  for (const Case& c : {
           Case{RPC_S_SERVER_UNAVAILABLE,
                "RPC_S_SERVER_UNAVAILABLE, the RPC server is unavailable"},
           Case{RPC_S_CALL_FAILED, "RPC_S_CALL_FAILED, the remote procedure call failed"},
           Case{RPC_S_CALL_FAILED_DNE,
                "RPC_S_CALL_FAILED_DNE, the remote procedure call failed and did not execute"},
           Case{RPC_S_ACCESS_DENIED, "RPC_S_ACCESS_DENIED, access is denied"},
           Case{RPC_X_BAD_STUB_DATA, "RPC_X_BAD_STUB_DATA, the stub received bad data"},
           Case{RPC_S_OK, "RPC_S_OK, the operation completed successfully"},
           Case{4242, "error 4242"},
           Case{-1, "error -1"},
       }) {
    EXPECT_EQ(platform::rpc::DescribeStatus(c.status), c.text) << c.status;
  }
}

}  // namespace
}  // namespace win
