// Conformance of the kernel objects. The cases with a Peer run twice: with the other party in a
// thread of the test process and in a helper process.
#ifndef _WIN32
#include <dirent.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/object_namespace.h"
#include "platform/process/process.h"
#include "platform/runtime_dir.h"
#include "tests/platform/kernel/peer.h"
#include "tests/platform/kernel/waiting_thread.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::PeerKind;
using namespace win;

std::string Ok(DWORD last_error = 0) {
  return "1 " + std::to_string(last_error);
}
std::string Failed(DWORD last_error) {
  return "0 " + std::to_string(last_error);
}
std::string WaitResult(DWORD result) {
  return std::to_string(result) + " 0";
}

class CrossPeerTest : public testing::TestWithParam<PeerKind> {
 protected:
  std::unique_ptr<lvtest::Peer> Start() { return lvtest::StartPeer(GetParam()); }
};

std::string PeerName(const testing::TestParamInfo<PeerKind>& info) {
  return lvtest::PeerKindName(info.param);
}

#define CROSS_PEER_SUITE(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Peers, suite, testing::Values(PeerKind::kThread, PeerKind::kProcess), \
                           PeerName)

// --- Names: create-or-open, kinds, open-only
// -------------------------------------------------------

HANDLE CreateHere(const std::string& kind, const char* name) {
  if (kind == "event") return CreateEventA(nullptr, TRUE, FALSE, name);
  if (kind == "mutex") return CreateMutexA(nullptr, FALSE, name);
  if (kind == "semaphore") return CreateSemaphoreA(nullptr, 0, 1, name);
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
}

HANDLE OpenHere(const std::string& kind, const char* name) {
  if (kind == "event") return OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (kind == "mutex") return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  if (kind == "semaphore") return OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
  return OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
}

const char* const kKinds[] = {"event", "mutex", "semaphore", "section"};

std::string PeerCreate(const std::string& kind, const std::string& name) {
  if (kind == "event") return "event x " + name + " 1 0";
  if (kind == "mutex") return "mutex x " + name + " 0";
  if (kind == "semaphore") return "semaphore x " + name + " 0 1";
  return "section x " + name + " 4096";
}

using NamespaceTest = CrossPeerTest;

// Every pair of kinds: the same kind opens the peer's object (ERROR_ALREADY_EXISTS, a valid
// handle), another kind clashes (ERROR_INVALID_HANDLE), for create-or-open and open-only alike.
TEST_P(NamespaceTest, ExistingNameOpensSameKindAndRefusesOthers) {
  auto peer = Start();
  for (const char* theirs : kKinds) {
#ifdef _WIN32
    // A backslash is Windows' separator of namespaces, not part of a name.
    std::string name = std::string("Shared-") + theirs + "/name";
#else
    std::string name = std::string("Shared\\") + theirs + "/name";
#endif
    ASSERT_EQ(peer->Call(PeerCreate(theirs, name)), Ok()) << theirs;
    for (const char* ours : kKinds) {
      SCOPED_TRACE(std::string(theirs) + " opened as " + ours);
      bool same = std::strcmp(theirs, ours) == 0;
      SetLastError(12345);
      HANDLE created = CreateHere(ours, name.c_str());
      EXPECT_EQ(GetLastError(), same ? ERROR_ALREADY_EXISTS : ERROR_INVALID_HANDLE);
      EXPECT_EQ(created != nullptr, same);
      HANDLE opened = OpenHere(ours, name.c_str());
      EXPECT_EQ(opened != nullptr, same);
      if (!same) {
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      }
      if (created != nullptr) CloseHandle(created);
      if (opened != nullptr) CloseHandle(opened);
    }
    ASSERT_EQ(peer->Call("close x"), Ok());
  }
}

// The last close frees the name: open-only fails, and a create makes a fresh object.
TEST_P(NamespaceTest, LastCloseDestroysTheObject) {
  auto peer = Start();
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(peer->Call(PeerCreate(kind, "gone")), Ok());
    HANDLE ours = OpenHere(kind, "gone");
    ASSERT_NE(ours, nullptr);
    ASSERT_EQ(peer->Call("close x"), Ok());
    HANDLE again = OpenHere(kind, "gone");
    EXPECT_NE(again, nullptr) << "we still hold it";
    CloseHandle(again);
    CloseHandle(ours);
    EXPECT_EQ(peer->Call("open" + std::string(kind) + " y gone"), Failed(ERROR_FILE_NOT_FOUND));
    SetLastError(12345);
    HANDLE fresh = CreateHere(kind, "gone");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
  }
}

// On Windows a backslash is the namespace's separator ("Global\\"), not a character of a name.
TEST_P(NamespaceTest, LV_LINUX_ONLY(NamesAreCaseSensitiveAndMayHoldSlashes)) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("event x Global\\PL/Event 1 0"), Ok());
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "global\\pl/event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\PL"), nullptr);
  HANDLE same = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\PL/Event");
  ASSERT_NE(same, nullptr);
  CloseHandle(same);
}

// A process killed while holding handles leaves nothing: the next create of each name is fresh,
// with the state its creator asks for, and open-only finds nothing.
TEST(LifetimeTest, KilledLastHolderLeavesNothingBehind) {
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(peer->Call("event e killed-event 1 1"), Ok());
  ASSERT_EQ(peer->Call("semaphore s killed-semaphore 3 3"), Ok());
  ASSERT_EQ(peer->Call("mutex m killed-mutex 1"), Ok());
  ASSERT_EQ(peer->Call("section v killed-section 4096"), Ok());
  ASSERT_EQ(peer->Call("map v"), Ok());
  ASSERT_EQ(peer->Call("write v 0 stale"), Ok());
  peer->Kill();

  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "killed-mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "killed-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, "killed-semaphore");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "killed-section");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 5), std::string(5, '\0'));
  UnmapViewOfFile(view);
  for (HANDLE handle : {event, semaphore, section}) CloseHandle(handle);
}

// The remains of a killed holder's section are re-made in place when its name is the first one used
// again (nothing has swept them away yet): the new section starts zero-filled, not with the old data.
TEST(LifetimeTest, SectionMadeOverAKilledHoldersRemainsStartsEmpty) {
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(peer->Call("section v remade-section 4096"), Ok());
  ASSERT_EQ(peer->Call("map v"), Ok());
  ASSERT_EQ(peer->Call("write v 0 stale"), Ok());
  peer->Kill();

  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "remade-section");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 5), std::string(5, '\0'));
  UnmapViewOfFile(view);
  CloseHandle(section);
}

