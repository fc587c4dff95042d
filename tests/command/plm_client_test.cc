// CPLMClient against the settable test server, against no server, against a server that dies,
// and with the call lock held elsewhere.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command/plm_client.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/command/plm_test_server.h"
#include "tests/support/test_support.h"
#ifndef _WIN32
#include "platform/rpc/transport.h"
#include "tests/command/mute_endpoint.h"
#endif

namespace {

using win::DWORD;
using win::LONG;

// Advances the fake clock in steps until `done`, so that whatever sleeps or waits on it moves on
// however the threads are scheduled.
class ClockPusher {
 public:
  // Installing the clock in the constructor means a caller can sleep on it as soon as the object
  // exists. The thread adds 500 ms of fake time about every millisecond of real time, so a 5000 ms
  // wait ends after some ten steps.
  ClockPusher() {
    win::SYSTEMTIME start{2026, 1, 4, 1, 12, 0, 0, 0};
    platform::FakeClock::Install(start);
    thread_ = std::thread([this] {
      while (!done_) {
        platform::FakeClock::Advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ClockPusher() { Stop(); }
  // Can be called twice: tests stop the clock early and the destructor calls this again, when
  // joinable() is already false. The join matters because destroying a joinable std::thread ends
  // the process.
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The mapping is not one fixed offset. 0x6000567f to 0x6000568b move up by 0x44 (0x6000567f gives
// 0x600056c3), 0x6000568d to 0x6000568f by 0x43, and 0x6000567c by 0x46. 0x6000568c and the
// unlisted codes, 0 included, share 0x600056cc, so that client code does not identify one server
// code.
TEST(TranslateServerStatusTest, MapsEveryServerCode) {
  struct Case {
    DWORD server;
    DWORD client;
  } cases[] = {
      {0x6000567c, 0x600056c2},
      {0x6000567f, 0x600056c3},
      {0x60005680, 0x600056c4},
      {0x60005681, 0x600056c5},
      {0x60005682, 0x600056c6},
      {0x60005683, 0x600056c7},
      {0x60005684, 0x600056c8},
      {0x60005685, 0x600056c9},
      {0x60005686, 0x600056ca},
      {0x60005687, 0x600056cb},
      {0x60005688, 0x600056cc},
      {0x60005689, 0x600056cd},
      {0x6000568a, 0x600056ce},
      {0x6000568b, 0x600056cf},
      {0x6000568c, 0x600056cc},
      {0x6000568d, 0x600056d0},
      {0x6000568e, 0x600056d1},
      {0x6000568f, 0x600056d2},
      // No translation of their own:
      {0x6000567d, 0x600056cc},
      {0x6000567e, 0x600056cc},
      {0x6000567b, 0x600056cc},
      {0x60005690, 0x600056cc},
      {0, 0x600056cc},
      {1, 0x600056cc},
      {0xFFFFFFFF, 0x600056cc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPLMClient::TranslateServerStatus(static_cast<LONG>(c.server)), c.client)
        << std::hex << c.server;
  }
}

// For ncacn_np the prefix \pipe\RPC replaces everything up to the last backslash, but a backslash
// in first place is kept, as "\abc" shows. For ncalrpc the text passes unchanged.
TEST(CreateBindingTest, ComposesTheEndpointText) {
  struct Case {
    const char* protseq;
    std::string endpoint;
    bool fits;
    const char* expected;
  } cases[] = {
      {"ncacn_np", "abc\\def", true, "\\pipe\\RPCdef"},
      {"ncacn_np", "abc", true, "\\pipe\\RPCabc"},
      {"ncacn_np", "a\\b\\c", true, "\\pipe\\RPCc"},
      {"ncacn_np", "\\abc", true, "\\pipe\\RPC\\abc"},
      {"ncacn_np", "", true, "\\pipe\\RPC"},
      {"ncalrpc", "abc\\def", true, "abc\\def"},
      {"ncalrpc", std::string(199, 'e'), true, nullptr},
      {"ncalrpc", std::string(200, 'e'), false, nullptr},
      {"ncacn_np", std::string(191, 'e'), false, nullptr},
  };
  for (const Case& c : cases) {
    // The 200 bytes include the terminating null. 199 characters fit and 200 do not; with the
    // 9-character pipe prefix, 191 characters make 200 and are refused too. Rows with a null
    // expected text check only whether it fits.
    char text[200];
    ASSERT_EQ(CPLMClient::ComposeEndpointText(c.protseq, c.endpoint.c_str(), text, sizeof text),
              c.fits)
        << c.endpoint;
    if (c.expected != nullptr) {
      EXPECT_STREQ(text, c.expected);
    }
  }
}

TEST(CreateBindingTest, NoEndpointIsStatus87WithoutAsking) {
  win::RPC_BINDING_HANDLE handle = nullptr;
  // Starts at a value other than 87, so the check below proves that CreateBinding wrote the
  // status.
  DWORD status = 5;
  EXPECT_EQ(
      CPLMClient::CreateBinding(nullptr, "ncalrpc", nullptr, nullptr, nullptr, 5, &handle, &status),
      nullptr);
  EXPECT_EQ(status, 87u);
  EXPECT_EQ(handle, nullptr);
}

// A shortened endpoint would name a different one, so text that does not fit the 200-byte limit
// has to fail with a format status and no context.
TEST(CreateBindingTest, EndpointTooLongIsRefusedNotCut) {
  win::RPC_BINDING_HANDLE handle = nullptr;
  DWORD status = 0;
  std::string endpoint(250, 'x');
  EXPECT_EQ(CPLMClient::CreateBinding(nullptr, "ncalrpc", nullptr, endpoint.c_str(), nullptr, 5,
                                      &handle, &status),
            nullptr);
  EXPECT_EQ(status, static_cast<DWORD>(win::RPC_S_INVALID_ENDPOINT_FORMAT));
}

TEST(CreateBindingTest, BindsLocalPipesAndDotAddresses) {
  lvtest::CPLMTestServer server;
  // This is the composed form of the first case's "abc\def", so that case binds only if the client
  // drops "abc\" and adds the prefix.
  ASSERT_TRUE(server.Start("ncacn_np", "\\pipe\\RPCdef"));
  // Adds a second endpoint to the same process, for the two ncalrpc cases. They show that "." and
  // a null address both reach the local machine.
  ASSERT_EQ(win::RpcServerUseProtseqEpA(
                reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("ncalrpc")), 1,
                reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("dot")), nullptr),
            win::RPC_S_OK);
  struct Case {
    const char* protseq;
    const char* address;
    const char* endpoint;
  } cases[] = {
      {"ncacn_np", nullptr, "abc\\def"}, {"ncalrpc", ".", "dot"}, {"ncalrpc", nullptr, "dot"}};
  for (const Case& c : cases) {
    win::RPC_BINDING_HANDLE handle = nullptr;
    DWORD status = 1;
    BindingContext* context = CPLMClient::CreateBinding(nullptr, c.protseq, c.address, c.endpoint,
                                                        nullptr, 1, &handle, &status);
    ASSERT_NE(context, nullptr) << c.endpoint << " status " << status;
    EXPECT_EQ(status, 0u);
    EXPECT_NE(handle, nullptr);
    // Only the context is passed, yet the local handle becomes null: the address given to
    // CreateBinding is remembered, so that variable must outlive the context.
    CPLMClient::ReleaseBinding(context);
    EXPECT_EQ(handle, nullptr);
  }
}

// The server listens before a test body builds its client, which matters because the client binds
// in its constructor. Clients local to the body are destroyed before the fixture's server.
class BoundClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  lvtest::CPLMTestServer server_;
};

TEST_F(BoundClientTest, CallsAndTranslates) {
  CPLMClient client;
  ASSERT_EQ(client.GetLastStatus(), 0u);
  ASSERT_NE(plm::PlmBindingHandle, nullptr);
  EXPECT_EQ(client.QueryReady(), 1);
  EXPECT_EQ(client.RequestClose(1), static_cast<LONG>(PLM_OK));
  server_.SetResult(plm::kRequestClose, 0x6000568b);
  EXPECT_EQ(client.RequestClose(0), static_cast<LONG>(0x600056cf));
  // The result expected here is the same one other tests get when a call never completes. Only the
  // last status tells them apart: it stays 0 when the server did answer, as the end of this test
  // checks.
  server_.SetResult(plm::kStartScan, 0x6000567f);
  EXPECT_EQ(client.StartScan(), static_cast<LONG>(PLM_CALL_FAILED));
  server_.SetResult(plm::kQueryReady, 0x6000568c);  // a value result passes untranslated
  EXPECT_EQ(client.QueryReady(), 0x6000568c);
  EXPECT_EQ(client.SetMinDiskSpace(700), static_cast<LONG>(PLM_OK));
  std::vector<lvtest::CPLMTestServer::Call> calls = server_.Calls();
  // Six calls were made and six are recorded, so building the client leaves no record. Index 1 is
  // RequestClose(1) and index 5 is SetMinDiskSpace(700).
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].longs, std::vector<LONG>{1});
  EXPECT_EQ(calls[5].longs, std::vector<LONG>{700});
  EXPECT_EQ(client.GetLastStatus(), 0u);
}

TEST_F(BoundClientTest, MethodsThatDifferFromTheRule) {
  lvtest::CPLMTestServer::Answers answers;
  // The two results sit at the indexes that match the method suffixes 00 and 06, and they differ
  // so that a mix-up would show.
  answers.result[0] = 1234;
  answers.result[6] = 5678;
  answers.server_status = 0x60005681;
  answers.text = "long text";
  server_.SetAnswers(answers);
  CPLMClient client;

  LONG status = 0;
  EXPECT_EQ(client.PutNameGetValue00(nullptr, 3, &status), 1234);
  EXPECT_EQ(status, 0x60005681);  // untranslated
  EXPECT_EQ(server_.Calls().back().text, "");

  status = 0;
  EXPECT_EQ(client.PutLongsGetValue06(1, 2, 3, &status), 5678);
  EXPECT_EQ(status, static_cast<LONG>(0x600056c5));  // translated in place

  // With no buffer the client sends a size of 0 in place of the caller's 50, so the recorded
  // values are 1 and 0.
  EXPECT_EQ(client.GetString11(1, nullptr, 50), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(server_.Calls().back().longs, (std::vector<LONG>{1, 0}));
  // Room for four characters and the null: "long text" is cut to "long", and the method still
  // reports PLM_OK.
  char buffer[5];
  EXPECT_EQ(client.GetString11(1, buffer, sizeof buffer), static_cast<LONG>(PLM_OK));
  EXPECT_STREQ(buffer, "long");

  EXPECT_EQ(client.PutString10(1, nullptr), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(server_.Calls().back().text, "");
  EXPECT_EQ(client.PutLongsString19(1, 2, nullptr), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(server_.Calls().back().text, "");
}

// Covers both directions: a 20000-character string in the request and 5000 values in the reply.
// Each element is its index times 7, so a lost or reordered piece would break the comparison.
TEST_F(BoundClientTest, LargeBodiesTravelInFragments) {
  lvtest::CPLMTestServer::Answers answers;
  answers.out = 9;
  for (LONG i = 0; i < 5000; ++i) answers.array.push_back(i * 7);
  server_.SetAnswers(answers);
  CPLMClient client;
  std::string text(20000, 't');
  EXPECT_EQ(client.PutLongsString19(1, 2, text.c_str()), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(server_.Calls().back().text, text);
  // Sized beforehand because the client fills the caller's array and is told its capacity.
  std::vector<LONG> values(5000);
  LONG out = 0;
  EXPECT_EQ(client.GetLongArray22(1, 2, values.data(), 5000, &out), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(values, answers.array);
  EXPECT_EQ(out, 9);
}

TEST_F(BoundClientTest, AnyExceptionBecomesTheStatusAndFreesTheLock) {
  CPLMClient client;
  EXPECT_EQ(client.GetLong08(1, nullptr), static_cast<LONG>(PLM_CALL_FAILED));
  EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_X_NULL_REF_POINTER));
  LONG status = 77;
  // These two methods return a value rather than a status, so an exception shows up as 0.
  EXPECT_EQ(client.PutNameGetValue00("x", 1, nullptr), 0);
  EXPECT_EQ(client.PutLongsGetValue06(1, 2, 3, nullptr), 0);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(client.QueryReady(), 1);  // the lock was released on every path
}

// Whether a thread other than the caller can take "ONE_RPC_AT_A_TIME" at once. The lock is
// recursive, so only another thread sees whether the caller still owns it.
bool CallLockFreeForAnotherThread() {
  bool taken = false;
  std::thread([&] {
    win::HANDLE lock = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, "ONE_RPC_AT_A_TIME");
    if (lock == nullptr) return;
    taken = win::WaitForSingleObject(lock, 0) == win::WAIT_OBJECT_0;
    if (taken) win::ReleaseMutex(lock);
    win::CloseHandle(lock);
  }).join();
  return taken;
}

// A call that raises, in the client's stub or on the server, gives the lock back: another process
// waiting to make its own call would otherwise wait in vain until this one ends.
TEST_F(BoundClientTest, CallThatRaisesGivesTheLockBackToOtherThreads) {
  server_.SetHook([](unsigned opnum) {
    if (opnum == plm::kStartScan) throw win::RpcException(0x6000567f);
  });
  CPLMClient client;
  ASSERT_EQ(client.GetLastStatus(), 0u);
  struct Case {
    const char* where;
    std::function<LONG()> call;
    DWORD status;
  } cases[] = {
      {"client stub", [&] { return client.GetLong08(1, nullptr); },
       static_cast<DWORD>(win::RPC_X_NULL_REF_POINTER)},
      {"server", [&] { return client.StartScan(); }, 0x6000567f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), static_cast<LONG>(PLM_CALL_FAILED)) << c.where;
    EXPECT_EQ(client.GetLastStatus(), c.status) << c.where;
    EXPECT_TRUE(CallLockFreeForAnotherThread()) << "after a raise in the " << c.where;
  }
}

TEST_F(BoundClientTest, DestructionEmptiesTheProcessWideHandle) {
  {
    CPLMClient client;
    EXPECT_NE(plm::PlmBindingHandle, nullptr);
  }
  EXPECT_EQ(plm::PlmBindingHandle, nullptr);
  CPLMClient next;
  EXPECT_EQ(next.QueryReady(), 1);
}

// Peers below the run-time, on our own transport: Linux's alone.
#ifndef _WIN32
// With nothing at the endpoint, the client makes 5 checks with a pause of 1000 ms between
// them. A stand-in that accepts each check and closes it at once counts them.
TEST(UnboundClientTest, NoServerCostsFiveChecksAndFourPauses) {
  platform::rpc::TransportAddress address;
  ASSERT_EQ(platform::rpc::ResolveAddress(platform::rpc::Protseq::kLocal, "", plm::kEndpoint, true,
                                          &address),
            win::RPC_S_OK);
  std::unique_ptr<platform::rpc::Listener> listener;
  ASSERT_EQ(platform::rpc::Listen(address, &listener), win::RPC_S_OK);
  platform::rpc::WakePipe stop;
  std::vector<std::uint64_t> check_times;
  std::thread counter([&] {
    while (platform::rpc::WaitForConnection({listener.get()}, stop.ReadDescriptor()) == 0) {
      // The time is read while the check's connection is still open: the client takes the close
      // as its failed check and starts its pause, and the clock goes on moving meanwhile, so a
      // time read after the close could fall into that pause and make it look shorter.
      std::unique_ptr<platform::rpc::Connection> check = listener->Accept();
      if (check != nullptr) check_times.push_back(platform::ClockNowMs());
    }
  });

  ClockPusher pusher;
  auto* client = new CPLMClient();
  pusher.Stop();
  stop.Wake();
  counter.join();

  EXPECT_EQ(client->GetLastStatus(), static_cast<DWORD>(win::RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(plm::PlmBindingHandle, nullptr);
  ASSERT_EQ(check_times.size(), 5u);
  for (std::size_t i = 1; i < check_times.size(); ++i) {
    EXPECT_GE(check_times[i] - check_times[i - 1], 1000u) << i;
  }
  // An unbound client still takes every call, and fails it.
  EXPECT_EQ(client->QueryReady(), 0);
  EXPECT_EQ(client->RequestClose(1), static_cast<LONG>(PLM_CALL_FAILED));
  EXPECT_EQ(client->GetLastStatus(), static_cast<DWORD>(win::RPC_S_INVALID_BINDING));
  delete client;
}

// A peer that accepts the check and never answers it: the check fails as a lost call once the
// budget is spent, and neither a pause nor another check follows, for each would meet the same
// silence. The platform clock stands still here, so a pause would never end.
TEST(UnboundClientTest, AMutePeerCostsOneCheckAndNoPause) {
  lvtest::MuteEndpoint mute(std::chrono::milliseconds(300));
  ASSERT_TRUE(mute.Listening());
  platform::FakeClock::Install(win::SYSTEMTIME{2026, 1, 4, 1, 12, 0, 0, 0});
  CPLMClient client;
  EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
  EXPECT_EQ(plm::PlmBindingHandle, nullptr);
  EXPECT_EQ(client.QueryReady(), 0);
  EXPECT_EQ(mute.Accepted(), 1);
}

#endif  // _WIN32

TEST(UnboundClientTest, NothingAtTheEndpointIsServerUnavailable) {
  ClockPusher pusher;
  CPLMClient client;
  // Four pauses of 1000 ms between five checks make 4000. Here nothing listens at all, unlike the
  // test above, where connections are accepted and dropped, and the status is the same.
  EXPECT_GE(platform::ClockNowMs(), 4000u);
  pusher.Stop();
  EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(plm::PlmBindingHandle, nullptr);
}

// Another holder keeps "ONE_RPC_AT_A_TIME" for longer than the 5000 ms a method waits.
TEST_F(BoundClientTest, LockHeldElsewhereGivesEachMethodsTimeOutResult) {
  std::atomic<bool> release{false};
  std::atomic<bool> held{false};
  // A Win32 mutex belongs to a thread, and its owner can take it again without waiting. Holding it
  // on the test thread would not block the client's calls, so another thread takes it, and that
  // same thread must release it.
  std::thread holder([&] {
    win::HANDLE mutex = win::CreateMutexA(nullptr, win::TRUE, "ONE_RPC_AT_A_TIME");
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    win::ReleaseMutex(mutex);
    win::CloseHandle(mutex);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  CPLMClient client;  // the server listens, so construction does not wait
  ASSERT_EQ(client.GetLastStatus(), 0u);
  // Started only once the client is built; without it the methods' lock waits on the fake clock
  // would not run out.
  ClockPusher pusher;
  char buffer[8];
  LONG status = 99;
  struct Case {
    const char* method;
    std::function<LONG()> call;
    LONG expected;
  } cases[] = {
      {"RequestClose", [&] { return client.RequestClose(1); }, static_cast<LONG>(PLM_CALL_FAILED)},
      {"StartScan", [&] { return client.StartScan(); }, static_cast<LONG>(PLM_CALL_FAILED)},
      {"QueryReady", [&] { return client.QueryReady(); }, 0},
      {"PutNameGetValue00", [&] { return client.PutNameGetValue00("n", 1, &status); }, 0},
      {"PutLongsGetValue06", [&] { return client.PutLongsGetValue06(1, 2, 3, &status); }, 0},
      {"GetString11 with a buffer", [&] { return client.GetString11(1, buffer, 8); },
       static_cast<LONG>(0x600056c4)},
      {"GetString11 without", [&] { return client.GetString11(1, nullptr, 8); },
       static_cast<LONG>(PLM_CALL_FAILED)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.method;
  pusher.Stop();
  release = true;
  // After the join the mutex is certainly free, so the last QueryReady cannot time out. The checks
  // for an untouched status and an empty call list come before it because that call adds a record.
  holder.join();
  EXPECT_EQ(status, 99);
  EXPECT_TRUE(server_.Calls().empty());
  EXPECT_EQ(client.GetLastStatus(), 0u);
  EXPECT_EQ(client.QueryReady(), 1);
}

TEST_F(BoundClientTest, AbandonedLockCountsAsHeld) {
  std::thread([] { win::CreateMutexA(nullptr, win::TRUE, "ONE_RPC_AT_A_TIME"); }).join();
  CPLMClient client;
  EXPECT_EQ(client.RequestClose(0), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(server_.Calls().size(), 1u);
}

// A server process of its own, forked: Linux's alone.
#ifndef _WIN32
// The receiver ends in the middle of RequestClose: the method returns its exception result at
// once, with the RPC status in the last status.
TEST(DyingServerTest, CallInProgressFailsWithTheRpcStatus) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    static lvtest::CPLMTestServer server;
    server.SetHook([](unsigned opnum) {
      if (opnum == plm::kRequestClose) _exit(0);
    });
    char started = server.Start() ? 1 : 0;
    if (write(ready[1], &started, 1) != 1) _exit(1);
    win::RpcMgmtWaitServerListen();
    _exit(0);
  }
  close(ready[1]);
  char started = 0;
  ASSERT_EQ(read(ready[0], &started, 1), 1);
  ASSERT_EQ(started, 1);
  close(ready[0]);

  CPLMClient client;
  ASSERT_EQ(client.GetLastStatus(), 0u);
  EXPECT_EQ(client.QueryReady(), 1);
  EXPECT_EQ(client.RequestClose(1), static_cast<LONG>(PLM_CALL_FAILED));
  EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(client.QueryReady(), 0);
  EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_SERVER_UNAVAILABLE));
}

#endif  // _WIN32

}  // namespace

// A receiver that takes a call and never answers costs the call time-out, then the call fails as
// a lost one; the lock is free again. The client has then spent its budget, so its next call
// fails at once, while the next command's client goes through.
std::atomic<bool> gAnswerHeldCall{false};

TEST_F(BoundClientTest, CallTheServerNeverAnswersFailsAfterTheCallTimeOut) {
  gAnswerHeldCall = false;
  server_.SetHook([](unsigned opnum) {
    if (opnum != plm::kRequestClose) return;
    for (int waited = 0; !gAnswerHeldCall && waited < 20000; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  lvtest::SetEnvironment("LUMIVOX_RPC_CALL_TIMEOUT_MS", "300");
  {
    CPLMClient client;
    ASSERT_EQ(client.GetLastStatus(), 0u);
    EXPECT_EQ(client.RequestClose(0), static_cast<LONG>(PLM_CALL_FAILED));
    EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
    EXPECT_TRUE(CallLockFreeForAnotherThread());
    const std::size_t calls = server_.Calls().size();
    EXPECT_EQ(client.QueryReady(), 0);
    EXPECT_EQ(client.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
    EXPECT_EQ(server_.Calls().size(), calls) << "a spent budget asked the server again";
  }
  {
    CPLMClient next;
    EXPECT_EQ(next.QueryReady(), 1);
  }
  lvtest::SetEnvironment("LUMIVOX_RPC_CALL_TIMEOUT_MS", "");
  gAnswerHeldCall = true;
  server_.Stop();  // waits for the held call to end
}
