// The run-time end to end: a server and clients in one process (and, where a server must die, in
// two), over every transport, plus raw peers that send what a well-behaved client never would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/transport.h"
#include "platform/runtime_dir.h"
#include "tests/platform/rpc/rpc_contract_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace platform::rpc {
namespace {

using win::RPC_STATUS;
using Bytes = std::vector<std::uint8_t>;

// The platform clock runs as fast here as in the other tests that wait on it: the client's look at
// an idle connection comes after a platform second. Set before the clock's first use.
const bool kTimeScaled = setenv("LUMIVOX_TIME_SCALE", lvtest::TestTimeScale(), 1) == 0;

// Points into `text` without copying it, so the string must outlive the use. The temporaries
// passed here last until the end of the call they are arguments of.
win::RPC_CSTR Cstr(const std::string& text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text.c_str()));
}

// Holds its caller until `gRendezvousNeeded` calls are inside at once.
std::mutex gRendezvousMutex;
std::condition_variable gRendezvousChanged;
int gRendezvousInside = 0;
// The two Rendezvous variables are guarded by gRendezvousMutex. The count of calls inside is not
// lowered when a call leaves, so a test sets it back to 0, and sets the number it needs, before it
// makes its calls.
int gRendezvousNeeded = 2;
void Rendezvous(void*, NdrReader&, NdrWriter& out) {
  std::unique_lock lock(gRendezvousMutex);
  ++gRendezvousInside;
  gRendezvousChanged.notify_all();
  // Waiting gives up the mutex, which is what lets the next caller in to raise the count; its
  // notify then makes the earlier ones look again. With three needed, the first two sleep and the
  // third finds 3 >= 3 at once. If too few come within 30 seconds the answer is 0, so the test
  // fails instead of hanging.
  bool met = gRendezvousChanged.wait_for(lock, std::chrono::seconds(30),
                                         [] { return gRendezvousInside >= gRendezvousNeeded; });
  out.WriteLong(met ? 1 : 0);
}
void Dies(void*, NdrReader&, NdrWriter&) {
  // Ends the process on the spot, with no destructors and no reply, so the caller sees its
  // connection break in the middle of the call. Call it only on a server that runs in a child
  // process.
  _exit(3);
}

// The index is the procedure number the tests send: 0 echoes, 1 answers a sequence, 4 stops the
// server, 5 is Rendezvous and 6 is Dies. The tests write these numbers out, so a new procedure
// belongs at the end.
const win::RPC_DISPATCH_FUNCTION kTable[] = {contract::Echo,           contract::Sequence,
                                             contract::ReadsPastTheEnd, contract::RaisesAStatus,
                                             contract::StopsTheServer,  Rendezvous,
                                             Dies};
// The version, 2.1, matters to the bind_ack test, which offers 2.2 and 3.1 and expects both to be
// refused.
const win::RPC_INTERFACE_DEFINITION kTestInterface = {
    {{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, 1}},
    win::NdrTransferSyntax,
    kTable,
    sizeof kTable / sizeof kTable[0]};
// No test registers it with the server, so the server must refuse it. Its identifier also serves
// as a transfer syntax the server does not know, and scripted hosts, which accept whatever is
// offered, use it as a second interface.
const win::RPC_INTERFACE_DEFINITION kUnknownInterface = {
    {{0x99999999, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, 0}},
    win::NdrTransferSyntax,
    nullptr,
    0};

// The server is process-wide: every test leaves it as it found it (not listening, no interface,
// the usual limits), so that the tests also pass one after another in one process.
class ServerReset : public testing::EmptyTestEventListener {
  // Runs after the fixture's TearDown, whether the test passed or failed, so a test that leaves
  // early through an ASSERT is cleaned up too. The wait follows only a stop that succeeded, and
  // the interfaces go after it, when the server has finished. Putting back the default limits
  // keeps a short PDU time or a small connection limit from reaching the next test.
  void OnTestEnd(const testing::TestInfo&) override {
    if (win::RpcMgmtStopServerListening(nullptr) == win::RPC_S_OK) win::RpcMgmtWaitServerListen();
    win::RpcServerUnregisterIf(nullptr, nullptr, 1);
    SetServerLimits(ServerLimits{});
  }
};
// The variable exists for its initializer, which installs the listener before main runs. Append
// hands the listener to googletest, which deletes it.
[[maybe_unused]] const bool kServerResetInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ServerReset);
  return true;
}();

struct Transport {
  const char* protseq;
  std::string endpoint;
};

// Computed from the process id, so repeated calls in one process give the same port: a test may
// call it again and still mean the same endpoint. Process 5000 gets 20000 + 35000 % 30000 = 25000;
// the range is 20000 to 49999, and neighbouring process ids land 7 ports apart.
std::string FreeTcpPort() {
  return std::to_string(20000 + (getpid() * 7) % 30000);
}

// Opens the endpoint, registers the interface and listens, in that order, and returns the first
// status that is not RPC_S_OK. The last argument of RpcServerListen makes it return at once
// instead of blocking until the server stops. A test that wants a second protocol sequence opens
// it beforehand, because this function registers the interface and a second registration is
// refused.
RPC_STATUS StartServer(const Transport& transport) {
  RPC_STATUS status =
      win::RpcServerUseProtseqEpA(Cstr(transport.protseq), 10, Cstr(transport.endpoint), nullptr);
  if (status != win::RPC_S_OK) return status;
  status = win::RpcServerRegisterIf(&kTestInterface, nullptr, nullptr);
  if (status != win::RPC_S_OK) return status;
  return win::RpcServerListen(1, 10, 1);
}

// Contacts no server: a handle for an endpoint nobody serves is made just as well, and the failure
// shows at the first call. The caller owns the handle and frees it with RpcBindingFree. The string
// binding is needed only until the handle has been made from it.
win::RPC_BINDING_HANDLE Bind(const Transport& transport) {
  win::RPC_CSTR text = nullptr;
  EXPECT_EQ(win::RpcStringBindingComposeA(nullptr, Cstr(transport.protseq), nullptr,
                                          Cstr(transport.endpoint), nullptr, &text),
            win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = nullptr;
  EXPECT_EQ(win::RpcBindingFromStringBindingA(text, &handle), win::RPC_S_OK);
  win::RpcStringFreeA(&text);
  return handle;
}

// Client calls report failure by throwing, and this turns the exception into a value a test can
// compare. RpcExceptionCode takes no argument and reads the exception being handled, so it has to
// be called inside the catch.
RPC_STATUS StatusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return win::RpcExceptionCode();
  }
  return win::RPC_S_OK;
}

struct EchoResult {
  std::string text;
  std::int32_t number;
};

// Writes the string before the number because the procedure reads them in that order, and reads
// the reply the same way. A failed call throws, so tests that expect failure wrap this in
// StatusOf. With "abc" and 41 the result is "cba" and 42.
EchoResult CallEcho(win::RPC_BINDING_HANDLE handle, const std::string& text, std::int32_t n) {
  NdrWriter request;
  request.WriteConformantVaryingString(text.c_str());
  request.WriteLong(n);
  ReplyBody reply = ClientCall(handle, &kTestInterface, 0, request.Bytes());
  NdrReader in(reply.bytes, reply.representation);
  EchoResult result;
  result.text = in.ReadConformantVaryingString();
  result.number = in.ReadLong();
  return result;
}