#ifndef _WIN32
// The files of objects whose holders were all killed hold their memory (a section's whole size)
// until they are removed. Creates and opens of other names remove them along the way. (Windows
// keeps its objects in no files.)
TEST(LifetimeTest, KilledHoldersFilesGoWithoutTheirNamesBeingUsedAgain) {
  std::string objects;
  ASSERT_TRUE(platform::RuntimeSubdirectory("objects", &objects));
  auto file_of = [&](int i) { return objects + "/o-killed-big-" + std::to_string(i); };
  for (int i = 0; i < 4; ++i) {
    auto peer = lvtest::StartPeer(PeerKind::kProcess);
    const std::string name = "killed-big-" + std::to_string(i);
    ASSERT_EQ(peer->Call("section v " + name + " 4194304"), Ok());
    ASSERT_EQ(peer->Call("map v"), Ok());
    peer->Kill();
    ASSERT_TRUE(std::filesystem::exists(file_of(i)));
  }
  HANDLE kept = CreateEventA(nullptr, TRUE, FALSE, "kept-alive");
  for (int call = 0; call < 8; ++call) {
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, "unrelated");
    ASSERT_NE(other, nullptr);
    CloseHandle(other);
  }
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::filesystem::exists(file_of(i))) << i;
  // A living object is left alone.
  HANDLE again = OpenEventA(EVENT_ALL_ACCESS, FALSE, "kept-alive");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(kept);
}
#endif

// A killed holder that was not the last one changes nothing for the others.
TEST(LifetimeTest, KilledHolderLeavesTheObjectToTheOthers) {
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "kept");
  ASSERT_EQ(peer->Call("event e kept 1 0"), Ok(ERROR_ALREADY_EXISTS));
  ASSERT_EQ(peer->Call("set e"), Ok());
  peer->Kill();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  HANDLE again = OpenEventA(EVENT_ALL_ACCESS, FALSE, "kept");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(event);
}

// The living openings of an object: each open handle (or the view it left) counts once, in this
// process or another, until it is closed or its process is killed; openings closed in between
// leave gaps that later openings fill.
TEST(LifetimeTest, LiveOpeningsAreCountedThroughGapsAndKills) {
  auto openings = [](HANDLE handle) {
    DWORD count = 0;
    EXPECT_EQ(platform::CountLiveOpenings(handle, &count), ERROR_SUCCESS);
    return count;
  };
  HANDLE counted =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "counted");
  std::vector<HANDLE> more;
  for (int i = 0; i < 5; ++i)
    more.push_back(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "counted"));
  EXPECT_EQ(openings(counted), 6u);
  void* view = MapViewOfFile(more[3], FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  for (int i : {1, 3}) CloseHandle(more[i]);
#ifdef _WIN32
  // Windows counts the handles alone: a view keeps the section, not an opening of it.
  EXPECT_EQ(openings(counted), 4u);
#else
  EXPECT_EQ(openings(counted), 5u) << "the view keeps its opening";
#endif
  UnmapViewOfFile(view);
  EXPECT_EQ(openings(more[4]), 4u);

  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(peer->Call("opensection a counted"), Ok());
  ASSERT_EQ(peer->Call("opensection b counted"), Ok());
  EXPECT_EQ(openings(counted), 6u);
  for (int i : {1, 3}) more[i] = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "counted");
  EXPECT_EQ(openings(counted), 8u);
  peer->Kill();
  EXPECT_EQ(openings(more[1]), 6u);
  for (HANDLE handle : more) CloseHandle(handle);
  EXPECT_EQ(openings(counted), 1u);
  CloseHandle(counted);
}

// A count asked to stop at `enough` gives `enough` when there are that many openings or more, and
// the true count when there are fewer; the openings of another process count as well.
TEST(LifetimeTest, LiveOpeningsCountStopsAtEnough) {
  HANDLE counted =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "enough");
  std::vector<HANDLE> more;
  for (int i = 0; i < 3; ++i)
    more.push_back(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "enough"));
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(peer->Call("opensection a enough"), Ok());
  ASSERT_EQ(peer->Call("opensection b enough"), Ok());
  struct Case {
    DWORD enough;
    DWORD expected;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{6, 6}, Case{7, 6}, Case{100, 6},
                        Case{0xFFFFFFFFu, 6}}) {
    DWORD count = 0;
    EXPECT_EQ(platform::CountLiveOpenings(more[1], &count, c.enough), ERROR_SUCCESS) << c.enough;
    EXPECT_EQ(count, c.expected) << c.enough;
  }
  peer->Kill();
  DWORD count = 0;
  EXPECT_EQ(platform::CountLiveOpenings(counted, &count, 5), ERROR_SUCCESS);
  EXPECT_EQ(count, 4u) << "the killed process's openings no longer count";
  for (HANDLE handle : more) CloseHandle(handle);
  CloseHandle(counted);
}

// A view keeps its section alive after the handle is closed, as on Windows, where the name goes
// with the last handle all the same: the section is no longer found by it.
TEST_P(NamespaceTest, LV_LINUX_ONLY(ViewKeepsSectionAliveAfterClose)) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("section v viewed 8192"), Ok());
  ASSERT_EQ(peer->Call("map v"), Ok());
  ASSERT_EQ(peer->Call("close v"), Ok());
  ASSERT_EQ(peer->Call("write v 4100 kept"), Ok());
  HANDLE section = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "viewed");
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view + 4100, 4), "kept");
  std::memcpy(view, "back", 4);
  EXPECT_EQ(peer->Call("read v 0 6"), "back.. 0");
  UnmapViewOfFile(view);
  CloseHandle(section);
  ASSERT_EQ(peer->Call("unmap v"), Ok());
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, "viewed"), nullptr);
}

CROSS_PEER_SUITE(NamespaceTest);

// --- Events
// ----------------------------------------------------------------------------------------

using EventTest = CrossPeerTest;

