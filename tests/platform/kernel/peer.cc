/*
 * Runs an object script behind a pair of text channels, one for commands and one for replies.
 * StartPeer picks the carrier: a thread fed by two in-memory queues, or a spawned helper with
 * pipes on its standard input and output. Either way an empty reply marks the end, and ending a
 * peer twice is harmless because the first end clears what the later call tests.
 */
#include "tests/platform/kernel/peer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/platform/kernel/object_script.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace lvtest {
namespace {

class LineQueue {
 public:
  void Push(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
    ready_.notify_all();
  }
  std::string Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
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
          // Releases a Receive that is waiting when the script ends; without this line it would
          // block on an empty queue.
          replies_.Push("");
        }) {}
  // The thread's handles belong to the test's process, which goes on: closed once the peer is over,
  // so that the next test starts on a namespace without them.
  ~ThreadPeer() override {
    // The thread must be joined first, since it uses script_ until its loop ends.
    Exit();
    script_.CloseEverything();
  }
  void Send(const std::string& command) override { commands_.Push(command); }
  std::string Receive() override { return replies_.Pop(); }
  void Kill() override { Exit(); }
  void Exit() override {
    if (!thread_.joinable()) return;
    // Queued behind earlier commands, so the thread takes those first.
    commands_.Push("exit");
    thread_.join();
  }

 private:
  LineQueue commands_;
  LineQueue replies_;
  ObjectScript script_;
  // Declared last: the thread starts in the constructor and at once uses the queues and the
  // script, which must exist by then.
  std::thread thread_;
};

class ProcessPeer final : public Peer {
 public:
  ProcessPeer() {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the pipe ends out of the helper, except for the copies dup2 makes as
    // descriptors 0 and 1.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string program = TestBinaryDir() + "/kernel_object_helper";
    char* argv[] = {program.data(), nullptr};
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept the helper's ends, a Receive after the helper's death would never see end
    // of file.
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    commands_ = fdopen(to_child[1], "w");
    replies_ = fdopen(from_child[0], "r");
  }
  ~ProcessPeer() override {
    Exit();
    fclose(replies_);
  }
  void Send(const std::string& command) override {
    fprintf(commands_, "%s\n", command.c_str());
    // A pipe stream is fully buffered, so an unflushed command would not reach the helper.
    fflush(commands_);
  }
  std::string Receive() override {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&line, &capacity, replies_);
    std::string reply = length > 0 ? std::string(line, static_cast<size_t>(length)) : "";
    free(line);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  void Kill() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap();
  }
  void Exit() override {
    if (pid_ <= 0) return;
    Send("exit");
    Reap();
  }

 private:
  // Setting pid_ to -1 turns later Kill and Exit calls into no-ops. replies_ stays open until
  // destruction, so replies already written can still be read.
  void Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    fclose(commands_);
    commands_ = nullptr;
  }

  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* replies_ = nullptr;
};

}  // namespace

std::unique_ptr<Peer> StartPeer(PeerKind kind) {
  if (kind == PeerKind::kThread) return std::make_unique<ThreadPeer>();
  return std::make_unique<ProcessPeer>();
}

const char* PeerKindName(PeerKind kind) { return kind == PeerKind::kThread ? "Thread" : "Process"; }

}  // namespace lvtest
