/*
 * Starts a helper process and wraps the kernel objects with which a test paces and observes it. A
 * test constructs a Peer, exchanges steps with it through Signals that both processes open by the
 * same name, and ends with Join for a normal exit or Kill for a sudden one. SectionView maps an
 * existing named section so that its raw bytes can be read or altered. Each object owns its
 * handles and releases them in its destructor.
 */
#include "tests/shared/ipc/peer.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "tests/support/test_support.h"

namespace ipctest {

Peer::Peer(const std::string& arguments) {
  std::string command_line = "\"" + lvtest::TestBinaryDir() + "/ipc_peer\" " + arguments;
  // CreateProcessA takes a writable command line, so the string is copied into a buffer that is
  // terminated by hand.
  std::vector<char> buffer(command_line.begin(), command_line.end());
  buffer.push_back('\0');
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  if (!win::CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, win::FALSE, 0, nullptr,
                           nullptr, &startup, &info)) {
    throw std::runtime_error("cannot start ipc_peer: error " + std::to_string(win::GetLastError()));
  }
  // Only the process handle is needed for waiting and killing.
  if (info.hThread != nullptr) win::CloseHandle(info.hThread);
  process_ = info.hProcess;
}

Peer::~Peer() {
  if (process_ == nullptr) return;
  win::DWORD exit_code = 0;
  // A peer that is still running when the test leaves, for instance after a failed assertion, must
  // not outlive it.
  if (win::GetExitCodeProcess(process_, &exit_code) && exit_code == win::STILL_ACTIVE) Kill();
  win::CloseHandle(process_);
}

win::DWORD Peer::Join() {
  win::WaitForSingleObject(process_, win::INFINITE);
  win::DWORD exit_code = 0;
  win::GetExitCodeProcess(process_, &exit_code);
  return exit_code;
}

void Peer::Kill() {
  win::TerminateProcess(process_, 1);
  // Termination is asynchronous; the wait makes sure the process has ended before the caller goes
  // on. The handle stays open for the destructor.
  win::WaitForSingleObject(process_, win::INFINITE);
}

Signal::Signal(const std::string& name)
    : event_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, name.c_str())) {
  if (event_ == nullptr) throw std::runtime_error("cannot create event " + name);
}

Signal::~Signal() {
  win::CloseHandle(event_);
}

void Signal::Reset() {
  win::ResetEvent(event_);
}

void Signal::Set() {
  win::SetEvent(event_);
}

void Signal::Wait() {
  win::WaitForSingleObject(event_, win::INFINITE);
}

bool Signal::IsSet() {
  // A zero time-out polls, and as the event is manual-reset, the poll does not clear it.
  return win::WaitForSingleObject(event_, 0) == win::WAIT_OBJECT_0;
}

// Failure does not throw but leaves view_ null, so callers check Mapped() before they read or
// write words.
SectionView::SectionView(const std::string& section_name, std::size_t bytes) {
  section_ = win::OpenFileMappingA(win::FILE_MAP_WRITE, win::FALSE, section_name.c_str());
  if (section_ != nullptr)
    view_ = win::MapViewOfFile(section_, win::FILE_MAP_ALL_ACCESS, 0, 0, bytes);
}

SectionView::~SectionView() {
  if (view_ != nullptr) win::UnmapViewOfFile(view_);
  if (section_ != nullptr) win::CloseHandle(section_);
}

win::DWORD SectionView::ReadWord(std::size_t offset) const {
  win::DWORD value;
  // Copying bytes lets the offset be unaligned; offset plus four must lie within the mapped bytes.
  std::memcpy(&value, static_cast<const char*>(view_) + offset, sizeof value);
  return value;
}

void SectionView::WriteWord(std::size_t offset, win::DWORD value) {
  std::memcpy(static_cast<char*>(view_) + offset, &value, sizeof value);
}

}  // namespace ipctest