TEST_P(EventTest, ManualResetReleasesEveryWaiterAndStaysSignalled) {
  auto first = Start();
  auto second = Start();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "manual");
  ASSERT_EQ(first->Call("openevent e manual"), Ok());
  ASSERT_EQ(second->Call("openevent e manual"), Ok());
  first->Send("wait e inf");
  second->Send("wait e inf");
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(first->Receive(), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(second->Receive(), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(first->Call("reset e"), Ok());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Two waiters of an auto-reset event that also wait for a manual-reset "stop" event: one signal of
// the auto-reset event goes to exactly one of them, whenever they look, and the other sees only
// stop.
TEST_P(EventTest, AutoResetReleasesExactlyOneWaiterPerSignal) {
  auto first = Start();
  auto second = Start();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "auto");
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, "stop");
  for (auto* peer : {&first, &second}) {
    ASSERT_EQ((*peer)->Call("event e auto 0 0"), Ok(ERROR_ALREADY_EXISTS));
    ASSERT_EQ((*peer)->Call("openevent stop stop"), Ok());
    (*peer)->Send("waitany inf e stop");
  }
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(SetEvent(stop));
  std::multiset<std::string> results = {first->Receive(), second->Receive()};
  EXPECT_EQ(results,
            (std::multiset<std::string>{WaitResult(WAIT_OBJECT_0), WaitResult(WAIT_OBJECT_0 + 1)}));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the signal reset the event";
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(first->Call("wait e inf"), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(second->Call("wait e 0"), WaitResult(WAIT_TIMEOUT));
  CloseHandle(event);
  CloseHandle(stop);
}

// A waiter that finds the event not set looks again for a while before it sleeps, and looks for
// longer or shorter as its looks found the event set or not: a Set is taken however far it comes
// after the wait began, by exactly one waiter of an auto-reset event, which it leaves reset.
TEST_P(EventTest, ASetIsTakenWhileTheWaiterLooksAndWhileItSleeps) {
  auto peer = Start();
  struct Case {
    bool manual_reset;
    std::chrono::microseconds delay;  // between the wait's start and the Set
  };
  for (const Case& c :
       {Case{true, std::chrono::microseconds(0)}, Case{true, std::chrono::microseconds(20)},
        Case{true, std::chrono::microseconds(20000)}, Case{false, std::chrono::microseconds(0)},
        Case{false, std::chrono::microseconds(20)}, Case{false, std::chrono::microseconds(200)},
        Case{false, std::chrono::microseconds(20000)}}) {
    const std::string name = c.manual_reset ? "looked-manual" : "looked-auto";
    HANDLE event = CreateEventA(nullptr, c.manual_reset, FALSE, name.c_str());
    ASSERT_EQ(peer->Call("openevent e " + name), Ok());
    const std::string label = name + " after " + std::to_string(c.delay.count()) + " us";
    // Several rounds, so that the looks both grow and shrink.
    for (int round = 0; round < 4; ++round) {
      peer->Send("wait e inf");
      const auto until = std::chrono::steady_clock::now() + c.delay;
      while (std::chrono::steady_clock::now() < until) {
      }
      ASSERT_TRUE(SetEvent(event));
      EXPECT_EQ(peer->Receive(), WaitResult(WAIT_OBJECT_0)) << label;
      EXPECT_EQ(WaitForSingleObject(event, 0), c.manual_reset ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
          << label;
      ASSERT_TRUE(ResetEvent(event));
    }
    ASSERT_EQ(peer->Call("close e"), Ok());
    CloseHandle(event);
  }
  // A wait on several events looks at each, and reports and takes the one that was set.
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, "looked-first");
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "looked-second");
  ASSERT_EQ(peer->Call("openevent a looked-first"), Ok());
  ASSERT_EQ(peer->Call("openevent b looked-second"), Ok());
  for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(20),
                           std::chrono::microseconds(20000)}) {
    peer->Send("waitany inf a b");
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(SetEvent(second));
    EXPECT_EQ(peer->Receive(), WaitResult(WAIT_OBJECT_0 + 1)) << delay.count() << " us";
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << delay.count() << " us";
  }
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_P(EventTest, InitialStateAndRepeatedSignals) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("event a initially-set 0 1"), Ok());
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, TRUE, "initially-set");
  ASSERT_NE(event, nullptr);
  SetEvent(event);  // already signalled: still one signal
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(peer->Call("wait a 0"), WaitResult(WAIT_TIMEOUT));
  CloseHandle(event);
}

CROSS_PEER_SUITE(EventTest);

// --- Mutexes
// ---------------------------------------------------------------------------------------

using MutexTest = CrossPeerTest;

TEST_P(MutexTest, OwnedByOneThreadRecursiveAndReleasedOnlyByItsOwner) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("mutex m lock 1"), Ok());
  ASSERT_EQ(peer->Call("wait m 0"), WaitResult(WAIT_OBJECT_0));  // recursion: owned twice
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "lock");            // existing: no ownership for us
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  EXPECT_EQ(peer->Call("release m"), Ok());
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "still owned once";
  peer->Send("release m");
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(peer->Receive(), Ok());
  EXPECT_EQ(peer->Call("release m"), Failed(ERROR_NOT_OWNER));
  EXPECT_EQ(peer->Call("wait m 0"), WaitResult(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

// Asking for ownership of a mutex that already exists only opens it, even while nobody owns it:
// the peer can still take it at once, and our handle owns nothing to release.
TEST_P(MutexTest, CreatingAnExistingFreeMutexAsOwnerDoesNotTakeIt) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("mutex m free 0"), Ok());
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "free");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(peer->Call("wait m 0"), WaitResult(WAIT_OBJECT_0));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(peer->Call("release m"), Ok());
  CloseHandle(mutex);
}

TEST_P(MutexTest, WaiterGetsTheMutexWhenTheOwnerReleasesIt) {
  auto owner = Start();
  auto waiter = Start();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "handover");
  ASSERT_EQ(owner->Call("openmutex m handover"), Ok());
  ASSERT_EQ(waiter->Call("openmutex m handover"), Ok());
  ASSERT_EQ(owner->Call("wait m inf"), WaitResult(WAIT_OBJECT_0));
  waiter->Send("wait m inf");
  EXPECT_EQ(owner->Call("release m"), Ok());
  EXPECT_EQ(waiter->Receive(), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(waiter->Call("release m"), Ok());
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// The owner ends while holding the mutex: normally (thread return, process exit) or, for a process,
// killed. A waiter already asleep and a later waiter both see it abandoned exactly once.
struct AbandonCase {
  const char* label;
  bool kill;
  bool waiter_asleep;
};

class AbandonedMutexTest : public testing::TestWithParam<std::tuple<PeerKind, AbandonCase>> {};

TEST_P(AbandonedMutexTest, NextWaiterGetsWaitAbandonedAndOwnership) {
  auto [kind, abandon] = GetParam();
  auto owner = lvtest::StartPeer(kind);
  auto waiter = lvtest::StartPeer(kind);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "abandoned");
  ASSERT_EQ(owner->Call("openmutex m abandoned"), Ok());
  ASSERT_EQ(owner->Call("wait m inf"), WaitResult(WAIT_OBJECT_0));
  ASSERT_EQ(owner->Call("wait m inf"), WaitResult(WAIT_OBJECT_0));  // held recursively
  ASSERT_EQ(waiter->Call("openmutex m abandoned"), Ok());
  if (abandon.waiter_asleep) waiter->Send("wait m inf");
  if (abandon.kill) {
    owner->Kill();
  } else {
    owner->Exit();
  }
  if (!abandon.waiter_asleep) waiter->Send("wait m inf");
  EXPECT_EQ(waiter->Receive(), WaitResult(WAIT_ABANDONED));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "the waiter owns it now";
  EXPECT_EQ(waiter->Call("release m"), Ok());
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned only once";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

const AbandonCase kAbandonCases[] = {
    {"EndsWhileWaiterSleeps", false, true},
    {"EndsBeforeTheWait", false, false},
    {"KilledWhileWaiterSleeps", true, true},
    {"KilledBeforeTheWait", true, false},
};

std::vector<std::tuple<PeerKind, AbandonCase>> AbandonParams() {
  std::vector<std::tuple<PeerKind, AbandonCase>> params;
  for (const AbandonCase& abandon : kAbandonCases) {
    // A thread cannot be killed on its own: it only ends.
    if (!abandon.kill) params.emplace_back(PeerKind::kThread, abandon);
    params.emplace_back(PeerKind::kProcess, abandon);
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Peers, AbandonedMutexTest, testing::ValuesIn(AbandonParams()),
                         [](const testing::TestParamInfo<std::tuple<PeerKind, AbandonCase>>& info) {
                           return std::string(lvtest::PeerKindName(std::get<0>(info.param))) +
                                  std::get<1>(info.param).label;
                         });

// A thread of this process that ends owning an unnamed mutex abandons it as well.
TEST(UnnamedMutexTest, ThreadEndingWhileOwningAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

// Ownership belongs to the thread, not to the handle it was taken through.
TEST(MutexHandleTest, ReleasedThroughAnotherHandleOfTheSameMutex) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "two-handles");
  HANDLE second = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "two-handles");
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // recursion across handles
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(ReleaseMutex(first));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // Closing the handle it was taken through, then releasing through the other one.
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_TRUE(ReleaseMutex(second));
  CloseHandle(second);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "two-handles"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A thread that ended owning a mutex, its handle left open, leaves the mutex to the kernel, which
// marks it abandoned: closing that handle later keeps nothing, and the name is free.
TEST(MutexHandleTest, HandleOfAnOwnerThatEndedFreesTheNameWhenClosed) {
  HANDLE handle = nullptr;
  std::thread([&] {
    handle = CreateMutexA(nullptr, FALSE, "ended-owner");
    EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
  }).join();
  ASSERT_NE(handle, nullptr);
  CloseHandle(handle);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ended-owner"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A thread that closes its handle while owning the mutex still abandons it when it ends, and the
// name is freed once the last handle goes.
TEST(MutexHandleTest, OwnerThatClosedItsHandleAbandonsAtExit) {
  HANDLE ours = CreateMutexA(nullptr, FALSE, "closed-owner");
  std::thread([] {
    HANDLE theirs = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "closed-owner");
    EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(theirs));
  }).join();
  EXPECT_EQ(WaitForSingleObject(ours, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(ours));
  CloseHandle(ours);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "closed-owner"), nullptr);
}