// A body of one long, four bytes. As a request to procedure 1 it is the number of elements wanted,
// so LongBody(2) asks for two longs.
Bytes LongBody(std::int32_t value) {
  NdrWriter out;
  out.WriteLong(value);
  return out.Take();
}

// Runs its tests once for each protocol sequence named in the instantiation below. SetUp starts a
// fresh server each time, which works because the listener above has stopped the previous one and
// dropped its registration.
class RpcTransportTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string protseq = GetParam();
    transport_.protseq = GetParam();
    transport_.endpoint = protseq == "ncalrpc"    ? "rt_endpoint"
                          : protseq == "ncacn_np" ? "\\pipe\\rt_pipe"
                                                  : FreeTcpPort();
    ASSERT_EQ(StartServer(transport_), win::RPC_S_OK);
    handle_ = Bind(transport_);
  }
  void TearDown() override {
    // The handle is still null when SetUp failed before reaching Bind.
    if (handle_ != nullptr) win::RpcBindingFree(&handle_);
  }
  Transport transport_;
  win::RPC_BINDING_HANDLE handle_ = nullptr;
};

TEST_P(RpcTransportTest, ServesCallsOfEverySize) {
  EXPECT_EQ(win::RpcMgmtIsServerListening(handle_), win::RPC_S_OK);
  EchoResult small = CallEcho(handle_, "abc", 41);
  EXPECT_EQ(small.text, "cba");
  EXPECT_EQ(small.number, 42);

  // Both directions need many fragments.
  std::string big(50000, 'x');
  // A string of nothing but x reads the same reversed. With an 'a' at the front, the last
  // character of the reply shows that the whole text was put together in order and turned round.
  big[0] = 'a';
  EchoResult large = CallEcho(handle_, big, -2);
  EXPECT_EQ(large.text.size(), big.size());
  EXPECT_EQ(large.text.back(), 'a');
  EXPECT_EQ(large.number, -1);

  // The reply is 20000 longs, 80000 bytes, and a count before them. Checking the last element,
  // 19999 * 3 = 59997, shows that the fragments were joined up to the end.
  ReplyBody reply = ClientCall(handle_, &kTestInterface, 1, LongBody(20000));
  NdrReader in(reply.bytes, reply.representation);
  std::vector<std::int32_t> values = in.ReadConformantLongArray(20000);
  ASSERT_EQ(values.size(), 20000u);
  EXPECT_EQ(values[19999], 19999 * 3);
}

TEST_P(RpcTransportTest, FaultsBecomeTheirStatusAndKeepTheConnection) {
  struct Case {
    const char* what;
    win::RPC_IF_HANDLE interface;
    std::uint16_t opnum;
    RPC_STATUS status;
  } cases[] = {
      {"procedure number out of range", &kTestInterface, 99, win::RPC_S_PROCNUM_OUT_OF_RANGE},
      // The first number past the dispatch table's last procedure.
      {"procedure number equal to the table's size", &kTestInterface,
       static_cast<std::uint16_t>(kTestInterface.DispatchTableCount),
       win::RPC_S_PROCNUM_OUT_OF_RANGE},
      {"undecodable stub data", &kTestInterface, 2, win::RPC_X_BAD_STUB_DATA},
      {"status raised by the procedure", &kTestInterface, 3, 0x6000567f},
      {"interface not registered", &kUnknownInterface, 0, win::RPC_S_UNKNOWN_IF},
  };
  for (const Case& c : cases) {
    // An empty body suits every case here. Procedure 2 fails on it because it tries to read a long
    // that is not there; procedure 3 does not look at it; the remaining cases are refused before a
    // procedure runs. The table has seven entries, so its size, 7, is the first bad number and 99
    // lies far beyond.
    EXPECT_EQ(StatusOf([&] { ClientCall(handle_, c.interface, c.opnum, {}); }), c.status) << c.what;
    EXPECT_EQ(CallEcho(handle_, "ok", 0).text, "ko") << "after " << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, RpcTransportTest,
                         testing::Values("ncalrpc", "ncacn_np", "ncacn_ip_tcp"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(RpcClientTest, FailsWithoutAServerOrABinding) {
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "nobody_here"});
  EXPECT_EQ(win::RpcMgmtIsServerListening(handle), win::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(StatusOf([&] { CallEcho(handle, "x", 0); }), win::RPC_S_SERVER_UNAVAILABLE);
  // RpcBindingFree sets the variable it is given to null, so the old value is copied first. The
  // calls below then show that a freed handle and a null one are both refused as invalid bindings.
  win::RPC_BINDING_HANDLE freed = handle;
  win::RpcBindingFree(&handle);
  EXPECT_EQ(StatusOf([&] { CallEcho(freed, "x", 0); }), win::RPC_S_INVALID_BINDING);
  EXPECT_EQ(StatusOf([&] { CallEcho(nullptr, "x", 0); }), win::RPC_S_INVALID_BINDING);
  EXPECT_EQ(win::RpcMgmtIsServerListening(freed), win::RPC_S_INVALID_BINDING);

  win::RPC_BINDING_HANDLE no_endpoint = nullptr;
  // A string binding without an endpoint still parses. What is missing comes out at the call, with
  // a status that differs from the one for an endpoint nobody listens on.
  ASSERT_EQ(win::RpcBindingFromStringBindingA(Cstr("ncalrpc:"), &no_endpoint), win::RPC_S_OK);
  EXPECT_EQ(StatusOf([&] { CallEcho(no_endpoint, "x", 0); }), win::RPC_S_NO_ENDPOINT_FOUND);
  win::RpcBindingFree(&no_endpoint);
}

TEST(RpcClientTest, ServerProcessIsKnownOnUnixSocketsOnly) {
  Transport local{"ncalrpc", "whose"};
  Transport tcp{"ncacn_ip_tcp", FreeTcpPort()};
  // Opened before StartServer, which registers and listens: one server then answers on both
  // endpoints.
  ASSERT_EQ(win::RpcServerUseProtseqEpA(Cstr(tcp.protseq), 1, Cstr(tcp.endpoint), nullptr),
            win::RPC_S_OK);
  ASSERT_EQ(StartServer(local), win::RPC_S_OK);
  struct Case {
    Transport transport;
    RPC_STATUS status;
  } cases[] = {
      {local, win::RPC_S_OK},
      {tcp, win::RPC_S_WRONG_KIND_OF_BINDING},
      {{"ncalrpc", "nobody_serves_this"}, win::RPC_S_SERVER_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    win::RPC_BINDING_HANDLE handle = Bind(c.transport);
    win::DWORD process = 0;
    EXPECT_EQ(ServerProcessId(handle, &process), c.status) << c.transport.endpoint;
    if (c.status == win::RPC_S_OK) {
      // Server and client share this process, so the expected process id is the test's own.
      EXPECT_EQ(process, static_cast<win::DWORD>(getpid()));
    }
    win::RpcBindingFree(&handle);
  }
}

TEST(RpcClientTest, InterfaceTheServerLacksIsUnknown) {
  // The server's pipe name and the client's differ in case alone, so the calls below get through
  // only if pipe names are compared without regard to case.
  ASSERT_EQ(StartServer({"ncacn_np", "\\PIPE\\Mixed_Case"}), win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = Bind({"ncacn_np", "\\pipe\\mixed_case"});
  // A first call binds, and its context is rejected; the handle stays usable.
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kUnknownInterface, 0, {}); }),
            win::RPC_S_UNKNOWN_IF);
  EXPECT_EQ(CallEcho(handle, "np", 0).text, "pn");
  win::RpcBindingFree(&handle);
}

