/*
 * Gives tests a second party behind one interface: an ObjectScript on a thread, fed through two
 * in-memory queues, or the helper program, fed through two pipes. Send returns without waiting for
 * a reply and Receive blocks for the next one, so a test can act while a command is still waiting.
 * Each peer remembers that it has ended, which lets the destructor call Exit again after a Kill or
 * an Exit.
 */
#include "tests/platform/kernel/peer.h"

#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/platform/kernel/object_script.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

// An unbounded first-in, first-out queue between two threads: Push does not wait for room, Pop
// blocks until a line is there.
class LineQueue {
 public:
  void Push(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
    ready_.notify_all();
  }
  std::string Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping and after each wake, so a line pushed earlier is not
    // missed and a spurious wake does no harm.
    ready_.wait(lock, [&] { return !lines_.empty(); });
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
};

class ThreadPeer final : public Peer {
 public:
  ThreadPeer()
      : thread_([this] {
          std::string reply;
          while (script_.Run(commands_.Pop(), &reply)) replies_.Push(reply);
          // Lets a Receive that follows the end return "" instead of blocking for good.
          replies_.Push("");
        }) {}
  // The thread's handles belong to the test's process, which goes on: closed once the peer is over,
  // so that the next test starts on a namespace without them.
  ~ThreadPeer() override {
    // The join inside must come first: after it no other thread uses script_.
    Exit();
    script_.CloseEverything();
  }
  void Send(const std::string& command) override { commands_.Push(command); }
  std::string Receive() override { return replies_.Pop(); }
  void Kill() override { Exit(); }
  void Exit() override {
    if (!thread_.joinable()) return;
    // Queued behind the commands already sent, so a wait in progress has to finish before the
    // thread can end.
    commands_.Push("exit");
    thread_.join();
  }

 private:
  LineQueue commands_;
  LineQueue replies_;
  ObjectScript script_;
  // Declared last, so the queues and the script exist before the thread that uses them starts.
  std::thread thread_;
};

class ProcessPeer final : public Peer {
 public:
  ProcessPeer() {
    int to_child[2], from_child[2];
    MakePipe(to_child);
    MakePipe(from_child);
    ChildOptions options;
    options.stdin_fd = to_child[0];
    options.stdout_fd = from_child[1];
    process_.emplace(std::vector<std::string>{TestBinaryDir() + "/kernel_object_helper"}, options);
    // The child's ends are closed here. With the write end still open in this process, Receive
    // would not see the end of file when the helper dies.
    close(to_child[0]);
    close(from_child[1]);
    if (!process_->Started()) throw std::runtime_error("cannot start the kernel object helper");
    commands_ = fdopen(to_child[1], "w");
    replies_ = fdopen(from_child[0], "r");
  }
  ~ProcessPeer() override {
    Exit();
    fclose(replies_);
  }
  void Send(const std::string& command) override {
    fprintf(commands_, "%s\n", command.c_str());
    // A stream on a pipe is buffered in full; unflushed, the command would stay here while the
    // test waits for its reply.
    fflush(commands_);
  }
  std::string Receive() override {
    std::string reply;
    // A reply longer than 255 characters arrives in several parts, joined until the newline. End
    // of file gives what has come so far, or "".
    char part[256];
    while (fgets(part, sizeof part, replies_) != nullptr) {
      reply += part;
      if (reply.back() == '\n') break;
    }
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
  }
  void Kill() override {
    if (!process_) return;
    process_->KillGroup();
    Forget();
  }
  void Exit() override {
    if (!process_) return;
    Send("exit");
    process_->Wait();
    Forget();
  }

 private:
  // An empty process_ marks the peer as ended. replies_ stays open until the destructor, so
  // replies written before the end can still be read.
  void Forget() {
    process_.reset();
    fclose(commands_);
    commands_ = nullptr;
  }

  std::optional<ChildProcess> process_;
  FILE* commands_ = nullptr;
  FILE* replies_ = nullptr;
};

}  // namespace

std::unique_ptr<Peer> StartPeer(PeerKind kind) {
  if (kind == PeerKind::kThread) return std::make_unique<ThreadPeer>();
  return std::make_unique<ProcessPeer>();
}

const char* PeerKindName(PeerKind kind) {
  return kind == PeerKind::kThread ? "Thread" : "Process";
}

}  // namespace lvtest