// Many mutexes owned at once, released out of order, and the rest abandoned by the ending thread.
TEST(UnnamedMutexTest, ManyOwnedAtOnceAreEachReleasedOrAbandoned) {
  std::vector<HANDLE> mutexes;
  for (int i = 0; i < 40; ++i) mutexes.push_back(CreateMutexA(nullptr, FALSE, nullptr));
  std::thread([&] {
    for (HANDLE mutex : mutexes) ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    for (std::size_t i = 0; i < mutexes.size(); i += 2) EXPECT_TRUE(ReleaseMutex(mutexes[i]));
  }).join();
  for (std::size_t i = 0; i < mutexes.size(); ++i) {
    EXPECT_EQ(WaitForSingleObject(mutexes[i], 0), i % 2 == 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED) << i;
    EXPECT_TRUE(ReleaseMutex(mutexes[i]));
    CloseHandle(mutexes[i]);
  }
}

CROSS_PEER_SUITE(MutexTest);

// The cases below that wait until a thread or process sleeps in the kernel read that from /proc:
// they are Linux's alone.
#ifndef _WIN32
// A waiter asleep on an unnamed mutex is woken by the owner's release. (Robust mutexes are woken
// shared even in private memory, so the sleeper must sleep shared.)
TEST(UnnamedMutexTest, ReleaseWakesAWaiterAsleepOnIt) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(never, nullptr);
  const HANDLE both[] = {never, mutex};
  lvtest::WaitingThread waiter([&] {
    DWORD result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) ReleaseMutex(mutex);
    return result;
  });
  waiter.AwaitSleepInWaitAny();
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "released by the waiter";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  CloseHandle(never);
}
#endif

// --- Semaphores
// ------------------------------------------------------------------------------------

using SemaphoreTest = CrossPeerTest;

TEST_P(SemaphoreTest, CountsWaitsAndRefusesPostsBeyondTheMaximum) {
  auto peer = Start();
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 3, "counted");
  ASSERT_EQ(peer->Call("semaphore s counted 0 1"), Ok(ERROR_ALREADY_EXISTS));  // keeps 1 of 3
  EXPECT_EQ(peer->Call("post s 2"), "1 0");  // previous count 1, now 3
  EXPECT_EQ(peer->Call("post s 1"), "fail 0 " + std::to_string(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(peer->Call("post s 0"), "fail 0 " + std::to_string(ERROR_INVALID_PARAMETER));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "the refused post left the count";
  peer->Send("wait s inf");
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(peer->Receive(), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

CROSS_PEER_SUITE(SemaphoreTest);

#ifndef _WIN32
// A semaphore of one unit serves as a lock between processes: the unit must not outlive the process
// that took it, however that process ended, whether the next waiter tries for 0 ms, waits, or slept
// already when the taker died. While the taker lives, no wait takes the unit, one of 0 ms included.
enum class WaitAfterTheKill { kZeroMs, kZeroMsAny, kFiveSeconds, kAsleepAtTheKill };

struct DeadTakerCase {
  const char* label;
  const char* peer_takes;  // the peer's commands that leave it holding the unit of "taken"
  WaitAfterTheKill wait;
  bool tried_while_alive;  // else the first look at the taker comes after its death
};

void PrintTo(const DeadTakerCase& c, std::ostream* out) {
  *out << c.label;
}

constexpr char kTakesByAWait[] = "semaphore s taken 0 1;wait s 0";
constexpr char kHoldsAsCreator[] = "semaphore s taken 0 1";

const DeadTakerCase kDeadTakerCases[] = {
    {"TakenByAWait_ZeroMs", kTakesByAWait, WaitAfterTheKill::kZeroMs, true},
    {"TakenByAWait_ZeroMsAny", kTakesByAWait, WaitAfterTheKill::kZeroMsAny, true},
    {"TakenByAWait_Waited", kTakesByAWait, WaitAfterTheKill::kFiveSeconds, true},
    {"TakenByAWait_AsleepAtTheKill", kTakesByAWait, WaitAfterTheKill::kAsleepAtTheKill, true},
    {"HeldByItsCreator_Waited", kHoldsAsCreator, WaitAfterTheKill::kFiveSeconds, true},
    {"HeldByItsCreator_ZeroMsFirstLook", kHoldsAsCreator, WaitAfterTheKill::kZeroMs, false},
};

class DeadTakerTest : public testing::TestWithParam<DeadTakerCase> {};

TEST_P(DeadTakerTest, UnitGoesBackToTheWaiters) {
  const DeadTakerCase& param = GetParam();
  const bool creator_is_peer = param.peer_takes == kHoldsAsCreator;
  HANDLE semaphore = nullptr;
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  if (!creator_is_peer) semaphore = CreateSemaphoreA(nullptr, 1, 1, "taken");
  std::string commands = param.peer_takes;
  for (std::size_t start = 0; start < commands.size();) {
    const std::size_t end = std::min(commands.find(';', start), commands.size());
    const std::string reply = peer->Call(commands.substr(start, end - start));
    ASSERT_TRUE(reply == Ok() || reply == Ok(ERROR_ALREADY_EXISTS) ||
                reply == WaitResult(WAIT_OBJECT_0))
        << commands.substr(start, end - start) << ": " << reply;
    start = end + 1;
  }
  if (creator_is_peer) semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "taken");
  ASSERT_NE(semaphore, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[] = {never, semaphore};
  if (param.tried_while_alive) {
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 100), WAIT_TIMEOUT);
  }

  std::unique_ptr<lvtest::WaitingThread> sleeper;
  std::atomic<bool> sleeper_took_unit_of_dead_holder{false};
  if (param.wait == WaitAfterTheKill::kAsleepAtTheKill) {
    sleeper = std::make_unique<lvtest::WaitingThread>([&] {
      const DWORD result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      sleeper_took_unit_of_dead_holder = platform::TookUnitOfDeadHolder();
      return result;
    });
    sleeper->AwaitSleepInWaitAny();
  }
  peer->Kill();
  switch (param.wait) {
    case WaitAfterTheKill::kZeroMs:
      EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
      break;
    case WaitAfterTheKill::kZeroMsAny:
      EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
      break;
    case WaitAfterTheKill::kFiveSeconds:
      EXPECT_EQ(WaitForSingleObject(semaphore, 5000), WAIT_OBJECT_0);
      break;
    case WaitAfterTheKill::kAsleepAtTheKill:
      EXPECT_EQ(sleeper->Result(), WAIT_OBJECT_0 + 1);
      break;
  }
  // The taker of the unit learns that its holder before it died holding it.
  EXPECT_TRUE(param.wait == WaitAfterTheKill::kAsleepAtTheKill
                  ? sleeper_took_unit_of_dead_holder.load()
                  : platform::TookUnitOfDeadHolder());
  // Given back once, not once per waiter.
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(semaphore, 100), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(platform::TookUnitOfDeadHolder()) << "a unit given back in order";
  CloseHandle(never);
  CloseHandle(semaphore);
}

INSTANTIATE_TEST_SUITE_P(Takers, DeadTakerTest, testing::ValuesIn(kDeadTakerCases),
                         [](const testing::TestParamInfo<DeadTakerCase>& info) {
                           return std::string(info.param.label);
                         });

// Waits until a child process of ours sleeps in a futex call (the helper runs its script in its one
// thread, so that is its wait).
void AwaitChildAsleepInFutex() {
  constexpr int kFutexSyscall = 202;
  const std::string parent = std::to_string(getpid());
  for (;;) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return;
    bool asleep = false;
    while (dirent* entry = readdir(processes)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const std::string base = std::string("/proc/") + entry->d_name;
      std::ifstream stat(base + "/stat");
      std::string pid, command, state, parent_pid;
      // The command name of our helper holds no blanks.
      if (!(stat >> pid >> command >> state >> parent_pid) || parent_pid != parent) continue;
      std::ifstream syscall(base + "/syscall");
      int number = -1;
      if (syscall >> number && number == kFutexSyscall) asleep = true;
    }
    closedir(processes);
    if (asleep) return;
    sched_yield();
  }
}