TEST(RpcServerTest, TcpServersListenOnLoopbackOnly) {
  Transport transport{"ncacn_ip_tcp", FreeTcpPort()};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  ifaddrs* addresses = nullptr;
  ASSERT_EQ(getifaddrs(&addresses), 0);
  int tried = 0;
  for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(transport.endpoint)));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << inet_ntoa(address.sin_addr);
    close(fd);
    ++tried;
  }
  freeifaddrs(addresses);
  // Shows that the server was listening all along. Without this check the refused connections
  // above would also be seen with no server at all. The skip comes last so that this part runs on
  // a machine that has just loopback.
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  EXPECT_EQ(win::RpcMgmtIsServerListening(handle), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
  if (tried == 0) GTEST_SKIP() << "this machine has no address beyond loopback";
}

TEST(RpcServerTest, RefusesBadRegistrations) {
  // Has to come before StartServer below, because this status is for a server that has no endpoint
  // open yet.
  EXPECT_EQ(win::RpcServerListen(1, 10, 1), win::RPC_S_NO_PROTSEQS_REGISTERED);
  EXPECT_EQ(win::RpcServerUseProtseqEpA(Cstr("ncacn_http"), 1, Cstr("80"), nullptr),
            win::RPC_S_PROTSEQ_NOT_SUPPORTED);
  EXPECT_EQ(win::RpcServerUseProtseqEpA(Cstr("ncacn_np"), 1, Cstr("nopipe"), nullptr),
            win::RPC_S_INVALID_ENDPOINT_FORMAT);
  ASSERT_EQ(StartServer({"ncalrpc", "twice"}), win::RPC_S_OK);
  // StartServer has already registered the interface and begun to listen, so both steps are
  // repeated here on purpose. The server must refuse the repeats and still be listening
  // afterwards.
  EXPECT_EQ(win::RpcServerRegisterIf(&kTestInterface, nullptr, nullptr),
            win::RPC_S_ALREADY_REGISTERED);
  EXPECT_EQ(win::RpcServerListen(1, 10, 1), win::RPC_S_ALREADY_LISTENING);
  EXPECT_EQ(win::RpcMgmtIsServerListening(nullptr), win::RPC_S_OK);
  EXPECT_EQ(win::RpcMgmtStopServerListening(reinterpret_cast<void*>(1)),
            win::RPC_S_WRONG_KIND_OF_BINDING);
}

// A socket path longer than a Unix socket address holds is still reachable, however long the
// runtime directory and the endpoint are.
TEST(RpcServerTest, ServesEndpointsWithLongNames) {
  // The directory adds 90 characters and the endpoint 150, well over the roughly one hundred bytes
  // a Unix socket address has for its path. Each of the two still fits in a single file name,
  // which may be 255 bytes long.
  std::string deep = lvtest::ScratchDir() + "/" + std::string(90, 'd');
  setenv("LUMIVOX_RUNTIME_DIR", deep.c_str(), 1);
  platform::ResetRuntimeDirectoryForTesting();
  struct BackToTheUsualDirectory {
    // A destructor, so the usual directory comes back even when an ASSERT below leaves the test
    // early. The reset goes with the setenv here as it does above, so that the changed variable is
    // looked at again.
    ~BackToTheUsualDirectory() {
      setenv("LUMIVOX_RUNTIME_DIR", (lvtest::ScratchDir() + "/run").c_str(), 1);
      platform::ResetRuntimeDirectoryForTesting();
    }
  } back;
  Transport transport{"ncalrpc", std::string(150, 'n')};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  EXPECT_EQ(CallEcho(handle, "long", 1).text, "gnol");
  win::RpcBindingFree(&handle);
}

