// A second process for the cross-process tests: the ipc_peer helper, started with a command, and
// named events through which test and peer tell each other how far they are.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace ipctest {

// The elements of the batch writer: each Put carries kBatchElements of them, numbered so that a
// reader can tell a whole batch from a torn one. They are large, so that a Put spends its time
// copying and a writer killed at some moment is most likely killed inside one.
struct BatchElement {
  win::DWORD writer;
  win::DWORD batch;
  win::DWORD index;
  win::DWORD check;  // ~index
  win::BYTE filler[1008];
};
constexpr win::DWORD kBatchElements = 256;

// The elements of the FIFO whose writer runs out of memory: large, so that its deferred buffer
// lives in a mapping of its own and cannot grow from memory the process already has.
constexpr unsigned long kLargeElementBytes = 1ul << 20;

class Peer {
 public:
  // Starts ipc_peer with `arguments` (its command line after the program).
  explicit Peer(const std::string& arguments);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Waits for the peer to end and returns its exit code.
  win::DWORD Join();
  // Kills the peer (SIGKILL) and waits until it is gone.
  void Kill();

 private:
  win::HANDLE process_ = nullptr;
};

// A named manual-reset event that either side may create first.
class Signal {
 public:
  explicit Signal(const std::string& name);
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Set();
  void Reset();
  // Waits without limit; the test's own time-out guards against a peer that never answers.
  void Wait();
  bool IsSet();

 private:
  win::HANDLE event_;
};

// A view of a named section, as a peer that does not play by the rules would have it.
class SectionView {
 public:
  SectionView(const std::string& section_name, std::size_t bytes);
  ~SectionView();
  SectionView(const SectionView&) = delete;
  SectionView& operator=(const SectionView&) = delete;

  bool Mapped() const { return view_ != nullptr; }
  win::DWORD ReadWord(std::size_t offset) const;
  void WriteWord(std::size_t offset, win::DWORD value);
  const win::BYTE* Bytes() const { return static_cast<const win::BYTE*>(view_); }

 private:
  win::HANDLE section_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace ipctest