// Signallers skip the wake-up when nobody sleeps. A sleeper killed in its sleep must not make the
// object miss the next sleeper: a later signal still wakes it.
struct KilledSleeperCase {
  const char* label;
  const char* peer_create;  // the peer's create-or-open of the object, named "killed-sleeper"
  HANDLE (*create_here)();
  BOOL (*signal)(HANDLE);
};

const KilledSleeperCase kKilledSleeperCases[] = {
    {"Semaphore", "semaphore s killed-sleeper 0 1",
     [] { return CreateSemaphoreA(nullptr, 0, 1, "killed-sleeper"); },
     [](HANDLE semaphore) { return ReleaseSemaphore(semaphore, 1, nullptr); }},
    {"AutoResetEvent", "event s killed-sleeper 0 0",
     [] { return CreateEventA(nullptr, FALSE, FALSE, "killed-sleeper"); }, SetEvent},
};

class KilledSleeperTest : public testing::TestWithParam<KilledSleeperCase> {};

TEST_P(KilledSleeperTest, LaterSleeperIsStillWoken) {
  const KilledSleeperCase& param = GetParam();
  HANDLE object = param.create_here();
  ASSERT_NE(object, nullptr);
  auto sleeper = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(sleeper->Call(param.peer_create), Ok(ERROR_ALREADY_EXISTS));
  sleeper->Send("wait s inf");
  AwaitChildAsleepInFutex();
  sleeper->Kill();
  for (int round = 0; round < 2; ++round) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE both[] = {never, object};
    lvtest::WaitingThread waiter([&] { return WaitForMultipleObjects(2, both, FALSE, INFINITE); });
    waiter.AwaitSleepInWaitAny();
    ASSERT_TRUE(param.signal(object));
    EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0 + 1) << round;
    EXPECT_EQ(WaitForSingleObject(object, 0), WAIT_TIMEOUT) << "the waiter took the signal";
    CloseHandle(never);
  }
  CloseHandle(object);
}

INSTANTIATE_TEST_SUITE_P(Calls, KilledSleeperTest, testing::ValuesIn(kKilledSleeperCases),
                         [](const testing::TestParamInfo<KilledSleeperCase>& info) {
                           return std::string(info.param.label);
                         });
#else
// Windows gives a dead taker's unit back to no one: the code that uses a one-unit semaphore as a
// lock finds it taken until its own time-out, and never hears of a dead holder.
TEST(DeadTakerTest, UnitStaysTakenOnWindows) {
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(peer->Call("semaphore s taken 1 1"), Ok());
  ASSERT_EQ(peer->Call("wait s inf"), WaitResult(WAIT_OBJECT_0));
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "taken");
  ASSERT_NE(semaphore, nullptr);
  peer->Kill();
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(semaphore, 100), WAIT_TIMEOUT);
  EXPECT_FALSE(platform::TookUnitOfDeadHolder());
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  CloseHandle(semaphore);
}
#endif  // the dead taker's unit and the sleepers seen through /proc

// --- Sections
// --------------------------------------------------------------------------------------

using SectionTest = CrossPeerTest;

TEST_P(SectionTest, ZeroFilledAndSharedWhole) {
  auto peer = Start();
  ASSERT_EQ(peer->Call("section v shared-bytes 100000"), Ok());
  ASSERT_EQ(peer->Call("map v"), Ok());
  EXPECT_EQ(peer->Call("read v 99990 10"), ".......... 0");
  ASSERT_EQ(peer->Call("write v 99995 tail"), Ok());
  // Opened through create with another size: the existing section, its own size.
  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, "shared-bytes");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view + 99995, 4), "tail");
  std::memcpy(view, "head", 4);
  EXPECT_EQ(peer->Call("read v 0 4"), "head 0");
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(section);
}

CROSS_PEER_SUITE(SectionTest);

// --- Waits
// -----------------------------------------------------------------------------------------

using WaitTest = CrossPeerTest;

TEST_P(WaitTest, WaitAnyReturnsTheLowestSignalledIndex) {
  auto peer = Start();
  std::vector<HANDLE> events;
  for (int i = 0; i < 4; ++i) {
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, ("any" + std::to_string(i)).c_str()));
    ASSERT_EQ(peer->Call("openevent e" + std::to_string(i) + " any" + std::to_string(i)), Ok());
  }
  EXPECT_EQ(peer->Call("waitany 0 e0 e1 e2 e3"), WaitResult(WAIT_TIMEOUT));
  SetEvent(events[3]);
  SetEvent(events[1]);
  EXPECT_EQ(peer->Call("waitany inf e0 e1 e2 e3"), WaitResult(WAIT_OBJECT_0 + 1));
  ResetEvent(events[1]);
  EXPECT_EQ(peer->Call("waitany inf e0 e1 e2 e3"), WaitResult(WAIT_OBJECT_0 + 3));
  ResetEvent(events[3]);
  peer->Send("waitany inf e0 e1 e2 e3");
  SetEvent(events[2]);
  EXPECT_EQ(peer->Receive(), WaitResult(WAIT_OBJECT_0 + 2));
  for (HANDLE event : events) CloseHandle(event);
}