TEST(RpcServerTest, ServesSeveralConnectionsAtOnce) {
  Transport transport{"ncalrpc", "rendezvous"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  {
    // Done before a caller exists, because an earlier test may have left the count above zero; the
    // first caller would then believe that it had company.
    std::lock_guard lock(gRendezvousMutex);
    gRendezvousInside = 0;
    gRendezvousNeeded = 3;
  }
  std::vector<std::thread> callers;
  std::vector<std::int32_t> answers(3);
  for (int i = 0; i < 3; ++i) {
    // Takes `i` by value, since the loop goes on changing it while the thread runs. The answers
    // were given their full size beforehand and each thread writes its own element, so they need
    // no lock; the joins come before they are read.
    callers.emplace_back([&, i] {
      win::RPC_BINDING_HANDLE handle = Bind(transport);
      ReplyBody reply = ClientCall(handle, &kTestInterface, 5, {});
      // The answer is 1 only when all three calls were inside the server together. A server that
      // took them one after another would leave the first waiting for its 30 seconds and then
      // answer 0.
      answers[i] = NdrReader(reply.bytes, reply.representation).ReadLong();
      win::RpcBindingFree(&handle);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answers, (std::vector<std::int32_t>{1, 1, 1}));
}

TEST(RpcServerTest, StopFromInsideACallStillAnswersIt) {
  Transport transport{"ncalrpc", "stopper"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  // Procedure 4 stops the server from inside and answers with the status of that stop, so the
  // reply has to travel after listening has ended. The wait below then returns once the server has
  // finished.
  ReplyBody reply = ClientCall(handle, &kTestInterface, 4, {});
  EXPECT_EQ(NdrReader(reply.bytes, reply.representation).ReadLong(), win::RPC_S_OK);
  EXPECT_EQ(win::RpcMgmtWaitServerListen(), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
  // A new handle, so that the question goes to the endpoint and not over a connection left from
  // the first one.
  handle = Bind(transport);
  EXPECT_EQ(win::RpcMgmtIsServerListening(handle), win::RPC_S_SERVER_UNAVAILABLE);
  win::RpcBindingFree(&handle);
}

// A peer that speaks PDUs directly.
class RawPeer {
 public:
  // Takes the path a client's connection takes but stops short of binding, so a test can misbehave
  // from the first byte. The `false` is what callers about to connect pass; the hosts below pass
  // `true` for an address they listen on.
  explicit RawPeer(const std::string& endpoint) {
    TransportAddress address;
    EXPECT_EQ(ResolveAddress(Protseq::kLocal, "", endpoint, false, &address), win::RPC_S_OK);
    EXPECT_EQ(Connect(address, &connection_), win::RPC_S_OK);
  }
  bool Send(const Bytes& bytes) { return connection_->Send(bytes); }
  // 65535 is the largest length the header's 16-bit field can hold, so this side does not refuse a
  // fragment for its size. There is no deadline: use it where the server is sure to answer or
  // close.
  ReadResult Read(Bytes* fragment) { return ReadFragment(*connection_, 65535, fragment); }
  ReadResult Read(Bytes* fragment, std::chrono::milliseconds within) {
    // The deadline is taken from the steady clock, so it runs in real time and is not shortened by
    // the scaled platform clock.
    return ReadFragment(*connection_, 65535, fragment, std::chrono::steady_clock::now() + within);
  }
  // Binds the test interface, offering to receive fragments of `max_recv` bytes.
  void Bind(std::uint16_t max_recv) {
    // Uses call id 1 and context id 0. Requests sent after it take other call ids and, unless they
    // say otherwise, go to that one context. An ASSERT failing here leaves just this method; the
    // test itself goes on.
    CommonHeader header;
    header.type = PduType::kBind;
    header.call_id = 1;
    BindPdu bind;
    bind.max_recv_frag = max_recv;
    bind.contexts.push_back({0, kTestInterface.InterfaceId, {win::NdrTransferSyntax}});
    ASSERT_TRUE(Send(EncodeBind(header, bind)));
    Bytes answer;
    ASSERT_EQ(Read(&answer), ReadResult::kPdu);
    // The third byte of the common header is the PDU type, so the answer can be checked without
    // decoding it.
    ASSERT_EQ(answer[2], static_cast<std::uint8_t>(PduType::kBindAck));
  }

 private:
  std::unique_ptr<Connection> connection_;
};

// Peers that connect and fall silent, before a PDU or in the middle of one, are closed once the
// server has waited its PDU time for them; a peer that keeps talking is not.
TEST(RpcServerTest, ClosesConnectionsThatSendNoWholePdu) {
  ASSERT_TRUE(kTimeScaled);
  // First the time the server waits for a whole PDU, then the number of connections it keeps. Set
  // before the server starts, so it holds from the first connection on.
  SetServerLimits({std::chrono::milliseconds(200), 256});
  Transport transport{"ncalrpc", "impatient"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  RawPeer silent(transport.endpoint);
  RawPeer half_header(transport.endpoint);
  // Eight of the common header's sixteen bytes: the server cannot yet know how long the PDU is,
  // and it still has to give up.
  ASSERT_TRUE(half_header.Send({5, 0, 11, 3, 0x10, 0, 0, 0}));
  RawPeer half_pdu(transport.endpoint);
  half_pdu.Bind(kDefaultFragmentSize);
  CommonHeader header;
  header.call_id = 2;
  RequestPdu request;
  Bytes body = LongBody(1);
  // The four-byte body fits into one fragment, so element 0 is the whole request. Taking off its
  // last byte leaves a header that promises one byte more than arrives, and the server waits for
  // that byte in the middle of a PDU.
  Bytes fragment = FragmentRequest(header, request, body, kDefaultFragmentSize)[0];
  fragment.pop_back();
  ASSERT_TRUE(half_pdu.Send(fragment));
  // Without the limit these reads would wait for good: each is given far longer than the limit.
  for (RawPeer* peer : {&silent, &half_header, &half_pdu}) {
    Bytes answer;
    EXPECT_EQ(peer->Read(&answer, std::chrono::seconds(20)), ReadResult::kClosed);
  }

  // Calls far apart on one binding keep working: the client notices the closed connection.
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  EXPECT_EQ(CallEcho(handle, "one", 1).number, 2);
  // The server closes the connection after its PDU time: by the time it has closed a peer that
  // fell silent later, it has closed that one too.
  RawPeer later(transport.endpoint);
  later.Bind(kDefaultFragmentSize);
  Bytes answer;
  EXPECT_EQ(later.Read(&answer, std::chrono::seconds(20)), ReadResult::kClosed);
  // Then long enough on the platform clock for the client to look at the idle connection first.
  win::Sleep(1500);
  EXPECT_EQ(CallEcho(handle, "two", 2).number, 3);
  win::RpcBindingFree(&handle);
}

// Idle peers filling every connection of a protocol sequence do not keep a new client out: the
// longest-idle one makes room.
TEST(RpcServerTest, NewClientClosesTheLongestIdleConnectionWhenFull) {
  // A limit of three connections, and a PDU time of 60 seconds that is longer than the 20 seconds
  // the read below allows. A connection seen to close in that time was closed to make room and not
  // for its silence.
  SetServerLimits({std::chrono::seconds(60), 3});
  Transport transport{"ncalrpc", "crowded"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawPeer>(transport.endpoint));
    idle.back()->Bind(kDefaultFragmentSize);  // the server has taken it
  }
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  EXPECT_EQ(CallEcho(handle, "in", 1).text, "ni");
  Bytes answer;
  // Peers bind one after another, so the first has been idle the longest and is the one to go.
  EXPECT_EQ(idle[0]->Read(&answer, std::chrono::seconds(20)), ReadResult::kClosed);
  win::RpcBindingFree(&handle);
}

// The limit holds per protocol sequence: TCP connections busy in calls (which are never closed to
// make room) leave the Unix-socket endpoint open to its owner.
TEST(RpcServerTest, ConnectionLimitHoldsPerProtocolSequence) {
  // Two connections per protocol sequence. The two TCP calls fill their share; if the limit
  // counted all connections together, the local one would be the third and would find no room.
  SetServerLimits({std::chrono::seconds(60), 2});
  Transport local{"ncalrpc", "per_protseq"};
  Transport tcp{"ncacn_ip_tcp", FreeTcpPort()};
  ASSERT_EQ(win::RpcServerUseProtseqEpA(Cstr(tcp.protseq), 1, Cstr(tcp.endpoint), nullptr),
            win::RPC_S_OK);
  ASSERT_EQ(StartServer(local), win::RPC_S_OK);
  {
    std::lock_guard lock(gRendezvousMutex);
    gRendezvousInside = 0;
    gRendezvousNeeded = 3;
  }
  // Starts at -1 to keep three outcomes apart: -1 for a call that failed, 0 for one that waited in
  // vain for the others, 1 for one that met them.
  std::vector<std::int32_t> answers(3, -1);
  auto meet = [&](const Transport& transport, int slot) {
    win::RPC_BINDING_HANDLE handle = Bind(transport);
    // StatusOf matters here beyond the comparison: an exception that left a thread's function
    // would end the whole test process.
    RPC_STATUS status = StatusOf([&] {
      ReplyBody reply = ClientCall(handle, &kTestInterface, 5, {});
      answers[slot] = NdrReader(reply.bytes, reply.representation).ReadLong();
    });
    EXPECT_EQ(status, win::RPC_S_OK) << transport.protseq;
    win::RpcBindingFree(&handle);
  };
  std::vector<std::thread> callers;
  callers.emplace_back(meet, tcp, 0);
  callers.emplace_back(meet, tcp, 1);
  {
    std::unique_lock lock(gRendezvousMutex);
    // Waits until both TCP calls are inside their procedure and thus hold their connections. If
    // the local call went first, it could be served before TCP was full and the limit would not be
    // tested. The local call is then the third that releases all of them.
    gRendezvousChanged.wait_for(lock, std::chrono::seconds(20),
                                [] { return gRendezvousInside == 2; });
  }
  meet(local, 2);
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answers, (std::vector<std::int32_t>{1, 1, 1}));
}

TEST(RpcServerTest, MalformedOrOversizedPdusCloseOnlyTheirConnection) {
  Transport transport{"ncalrpc", "robust"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  win::RPC_BINDING_HANDLE handle = Bind(transport);
  EXPECT_EQ(CallEcho(handle, "a", 1).number, 2);

  CommonHeader header;
  RequestPdu request;
  // Sent three times as one request. Two copies come to the maximum plus 16 bytes, so the limit is
  // crossed by the end of the second, and the third is there to spare.
  Bytes oversized_body(kMaxReassembledBody / 2 + 8);
  struct Case {
    const char* what;
    std::function<void(RawPeer&)> misbehave;
  } cases[] = {
      {"not a DCE/RPC header", [](RawPeer& peer) { peer.Send(Bytes(16, 0xEE)); }},
      {"fragment longer than accepted",
       [](RawPeer& peer) {
         // Just the header goes out. The server has to refuse the length it announces without
         // waiting for the bytes that would follow.
         peer.Send({5, 0, 0, 3, 0x10, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0});
       }},
      {"request before bind", [&](RawPeer& peer) { peer.Send(EncodeRequest(header, request)); }},
      {"bind that contradicts its length",
       [](RawPeer& peer) {
         Bytes bind = {5, 0, 11,   3,    0x10, 0,    0, 0, 28, 0, 0, 0, 1, 0,
                       0, 0, 0xB8, 0x10, 0xB8, 0x10, 0, 0, 0,  0, 5, 0, 0, 0};
         peer.Send(bind);
       }},
      {"reassembled request larger than accepted",
       [&](RawPeer& peer) {
         peer.Bind(kDefaultFragmentSize);
         CommonHeader first;
         first.call_id = 2;
         for (int i = 0; i < 3; ++i) {
           for (auto& fragment :
                FragmentRequest(first, request, oversized_body, kDefaultFragmentSize)) {
             // FragmentRequest marks the ends of each copy. With the last-fragment flag cleared
             // the server keeps collecting, and with the first-fragment flag cleared on the later
             // copies they continue the same request instead of starting another.
             fragment[3] &= static_cast<std::uint8_t>(~kPfcLastFrag);
             if (i > 0) fragment[3] &= static_cast<std::uint8_t>(~kPfcFirstFrag);
             // A failed send means that the server has closed the connection already, which is the
             // expected end, so it is not reported here; the read in the loop below does the
             // checking.
             if (!peer.Send(fragment)) return;
           }
         }
       }},
  };
  for (Case& c : cases) {
    RawPeer peer(transport.endpoint);
    c.misbehave(peer);
    Bytes answer;
    EXPECT_EQ(peer.Read(&answer), ReadResult::kClosed) << c.what;
    // `handle` was connected before the misbehaving peer came. That its call still works shows
    // that one bad connection does not disturb the others.
    EXPECT_EQ(CallEcho(handle, "b", 2).number, 3) << "after " << c.what;
  }
  win::RpcBindingFree(&handle);
}

// Contexts the server cannot serve are rejected one by one in the bind_ack; the association stands
// and serves the contexts it accepted, and a request on a rejected context is a fault.
TEST(RpcServerTest, ContextsItCannotServeAreRejectedInTheBindAck) {
  Transport transport{"ncalrpc", "rejections"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  win::RPC_SYNTAX_IDENTIFIER newer_minor = kTestInterface.InterfaceId;
  // The server has 2.1. A client that asks for 2.2 may need what the server lacks, and 3.1 is
  // another major version, so both are refused just as an unknown interface is.
  ++newer_minor.SyntaxVersion.MinorVersion;
  win::RPC_SYNTAX_IDENTIFIER other_major = kTestInterface.InterfaceId;
  ++other_major.SyntaxVersion.MajorVersion;
  struct Offer {
    win::RPC_SYNTAX_IDENTIFIER abstract_syntax;
    win::RPC_SYNTAX_IDENTIFIER transfer_syntax;
    std::uint16_t result;
    std::uint16_t reason;
  } offers[] = {
      {kUnknownInterface.InterfaceId, win::NdrTransferSyntax, kContextProviderRejection,
       kReasonAbstractSyntaxNotSupported},
      {newer_minor, win::NdrTransferSyntax, kContextProviderRejection,
       kReasonAbstractSyntaxNotSupported},
      {other_major, win::NdrTransferSyntax, kContextProviderRejection,
       kReasonAbstractSyntaxNotSupported},
      {kTestInterface.InterfaceId, kUnknownInterface.InterfaceId, kContextProviderRejection,
       kReasonTransferSyntaxesNotSupported},
      {kTestInterface.InterfaceId, win::NdrTransferSyntax, kContextAccepted, kReasonNotSpecified},
  };
  // Offered alone, and all at once.
  for (std::size_t only = 0; only <= std::size(offers); ++only) {
    // A new connection for each round, because a bind settles the contexts of its association.
    // With five offers there are six rounds: 0 to 4 offer one context each, and 5 offers all of
    // them in one bind.
    RawPeer peer(transport.endpoint);
    CommonHeader header;
    header.type = PduType::kBind;
    header.call_id = 1;
    BindPdu bind;
    for (std::size_t i = 0; i < std::size(offers); ++i) {
      if (only == std::size(offers) || i == only) {
        // The context id is the offer's index in the table, not its place in the bind. That lets
        // the checks below find the expected outcome from the id alone, in a round of one as in
        // the round of all.
        bind.contexts.push_back({static_cast<std::uint16_t>(i),
                                 offers[i].abstract_syntax,
                                 {offers[i].transfer_syntax}});
      }
    }
    ASSERT_TRUE(peer.Send(EncodeBind(header, bind)));
    Bytes answer;
    ASSERT_EQ(peer.Read(&answer), ReadResult::kPdu);
    BindAckPdu ack;
    ASSERT_TRUE(DecodeBindAck(answer, &header, &ack)) << "offer " << only;
    EXPECT_EQ(header.type, PduType::kBindAck);
    // The bind_ack names the endpoint the client came to, which for this protocol sequence is the
    // plain endpoint name.
    EXPECT_EQ(ack.secondary_address, "rejections");
    ASSERT_EQ(ack.results.size(), bind.contexts.size());
    for (std::size_t i = 0; i < bind.contexts.size(); ++i) {
      // Results carry no id of their own and answer the contexts by position. When offer 3 is sent
      // alone, its result is number 0, while its context id still leads to offers[3].
      const Offer& offer = offers[bind.contexts[i].context_id];
      EXPECT_EQ(ack.results[i].result, offer.result) << "context " << bind.contexts[i].context_id;
      EXPECT_EQ(ack.results[i].reason, offer.reason) << "context " << bind.contexts[i].context_id;
    }

    // Every context is called: the accepted one answers, the others are faults that did not
    // execute.
    for (const ContextElement& context : bind.contexts) {
      CommonHeader call;
      // Gives 10 to 14, apart from the bind's call id 1, so the check on the reply shows that it
      // belongs to this call.
      call.call_id = 10 + context.context_id;
      RequestPdu request;
      request.context_id = context.context_id;
      // A sound request for a sequence of two longs, so that a fault can come from the rejected
      // context and not from the procedure number or the body.
      request.opnum = 1;
      Bytes body = LongBody(2);
      for (const auto& fragment : FragmentRequest(call, request, body, kDefaultFragmentSize)) {
        ASSERT_TRUE(peer.Send(fragment));
      }
      ASSERT_EQ(peer.Read(&answer), ReadResult::kPdu);
      CommonHeader reply;
      ASSERT_TRUE(DecodeCommonHeader(answer, &reply));
      EXPECT_EQ(reply.call_id, call.call_id);
      if (offers[context.context_id].result == kContextAccepted) {
        EXPECT_EQ(reply.type, PduType::kResponse);
        continue;
      }
      FaultPdu fault;
      ASSERT_TRUE(DecodeFault(answer, &reply, &fault)) << "context " << context.context_id;
      EXPECT_EQ(fault.status, kNcaUnknownInterface);
      // The flag tells the client that the procedure did not run, so that the call can be made
      // again without its effects happening twice.
      EXPECT_NE(reply.flags & kPfcDidNotExecute, 0);
    }
  }
}

TEST(RpcServerTest, ReplyFragmentsKeepToTheClientsReceiveSize) {
  Transport transport{"ncalrpc", "small_fragments"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  RawPeer peer(transport.endpoint);
  // Announces the smallest size every peer must be able to receive. It binds the server's replies;
  // the request below is still cut to the default size.
  peer.Bind(kMustReceiveFragmentSize);
  CommonHeader header;
  header.call_id = 2;
  RequestPdu request;
  request.opnum = 1;
  Bytes body = LongBody(3000);
  for (const auto& fragment : FragmentRequest(header, request, body, kDefaultFragmentSize)) {
    ASSERT_TRUE(peer.Send(fragment));
  }
  std::size_t stub_bytes = 0;
  for (bool last = false; !last;) {
    Bytes fragment;
    ASSERT_EQ(peer.Read(&fragment), ReadResult::kPdu);
    EXPECT_LE(fragment.size(), kMustReceiveFragmentSize);
    CommonHeader answer;
    ResponsePdu response;
    ASSERT_TRUE(DecodeResponse(fragment, &answer, &response));
    EXPECT_EQ(answer.call_id, 2u);
    stub_bytes += response.stub.size();
    // The last-fragment flag is what ends the loop. A connection closed too early makes the ASSERT
    // on the read leave the test, so the loop cannot go on without data.
    last = (answer.flags & kPfcLastFrag) != 0;
  }
  // Four bytes of element count and 3000 longs of four bytes, 12004 in all. The headers are not
  // part of the stub data, so the sum does not depend on how many fragments the reply took.
  EXPECT_EQ(stub_bytes, 4u + 3000 * 4);
}

// A server that answers in big-endian EBCDIC, as a mainframe's run-time would.
TEST(RpcClientTest, ConvertsAReplyInAnotherRepresentation) {
  TransportAddress address;
  ASSERT_EQ(ResolveAddress(Protseq::kLocal, "", "ebcdic_host", true, &address), win::RPC_S_OK);
  std::unique_ptr<Listener> listener;
  // Listening starts before the thread does, so the client below cannot come too early: its
  // connection waits until the thread accepts it.
  ASSERT_EQ(Listen(address, &listener), win::RPC_S_OK);
  std::thread host([&] {
    std::unique_ptr<Connection> connection = listener->Accept();
    ASSERT_NE(connection, nullptr);
    Bytes fragment;
    ASSERT_EQ(ReadFragment(*connection, 65535, &fragment), ReadResult::kPdu);
    CommonHeader header;
    BindPdu bind;
    ASSERT_TRUE(DecodeBind(fragment, &header, &bind));
    // The bind's header is used again for the answer with its type changed, which carries the
    // bind's call id over.
    header.type = PduType::kBindAck;
    BindAckPdu ack;
    ack.results.push_back({kContextAccepted, kReasonNotSpecified, win::NdrTransferSyntax});
    ASSERT_TRUE(connection->Send(EncodeBindAck(header, ack)));
    ASSERT_EQ(ReadFragment(*connection, 65535, &fragment), ReadResult::kPdu);
    ASSERT_TRUE(DecodeCommonHeader(fragment, &header));
    // The reply is built by hand in big-endian order, so the call id goes out with its highest
    // byte first: 2 becomes 0, 0, 0, 2.
    std::uint8_t id[4] = {static_cast<std::uint8_t>(header.call_id >> 24),
                          static_cast<std::uint8_t>(header.call_id >> 16),
                          static_cast<std::uint8_t>(header.call_id >> 8),
                          static_cast<std::uint8_t>(header.call_id)};
    // Body: long 0x01020304, then "Hi" as a conformant varying string in code page 037.
    Bytes response = {5,     0, 2, 3, 0x01, 0, 0, 0, 0, 43, 0,    0,    id[0], id[1], id[2],
                      id[3], 0, 0, 0, 19,   0, 0, 0, 0, 1,  2,    3,    4,     0,     0,
                      0,     3, 0, 0, 0,    0, 0, 0, 0, 3,  0xC8, 0x89, 0x00};
    ASSERT_TRUE(connection->Send(response));
  });
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "ebcdic_host"});
  ReplyBody reply;
  // StatusOf catches a failed call so that the join below is reached. Leaving with the thread
  // still joinable would end the process. The status is judged after the join for the same reason.
  RPC_STATUS status = StatusOf([&] { reply = ClientCall(handle, &kTestInterface, 0, {}); });
  host.join();
  ASSERT_EQ(status, win::RPC_S_OK);
  EXPECT_TRUE(reply.representation.big_endian);
  EXPECT_TRUE(reply.representation.ebcdic);
  // The body arrives in the sender's representation, and the reader converts it as it reads, which
  // it can do only because it is given that representation with the bytes.
  NdrReader in(reply.bytes, reply.representation);
  EXPECT_EQ(in.ReadLong(), 0x01020304);
  EXPECT_EQ(in.ReadConformantVaryingString(), "Hi");
  win::RpcBindingFree(&handle);
}

// A one-connection server that acknowledges the bind (unless told to stay silent), reads one
// request and sends what `answer` makes of its header (nothing when it returns nothing), then
// holds the connection until the client leaves.
class ScriptedHost {
 public:
  ScriptedHost(const std::string& endpoint, bool answer_bind,
               std::function<Bytes(const CommonHeader& request)> answer) {
    TransportAddress address;
    EXPECT_EQ(ResolveAddress(Protseq::kLocal, "", endpoint, true, &address), win::RPC_S_OK);
    EXPECT_EQ(Listen(address, &listener_), win::RPC_S_OK);
    // The listener is ready before the thread starts, so a client may connect as soon as the
    // constructor returns. `answer` is captured by value because the thread outlives the
    // constructor's argument.
    thread_ = std::thread([this, answer_bind, answer] {
      std::unique_ptr<Connection> connection = listener_->Accept();
      if (connection == nullptr) return;
      Bytes fragment;
      CommonHeader header;
      BindPdu bind;
      if (ReadFragment(*connection, 65535, &fragment) != ReadResult::kPdu ||
          !DecodeBind(fragment, &header, &bind)) {
        // The thread leaves quietly when the client does something else; the status the client
        // gets is what the test checks.
        return;
      }
      if (answer_bind) {
        header.type = PduType::kBindAck;
        BindAckPdu ack;
        ack.results.push_back({kContextAccepted, kReasonNotSpecified, win::NdrTransferSyntax});
        connection->Send(EncodeBindAck(header, ack));
        if (ReadFragment(*connection, 65535, &fragment) == ReadResult::kPdu &&
            DecodeCommonHeader(fragment, &header)) {
          Bytes reply = answer(header);
          if (!reply.empty()) connection->Send(reply);
        }
      }
      // Reading until the client leaves keeps the connection open. Without it the connection would
      // close as the thread ends, and a test of silence would see a lost connection instead of a
      // time-out.
      while (ReadFragment(*connection, 65535, &fragment) == ReadResult::kPdu) {
      }
    });
  }
  // The thread ends when the client's connection does, so the binding must be freed before the
  // host goes out of scope; otherwise this join waits for a client that is still there.
  ~ScriptedHost() { thread_.join(); }

 private:
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Takes the request's header by value and changes its type and call id, so whatever else the
// header holds is passed on. The call id is a parameter of its own so that a test can answer with
// a wrong one.
Bytes ResponseTo(CommonHeader header, std::uint32_t call_id) {
  header.type = PduType::kResponse;
  header.call_id = call_id;
  ResponsePdu response;
  Bytes body = LongBody(7);
  response.stub = body;
  return EncodeResponse(header, response);
}

Bytes FaultTo(CommonHeader header, std::uint32_t call_id) {
  header.type = PduType::kFault;
  header.call_id = call_id;
  FaultPdu fault;
  // The client reports this fault status as RPC_S_PROCNUM_OUT_OF_RANGE, which is how the test
  // below tells a fault it accepted from a protocol error.
  fault.status = kNcaOpRangeError;
  return EncodeFault(header, fault);
}

// A connection carries one call at a time, so what answers the request ends the call whatever
// call id it carries (Wine's rpcrt4 answers every call with id 1); an answer of the wrong kind is a
// protocol error.
TEST(RpcClientTest, TakesTheAnswerThatFollowsItsRequest) {
  struct Case {
    const char* what;
    std::function<Bytes(const CommonHeader&)> answer;
    RPC_STATUS status;
  } cases[] = {
      {"response to this call", [](const CommonHeader& h) { return ResponseTo(h, h.call_id); },
       win::RPC_S_OK},
      {"response numbered 1", [](const CommonHeader& h) { return ResponseTo(h, 1); },
       win::RPC_S_OK},
      {"response numbered otherwise",
       [](const CommonHeader& h) { return ResponseTo(h, h.call_id + 1); }, win::RPC_S_OK},
      {"fault of this call", [](const CommonHeader& h) { return FaultTo(h, h.call_id); },
       win::RPC_S_PROCNUM_OUT_OF_RANGE},
      {"fault numbered otherwise", [](const CommonHeader& h) { return FaultTo(h, h.call_id - 1); },
       win::RPC_S_PROCNUM_OUT_OF_RANGE},
      {"bind_ack in place of the response",
       [](CommonHeader h) {
         h.type = PduType::kBindAck;
         BindAckPdu ack;
         ack.results.push_back({kContextAccepted, kReasonNotSpecified, win::NdrTransferSyntax});
         return EncodeBindAck(h, ack);
       },
       win::RPC_S_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    // A new host for each case on the same endpoint name. That works because the previous host's
    // thread has been joined and its listener destroyed by the end of each round.
    ScriptedHost host("scripted_ids", true, c.answer);
    win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "scripted_ids"});
    EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 0, {}); }), c.status) << c.what;
    win::RpcBindingFree(&handle);
  }
}

// A server that takes its connections one after another, each with the script of its own, and
// closes each when its script ends. It stops waiting for connections when it goes, so that a
// client that never comes back does not hold the test.
class SequentialHost {
 public:
  using Script = std::function<void(Connection&)>;
  SequentialHost(const std::string& endpoint, std::vector<Script> scripts) {
    TransportAddress address;
    EXPECT_EQ(ResolveAddress(Protseq::kLocal, "", endpoint, true, &address), win::RPC_S_OK);
    EXPECT_EQ(Listen(address, &listener_), win::RPC_S_OK);
    thread_ = std::thread([this, scripts = std::move(scripts)] {
      for (const Script& script : scripts) {
        // The result is the index of the listener that has a client, 0 for the single one here.
        // Another result, such as after a wake, ends the thread with its remaining scripts not
        // run.
        if (WaitForConnection({listener_.get()}, stop_.ReadDescriptor()) != 0) return;
        std::unique_ptr<Connection> connection = listener_->Accept();
        if (connection == nullptr) return;
        // The connection is destroyed at the end of each round, so a script closes it simply by
        // returning. Several tests below use that to break off a call.
        script(*connection);
      }
    });
  }
  ~SequentialHost() {
    // Must come before the join, or the join would wait for ever on a client that does not return.
    // It ends the wait for a connection but not a script that is already running; that one ends
    // when its reads do.
    stop_.Wake();
    thread_.join();
  }

 private:
  std::unique_ptr<Listener> listener_;
  WakePipe stop_;
  std::thread thread_;
};

// Reads a bind or alter_context and notes what it asked for; false when none came.
bool ReadBind(Connection& connection, CommonHeader* header, BindPdu* bind) {
  // `header` and `bind` are to be used only when this returns true. The header's type tells a bind
  // from an alter_context, both of which are accepted here.
  Bytes fragment;
  return ReadFragment(connection, 65535, &fragment) == ReadResult::kPdu &&
         DecodeBind(fragment, header, bind);
}

void AcceptBind(Connection& connection, CommonHeader header, std::uint32_t group) {
  // Answers in kind: a bind gets a bind_ack, and otherwise the answer is an alter_context
  // response. It holds one result, so it suits a client that offers one context.
  header.type = header.type == PduType::kBind ? PduType::kBindAck : PduType::kAlterContextResponse;
  BindAckPdu ack;
  ack.assoc_group_id = group;
  ack.results.push_back({kContextAccepted, kReasonNotSpecified, win::NdrTransferSyntax});
  connection.Send(EncodeBindAck(header, ack));
}

void AnswerRequest(Connection& connection) {
  Bytes fragment;
  CommonHeader header;
  if (ReadFragment(connection, 65535, &fragment) == ReadResult::kPdu &&
      DecodeCommonHeader(fragment, &header)) {
    connection.Send(ResponseTo(header, header.call_id));
  }
}

// Once its only connection is lost, the association and its group are gone: the next bind asks
// for a new group rather than to join the one the server gave the lost association.
TEST(RpcClientTest, ANewConnectionAsksForANewAssociationGroup) {
  // Declared before the host so that it is destroyed after it: the host's thread writes here and
  // is joined in the host's destructor.
  std::vector<std::uint32_t> asked;
  SequentialHost host("regrouped", {[&](Connection& connection) {
                                      CommonHeader header;
                                      BindPdu bind;
                                      if (!ReadBind(connection, &header, &bind)) return;
                                      asked.push_back(bind.assoc_group_id);
                                      AcceptBind(connection, header, 0x4242);
                                      Bytes request;  // taken, never answered
                                      // The request is read so that the client's call is truly
                                      // under way. The script then returns and closes the
                                      // connection, and the call fails as RPC_S_CALL_FAILED.
                                      ReadFragment(connection, 65535, &request);
                                    },
                                    [&](Connection& connection) {
                                      CommonHeader header;
                                      BindPdu bind;
                                      if (!ReadBind(connection, &header, &bind)) return;
                                      asked.push_back(bind.assoc_group_id);
                                      AcceptBind(connection, header, 0x4343);
                                      AnswerRequest(connection);
                                    }});
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "regrouped"});
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 0, {}); }), win::RPC_S_CALL_FAILED);
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 0, {}); }), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
  // An id of 0 asks for a new group. Had the client tried to join its lost association again, the
  // second entry would be 0x4242.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 0}));
}