// Mixed kinds in one wait-any: only the object that was taken is consumed, and an abandoned mutex
// reports WAIT_ABANDONED_0 + its index.
TEST_P(WaitTest, WaitAnyTakesOnlyTheObjectItReports) {
  auto peer = Start();
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 5, "mixed-semaphore");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "mixed-event");
  ASSERT_EQ(peer->Call("opensemaphore s mixed-semaphore"), Ok());
  ASSERT_EQ(peer->Call("openevent e mixed-event"), Ok());
  ASSERT_EQ(peer->Call("mutex m mixed-mutex 0"), Ok());
  ReleaseSemaphore(semaphore, 2, nullptr);
  SetEvent(event);
  EXPECT_EQ(peer->Call("waitany inf e s m"), WaitResult(WAIT_OBJECT_0));
  EXPECT_EQ(peer->Call("waitany inf e s m"), WaitResult(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << "one of the two posts is left";
  EXPECT_EQ(peer->Call("waitany inf e s m"), WaitResult(WAIT_OBJECT_0 + 2));
  EXPECT_EQ(peer->Call("release m"), Ok());  // so that the mutex goes with the peer's handle
  CloseHandle(semaphore);
  CloseHandle(event);
}

CROSS_PEER_SUITE(WaitTest);

// Wait-any over an event and a mutex that another process holds: the event wakes the sleeper, and
// the mutex still goes to its next waiter when released.
TEST(WaitAnyMutexTest, EventWakesAWaiterThatAlsoWaitsForAHeldMutex) {
  auto owner = lvtest::StartPeer(PeerKind::kProcess);
  auto other = lvtest::StartPeer(PeerKind::kProcess);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "pass-event");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "pass-mutex");
  ASSERT_EQ(owner->Call("openmutex m pass-mutex"), Ok());
  ASSERT_EQ(owner->Call("wait m inf"), WaitResult(WAIT_OBJECT_0));
  ASSERT_EQ(other->Call("openmutex m pass-mutex"), Ok());
  HANDLE both[] = {mutex, event};
  DWORD ours = WAIT_FAILED;
  std::thread waiter([&] { ours = WaitForMultipleObjects(2, both, FALSE, INFINITE); });
  other->Send("wait m inf");
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(ours, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(owner->Call("release m"), Ok());
  EXPECT_EQ(other->Receive(), WaitResult(WAIT_OBJECT_0));
  CloseHandle(event);
  CloseHandle(mutex);
}

// Process handles are waitable alongside the kernel objects.
TEST(WaitAnyProcessTest, ReportsTheProcessIndexWhenItEnds) {
  auto peer = lvtest::StartPeer(PeerKind::kProcess);
  std::string pid = peer->Call("pid");
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  ASSERT_NE(process, nullptr) << GetLastError();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {event, process};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
  lvtest::WaitingThread waiter([&] { return WaitForMultipleObjects(2, both, FALSE, INFINITE); });
  peer->Kill();
  EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0 + 1);
  CloseHandle(event);
  CloseHandle(process);
}

// --- Objects passed back and forth as a lock
// -------------------------------------------------------

// Two processes take one object in turns with infinite waits, many thousands of times. A waiter
// that sees the object signalled, loses it to the other party and then sees it given back before it
// sleeps must not sleep through that return: the object would stay signalled with its waiter asleep
// for good. Both parties run in helper processes; a hang is caught by the watchdog below, so the
// test fails instead of never ending.
struct TurnsCase {
  const char* label;
  const char* create;  // the object `x` named "turns", free to take
  const char* kind;
  const char* way;
};

const TurnsCase kTurnsCases[] = {
    {"SemaphoreSingle", "semaphore x turns 1 1", "semaphore", "single"},
    {"SemaphoreWaitAny", "semaphore x turns 1 1", "semaphore", "any"},
    {"AutoResetEventSingle", "event x turns 0 1", "event", "single"},
    {"AutoResetEventWaitAny", "event x turns 0 1", "event", "any"},
    {"MutexSingle", "mutex x turns 0", "mutex", "single"},
    {"MutexWaitAny", "mutex x turns 0", "mutex", "any"},
};

void PrintTo(const TurnsCase& param, std::ostream* out) {
  *out << param.label;
}

class TurnsTest : public testing::TestWithParam<TurnsCase> {
 protected:
  // Rounds of a few turns each, both parties starting together: a waiter stuck at the end of a
  // round stays stuck, as nobody takes the object again before it answers.
  static constexpr int kRounds = 4000;
  static constexpr int kTurnsPerRound = 8;
  // A hang detector, not a measure: all rounds take about a second.
  static constexpr auto kWatchdog = std::chrono::seconds(60);

  // Runs `drive` in a thread; false when it did not end within the watchdog's time, after `kill`
  // (which must make `drive` return) has run.
  template <class Drive, class Kill>
  static bool EndsInTime(Drive drive, Kill kill) {
    std::promise<void> ended;
    std::thread driver([&] {
      drive();
      ended.set_value();
    });
    bool finished = ended.get_future().wait_for(kWatchdog) == std::future_status::ready;
    if (!finished) kill();
    driver.join();
    return finished;
  }
};

TEST_P(TurnsTest, NeitherPartySleepsThroughTheOthersRelease) {
  const TurnsCase& param = GetParam();
  auto first = lvtest::StartPeer(PeerKind::kProcess);
  auto second = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(first->Call(param.create), Ok());
  ASSERT_EQ(second->Call(param.create), Ok(ERROR_ALREADY_EXISTS));
  const std::string turns =
      std::string("turns x ") + param.kind + " " + std::to_string(kTurnsPerRound) + " " + param.way;
  const std::string all_turns = std::to_string(kTurnsPerRound) + " 0";
  int rounds_done = 0;
  std::string bad_reply;
  bool finished = EndsInTime(
      [&] {
        for (; rounds_done < kRounds && bad_reply.empty(); ++rounds_done) {
          first->Send(turns);
          second->Send(turns);
          for (auto* party : {first.get(), second.get()}) {
            std::string reply = party->Receive();
            if (reply != all_turns && bad_reply.empty()) {
              bad_reply = reply.empty() ? "(ended)" : reply;
            }
          }
        }
      },
      [&] {
        // Their replies' pipes close with them, which ends the driver.
        first->Kill();
        second->Kill();
      });
  ASSERT_TRUE(finished) << "a party slept for good with the object given back, in round "
                        << rounds_done;
  EXPECT_EQ(bad_reply, "") << "round " << rounds_done;
}

// The same between two threads on an unnamed object, whose words are private to the process; the
// threads run in a helper process, so that a hang can be ended.
TEST_P(TurnsTest, NeitherThreadSleepsThroughTheOthersReleaseOfAnUnnamedObject) {
  const TurnsCase& param = GetParam();
  auto helper = lvtest::StartPeer(PeerKind::kProcess);
  std::string reply;
  bool finished = EndsInTime(
      [&] {
        reply =
            helper->Call(std::string("threadturns ") + param.kind + " " + std::to_string(kRounds) +
                         " " + std::to_string(kTurnsPerRound) + " " + param.way);
      },
      [&] { helper->Kill(); });
  ASSERT_TRUE(finished) << "a thread slept for good with the object given back";
  EXPECT_EQ(reply, std::to_string(kRounds) + " 0");
}