// A server that closes the connection on an alter_context (Wine's rpcrt4 knows none) gets the
// second interface bound on a connection of its own, and the call goes through.
TEST(RpcClientTest, AnAlterContextRefusedByClosingBindsOnANewConnection) {
  std::vector<PduType> second_connection;
  SequentialHost host("no_alter", {[&](Connection& connection) {
                                     CommonHeader header;
                                     BindPdu bind;
                                     if (!ReadBind(connection, &header, &bind)) return;
                                     AcceptBind(connection, header, 0x4242);
                                     AnswerRequest(connection);
                                     // Takes the alter_context for the second interface and
                                     // returns without answering it, which closes the connection.
                                     ReadBind(connection, &header, &bind);
                                   },
                                   [&](Connection& connection) {
                                     CommonHeader header;
                                     BindPdu bind;
                                     if (!ReadBind(connection, &header, &bind)) return;
                                     // The type is noted because it is the point of the test: a
                                     // new connection has no association to alter, so the client
                                     // has to begin with a plain bind.
                                     second_connection.push_back(header.type);
                                     AcceptBind(connection, header, 0x4343);
                                     AnswerRequest(connection);
                                   }});
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "no_alter"});
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 0, {}); }), win::RPC_S_OK);
  // This interface is unknown just to the real server. The scripted host accepts what it is
  // offered, so the call succeeds, and it needs a new context because the first call bound the
  // other interface.
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kUnknownInterface, 0, {}); }), win::RPC_S_OK);
  win::RpcBindingFree(&handle);
  EXPECT_EQ(second_connection, std::vector<PduType>{PduType::kBind});
}

// With a call time-out, a server that takes a call and never answers fails it as a lost call, at
// the bind as at the request; a server that answers within the time is not cut.
TEST(RpcClientTest, CallTimeOutFailsACallTheServerNeverAnswers) {
  struct Case {
    const char* what;
    bool answer_bind;
    // Null in the case whose bind is not answered: the host returns to plain reading before it
    // would call it, and calling an empty std::function throws.
    std::function<Bytes(const CommonHeader&)> answer;
    RPC_STATUS status;
  } cases[] = {
      {"bind never answered", false, nullptr, win::RPC_S_CALL_FAILED},
      {"request never answered", true, [](const CommonHeader&) { return Bytes(); },
       win::RPC_S_CALL_FAILED},
      {"request answered half", true,
       [](const CommonHeader& h) {
         Bytes reply = ResponseTo(h, h.call_id);
         // The header still gives the full length, so the client knows that three bytes are
         // missing and goes on waiting. The time-out has to cover a reply that has begun as well
         // as one that has not.
         reply.resize(reply.size() - 3);
         return reply;
       },
       win::RPC_S_CALL_FAILED},
      {"request answered late but in time", true,
       [](const CommonHeader& h) {
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return ResponseTo(h, h.call_id);
       },
       win::RPC_S_OK},
  };
  for (const Case& c : cases) {
    ScriptedHost host("scripted_silence", c.answer_bind, c.answer);
    win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "scripted_silence"});
    // Cases meant to run out get 300 milliseconds, which keeps the test short. The late answer
    // takes 100 and is given 20000, so that a slow machine does not turn it into a failure.
    ASSERT_EQ(win::RpcBindingSetOption(handle, win::RPC_C_OPT_CALL_TIMEOUT,
                                       c.status == win::RPC_S_OK ? 20000 : 300),
              win::RPC_S_OK);
    EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 0, {}); }), c.status) << c.what;
    win::RpcBindingFree(&handle);  // closes the connection, which ends the host
  }
  win::RPC_BINDING_HANDLE freed = nullptr;
  EXPECT_EQ(win::RpcBindingSetOption(freed, win::RPC_C_OPT_CALL_TIMEOUT, 1),
            win::RPC_S_INVALID_BINDING);
}