INSTANTIATE_TEST_SUITE_P(Objects, TurnsTest, testing::ValuesIn(kTurnsCases),
                         [](const testing::TestParamInfo<TurnsCase>& info) {
                           return std::string(info.param.label);
                         });

// A timed wait under the fake clock has no real time-out: it ends once the clock is moved past its
// deadline, however long that takes in real time, and with the object still unsignalled.
TEST(FakeClockWaitTest, EndsOnlyWhenTheClockIsMovedPastItsDeadline) {
  platform::FakeClock::Install(SYSTEMTIME{2026, 1, 4, 1, 12, 0, 0, 0});
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    result = WaitForSingleObject(event, 60000);
    finished = true;
  });
  // The waiter takes its deadline whenever it gets to run: the clock goes on moving until it ends.
  const bool ended = lvtest::Eventually([&] {
    platform::FakeClock::Advance(10000);
    return finished.load();
  });
  EXPECT_TRUE(ended) << "the clock's moves did not end the wait";
  if (!ended) SetEvent(event);  // so that the waiter can be joined
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  platform::FakeClock::Uninstall();
}

#ifndef _WIN32
// The waiters of these cases are seen asleep through /proc, and a dead taker of a semaphore is
// Linux's alone.
class FakeClockTest : public testing::Test {
 protected:
  void SetUp() override { platform::FakeClock::Install(SYSTEMTIME{2026, 1, 4, 1, 12, 0, 0, 0}); }
  void TearDown() override { platform::FakeClock::Uninstall(); }
};

// Time-outs run on the platform clock: a wait ends when the clock reaches its limit, not before.
TEST_F(FakeClockTest, TimeOutsFollowThePlatformClock) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "timed");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "timed-mutex");
  auto owner = lvtest::StartPeer(PeerKind::kThread);
  ASSERT_EQ(owner->Call("openmutex m timed-mutex"), Ok());
  ASSERT_EQ(owner->Call("wait m inf"), WaitResult(WAIT_OBJECT_0));
  HANDLE both[] = {event, event};
  lvtest::WaitingThread single([&] { return WaitForSingleObject(event, 1000); });
  lvtest::WaitingThread on_mutex([&] { return WaitForSingleObject(mutex, 1000); });
  lvtest::WaitingThread multiple([&] { return WaitForMultipleObjects(2, both, FALSE, 5000); });
  // Each has taken its deadline from the standing clock and sleeps.
  for (auto* waiter : {&single, &on_mutex, &multiple}) waiter->AwaitSleepInWaitAny();
  platform::FakeClock::Advance(999);
  platform::FakeClock::Advance(1);
  EXPECT_EQ(single.Result(), WAIT_TIMEOUT);
  EXPECT_EQ(on_mutex.Result(), WAIT_TIMEOUT);
  EXPECT_FALSE(multiple.Finished());
  multiple.AwaitSleepInWaitAny();
  EXPECT_FALSE(multiple.Finished());
  platform::FakeClock::Advance(4000);
  EXPECT_EQ(multiple.Result(), WAIT_TIMEOUT);
  EXPECT_EQ(owner->Call("release m"), Ok());
  CloseHandle(event);
  CloseHandle(mutex);
}

// Nobody signals a death, so a sleeper looks at the taker now and then: less and less often while
// the same living taker holds on, and never so seldom that a dead taker keeps it waiting longer
// than 500 ms.
TEST_F(FakeClockTest, SleeperLooksAtALivingTakerSeldomAndFindsItDeadInTime) {
  auto taker = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(taker->Call("semaphore s held-long 0 1"), Ok());
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "held-long");
  ASSERT_NE(semaphore, nullptr);
  lvtest::WaitingThread sleeper([&] { return WaitForSingleObject(semaphore, 100000); });
  // A look on every wake-up; the holding lasts long enough for the interval to grow to its longest.
  for (int second = 0; second < 10; ++second) {
    sleeper.WakeAndAwaitNextSleep([] { platform::FakeClock::Advance(1000); });
  }
  ASSERT_FALSE(sleeper.Finished());
  taker->Kill();
  sleeper.WakeAndAwaitNextSleep([] { platform::FakeClock::Advance(499); });
  EXPECT_FALSE(sleeper.Finished()) << "looked again within 500 ms of a look that found it alive";
  sleeper.WakeAndAwaitNextSleep([] { platform::FakeClock::Advance(1); });
  EXPECT_TRUE(sleeper.Finished()) << "no look within 500 ms of the last one";
  platform::FakeClock::Advance(100000);  // ends a sleeper that did not look
  EXPECT_EQ(sleeper.Result(), WAIT_OBJECT_0);
  CloseHandle(semaphore);
}

// A caller that polls a held lock with tries of 0 ms looks at its taker as seldom as a sleeper
// does, and still finds it dead within 500 ms of its death.
TEST_F(FakeClockTest, PollerFindsADeadTakerInTime) {
  auto taker = lvtest::StartPeer(PeerKind::kProcess);
  ASSERT_EQ(taker->Call("semaphore s polled 0 1"), Ok());
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "polled");
  ASSERT_NE(semaphore, nullptr);
  // A holding long enough for the interval between looks to grow to its longest.
  for (int step = 0; step < 100; ++step) {
    ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    platform::FakeClock::Advance(100);
  }
  taker->Kill();
  int waited_ms = 0;
  while (WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0 && waited_ms <= 1000) {
    platform::FakeClock::Advance(10);
    waited_ms += 10;
  }
  EXPECT_LE(waited_ms, 500) << "a dead taker kept a poller out longer than 500 ms";
  EXPECT_TRUE(platform::TookUnitOfDeadHolder());
  CloseHandle(semaphore);
}
#endif

// --- Bad calls
// -------------------------------------------------------------------------------------