// The server runs in a child process whose procedure 6 ends it in the middle of the call.
TEST(RpcClientTest, ServerThatDiesInACallFailsTheCall) {
  // The child reports through this pipe when its server is up; without it the first call could
  // come before the endpoint exists.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The server is started after the fork, inside the child, because a fork copies just the calling
  // thread and a server's threads would be missing there.
  lvtest::ChildProcess child = lvtest::ChildProcess::Fork([&] {
    close(ready[0]);
    char status = StartServer({"ncalrpc", "mortal"}) == win::RPC_S_OK ? 1 : 0;
    if (write(ready[1], &status, 1) != 1) return 1;
    // Keeps the child alive to serve. Nothing stops this server, so the child normally ends inside
    // procedure 6.
    win::RpcMgmtWaitServerListen();
    return 0;
  });
  // The parent gives up its writing end so that a child that dies early shows as an end of file,
  // which makes the read below return 0 instead of blocking.
  close(ready[1]);
  char started = 0;
  ASSERT_EQ(read(ready[0], &started, 1), 1);
  close(ready[0]);
  ASSERT_EQ(started, 1);
  win::RPC_BINDING_HANDLE handle = Bind({"ncalrpc", "mortal"});
  EXPECT_EQ(CallEcho(handle, "up", 0).text, "pu");
  // The two failures differ on purpose: a server lost during a call is a failed call, whereas the
  // later call, made after the child has been waited for, finds no server at all.
  EXPECT_EQ(StatusOf([&] { ClientCall(handle, &kTestInterface, 6, {}); }), win::RPC_S_CALL_FAILED);
  child.Wait();
  EXPECT_EQ(StatusOf([&] { CallEcho(handle, "x", 0); }), win::RPC_S_SERVER_UNAVAILABLE);
  win::RpcBindingFree(&handle);
}

// Only the server's own user may talk to a Unix-socket endpoint, even when the file system lets
// others reach the socket.
TEST(RpcServerTest, RefusesPeersOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Transport transport{"ncalrpc", "private"};
  ASSERT_EQ(StartServer(transport), win::RPC_S_OK);
  TransportAddress address;
  ASSERT_EQ(ResolveAddress(Protseq::kLocal, "", transport.endpoint, false, &address),
            win::RPC_S_OK);
  // Open the way to the socket for everyone, directory by directory up to this test's scratch
  // directory (which lies in a directory everyone may enter).
  const std::string& scratch = lvtest::ScratchDir();
  // Guards the loop below, which changes permissions on each parent up to the scratch directory: a
  // path outside it would have the wrong directories opened.
  ASSERT_EQ(address.socket_path.rfind(scratch + "/", 0), 0u);
  for (std::string path = address.socket_path; path.size() >= scratch.size();
       path = path.substr(0, path.rfind('/'))) {
    // Connecting to a Unix socket needs write permission on it, hence 0777, while passing through
    // a directory needs no more than 0755. For a scratch directory /s and a socket /s/run/x the
    // loop visits /s/run/x, /s/run and /s, then stops at the shorter empty path.
    chmod(path.c_str(), path == address.socket_path ? 0777 : 0755);
  }
  lvtest::ChildProcess child = lvtest::ChildProcess::Fork([&] {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // The child's exit codes from 10 to 13 name the step that went wrong.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    // Another user's process has no descriptor of ours: it comes by the socket's path.
    sockaddr_un by_path{};
    by_path.sun_family = AF_UNIX;
    if (address.socket_path.size() >= sizeof by_path.sun_path) return 13;
    memcpy(by_path.sun_path, address.socket_path.c_str(), address.socket_path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection itself has to succeed. A failure here would mean that the file system kept
    // the child out, and the server's own check on its peers would not have been tested.
    if (connect(fd, reinterpret_cast<sockaddr*>(&by_path), sizeof by_path) != 0) return 11;
    Connection connection(fd);
    CommonHeader header;
    header.type = PduType::kBind;
    BindPdu bind;
    bind.contexts.push_back({0, kTestInterface.InterfaceId, {win::NdrTransferSyntax}});
    // The result is not looked at, because the server may already have closed the connection. The
    // read that follows decides: closed is 0, and anything else, such as a bind_ack, is 12.
    connection.Send(EncodeBind(header, bind));
    Bytes answer;
    return ReadFragment(connection, 65535, &answer) == ReadResult::kClosed ? 0 : 12;
  });
  child.Wait();
  const int status = child.RawStatus();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform::rpc