TEST(BadCallTest, OverLongNamesAreRefusedForEveryKind) {
  std::string longest(259, 'n');
  std::string too_long(260, 'n');
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    HANDLE handle = CreateHere(kind, longest.c_str());
    ASSERT_NE(handle, nullptr);
    HANDLE opened = OpenHere(kind, longest.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    CloseHandle(handle);
    EXPECT_EQ(CreateHere(kind, too_long.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(OpenHere(kind, too_long.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  }
}

struct BadCall {
  const char* label;
  bool (*call)();  // true when the call failed as it should
  DWORD expected_error;
};

HANDLE Event() {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
HANDLE Section() {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
}

const BadCall kBadCalls[] = {
    {"SemaphoreMaximumZero", [] { return CreateSemaphoreA(nullptr, 0, 0, "s") == nullptr; },
     ERROR_INVALID_PARAMETER},
    {"SemaphoreInitialAboveMaximum", [] { return CreateSemaphoreA(nullptr, 3, 2, "s") == nullptr; },
     ERROR_INVALID_PARAMETER},
    {"SemaphoreNegativeInitial",
     [] { return CreateSemaphoreA(nullptr, -1, 2, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
    {"SectionOfSizeZero",
     [] {
       return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "z") ==
              nullptr;
     },
     ERROR_INVALID_PARAMETER},
    {"SectionOfAFile",
     [] { return CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 16, "f") == nullptr; },
     ERROR_INVALID_HANDLE},
    {"OpenMissing", [] { return OpenEventA(EVENT_ALL_ACCESS, FALSE, "missing") == nullptr; },
     ERROR_FILE_NOT_FOUND},
    {"OpenUnnamed", [] { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, nullptr) == nullptr; },
     ERROR_INVALID_PARAMETER},
    {"SetEventOnMutex", [] { return !SetEvent(CreateMutexA(nullptr, FALSE, nullptr)); },
     ERROR_INVALID_HANDLE},
    {"ReleaseMutexOnEvent", [] { return !ReleaseMutex(Event()); }, ERROR_INVALID_HANDLE},
    {"ReleaseSemaphoreOnEvent", [] { return !ReleaseSemaphore(Event(), 1, nullptr); },
     ERROR_INVALID_HANDLE},
    {"WaitOnSection", [] { return WaitForSingleObject(Section(), 0) == WAIT_FAILED; },
     ERROR_INVALID_HANDLE},
    {"WaitOnNull", [] { return WaitForSingleObject(nullptr, 0) == WAIT_FAILED; },
     ERROR_INVALID_HANDLE},
    {"MapAnEvent", [] { return MapViewOfFile(Event(), FILE_MAP_READ, 0, 0, 0) == nullptr; },
     ERROR_INVALID_HANDLE},
    {"MapUnaligned", [] { return MapViewOfFile(Section(), FILE_MAP_READ, 0, 4096, 0) == nullptr; },
     ERROR_MAPPED_ALIGNMENT},
    {"MapBeyondTheEnd",
     [] { return MapViewOfFile(Section(), FILE_MAP_READ, 0, 0, 8192) == nullptr; },
     ERROR_ACCESS_DENIED},
    {"MapReadOnlyForWriting",
     [] {
       HANDLE section =
           CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
       return MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0) == nullptr;
     },
     ERROR_ACCESS_DENIED},
    {"UnmapUnknownAddress", [] { return !UnmapViewOfFile(&kBadCalls); }, ERROR_INVALID_ADDRESS},
    {"CloseTwice",
     [] {
       HANDLE event = Event();
       return CloseHandle(event) && !CloseHandle(event);
     },
     ERROR_INVALID_HANDLE},
    {"CloseInvalid", [] { return !CloseHandle(INVALID_HANDLE_VALUE); }, ERROR_INVALID_HANDLE},
    {"WaitAnyOverNone",
     [] {
       HANDLE none[1] = {};
       return WaitForMultipleObjects(0, none, FALSE, 0) == WAIT_FAILED;
     },
     ERROR_INVALID_PARAMETER},
    {"WaitAnyOverTooMany",
     [] {
       std::vector<HANDLE> events(MAXIMUM_WAIT_OBJECTS + 1);
       for (HANDLE& event : events) event = Event();
       return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events.data(), FALSE, 0) ==
              WAIT_FAILED;
     },
     ERROR_INVALID_PARAMETER},
    {"WaitAll",
     [] {
       HANDLE events[2] = {Event(), Event()};
       return WaitForMultipleObjects(2, events, TRUE, 0) == WAIT_FAILED;
     },
     ERROR_INVALID_PARAMETER},
    {"WaitAnyWithAClosedHandle",
     [] {
       HANDLE events[2] = {Event(), Event()};
       CloseHandle(events[1]);
       return WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_FAILED;
     },
     ERROR_INVALID_HANDLE},
};

class BadCallTest : public testing::TestWithParam<BadCall> {};

TEST_P(BadCallTest, FailsWithItsErrorNumber) {
  SetLastError(0);
  EXPECT_TRUE(GetParam().call());
  EXPECT_EQ(GetLastError(), GetParam().expected_error);
}

INSTANTIATE_TEST_SUITE_P(Calls, BadCallTest, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall>& info) {
                           return info.param.label;
                         });

#ifndef _WIN32
// The handle table and the descriptors and mappings behind the objects are Linux's: Windows keeps
// its handles itself.

// A handle closed by one thread while another thread is inside a call on it: the object lives until
// that call is over, then goes.
TEST(HandleTableTest, CloseDuringAUseDestroysTheObjectWhenTheUseEnds) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "in-use");
  {
    platform::HandleUse use(event);
    ASSERT_NE(use.get(), nullptr);
    std::thread([&] { EXPECT_TRUE(CloseHandle(event)); }).join();
    EXPECT_EQ(use.get()->Kind(), platform::ObjectKind::kEvent);
    std::vector<platform::KernelObjectInfo> objects;
    ASSERT_EQ(platform::ListKernelObjects(&objects), ERROR_SUCCESS);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "in-use");
  }
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "in-use"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// --- Resources
// -------------------------------------------------------------------------------------

std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  if (DIR* listing = opendir(directory)) {
    while (readdir(listing) != nullptr) ++count;
    closedir(listing);
  }
  return count;
}

// Mappings of a file: every view and object state the platform maps; the allocator's own
// anonymous mappings come and go with its needs (and a sanitizer's).
std::size_t CountFileMappings() {
  std::ifstream in("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" /") != std::string::npos) ++count;
  }
  return count;
}

// Closing every handle and view gives back every descriptor and mapping, named or not.
TEST(ResourceTest, ClosingEverythingReturnsToTheStartingDescriptorsAndMappings) {
  // Warm up what the platform keeps for the whole process (runtime directory, thread state).
  CloseHandle(CreateEventA(nullptr, TRUE, FALSE, "warm-up"));
  std::size_t descriptors = CountEntries("/proc/self/fd");
  std::size_t mappings = CountFileMappings();
  std::vector<HANDLE> handles;
  std::vector<void*> views;
  for (const char* name : {"res", static_cast<const char*>(nullptr)}) {
    handles.push_back(CreateEventA(nullptr, FALSE, TRUE, name));
    handles.push_back(CreateMutexA(nullptr, TRUE, name ? "res-mutex" : nullptr));
    handles.push_back(CreateSemaphoreA(nullptr, 1, 2, name ? "res-semaphore" : nullptr));
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000,
                                        name ? "res-section" : nullptr);
    handles.push_back(section);
    views.push_back(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    views.push_back(MapViewOfFile(section, FILE_MAP_READ, 0, 65536, 0));
  }
  handles.push_back(OpenEventA(EVENT_ALL_ACCESS, FALSE, "res"));
  HANDLE mutexes[] = {handles[1], handles[5]};
  EXPECT_EQ(WaitForMultipleObjects(2, mutexes, FALSE, 0), WAIT_OBJECT_0);  // recursion
  for (HANDLE mutex : mutexes) ReleaseMutex(mutex);
  ReleaseMutex(handles[1]);
  EXPECT_GT(CountEntries("/proc/self/fd"), descriptors);
  for (void* view : views) EXPECT_TRUE(UnmapViewOfFile(view));
  for (HANDLE handle : handles) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  EXPECT_EQ(CountFileMappings(), mappings);
}

#endif  // the handle table and the resources

}  // namespace
