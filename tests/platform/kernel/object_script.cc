/*
 * Interprets one command line at a time against two maps, one from the script's variable names to
 * handles and one to mapped views. Run splits the words, clears the last error, makes the call the
 * command stands for and formats its result together with the last error; the turn-taking commands
 * loop over many calls before their single reply. What one line creates stays in the maps for
 * later lines, until a close, an unmap or CloseEverything takes it out.
 */
#include "tests/platform/kernel/object_script.h"

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process/process.h"

namespace lvtest {
namespace {

// Text other than "inf" goes through std::stoul, which throws when it does not begin with a
// number, so a command that lacks its MS throws instead of waiting.
win::DWORD ParseMilliseconds(const std::string& text) {
  return text == "inf" ? win::INFINITE : static_cast<win::DWORD>(std::stoul(text));
}

// The call that gives `result` has run before the last error is read here, so both belong
// together: creating a named object that already exists gives "1 183".
std::string Reply(unsigned long long result) {
  return std::to_string(result) + " " + std::to_string(win::GetLastError());
}

// Takes the object as a lock `count` times with infinite waits and gives it back each time, as two
// parties sharing it would. Returns the turns completed: fewer than `count` when a call failed.
unsigned long TakeTurns(win::HANDLE lock, const std::string& kind, unsigned long count,
                        bool through_wait_any) {
  // Wait-any sleeps on every object's word at once; this one is never signalled.
  win::HANDLE never =
      through_wait_any ? win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr) : nullptr;
  // The lock comes first, so taking it gives WAIT_OBJECT_0 + 0, the same value as from the single
  // wait, and one comparison serves both ways.
  const win::HANDLE both[] = {lock, never};
  unsigned long turn = 0;
  for (; turn < count; ++turn) {
    win::DWORD result = through_wait_any
                            ? win::WaitForMultipleObjects(2, both, win::FALSE, win::INFINITE)
                            : win::WaitForSingleObject(lock, win::INFINITE);
    // An abandoned mutex ends the loop too, because its wait result differs from WAIT_OBJECT_0.
    if (result != win::WAIT_OBJECT_0) break;
    // A kind other than mutex or semaphore is treated as an event: the wait used up an auto-reset
    // signal, and setting it again passes the turn on.
    win::BOOL given_back = kind == "mutex"       ? win::ReleaseMutex(lock)
                           : kind == "semaphore" ? win::ReleaseSemaphore(lock, 1, nullptr)
                                                 : win::SetEvent(lock);
    // Leaves before the increment, so a turn whose give-back failed is not counted.
    if (!given_back) break;
  }
  if (never != nullptr) win::CloseHandle(never);
  return turn;
}

// The same in turns between two threads of this process, on an unnamed object of `kind` that is
// free to take: `rounds` rounds of `count` turns each, the threads started afresh for every round.
// Returns the rounds in which both threads completed every turn.
unsigned long TakeTurnsBetweenThreads(const std::string& kind, unsigned long rounds,
                                      unsigned long count, bool through_wait_any) {
  // Each kind starts with exactly one turn to take: an unowned mutex, a semaphore at 1 of 1, or a
  // signalled auto-reset event.
  win::HANDLE lock = kind == "mutex" ? win::CreateMutexA(nullptr, win::FALSE, nullptr)
                     : kind == "semaphore"
                         ? win::CreateSemaphoreA(nullptr, 1, 1, nullptr)
                         : win::CreateEventA(nullptr, win::FALSE, win::TRUE, nullptr);
  if (lock == nullptr) return 0;
  unsigned long round = 0;
  for (; round < rounds; ++round) {
    // Each thread writes its own slot, and the join below comes before the comparison, so the
    // counts need no lock.
    unsigned long turns[2] = {0, 0};
    std::thread other([&] { turns[1] = TakeTurns(lock, kind, count, through_wait_any); });
    turns[0] = TakeTurns(lock, kind, count, through_wait_any);
    other.join();
    // A round that falls short is not counted: when the third of ten fails, the result is 2.
    if (turns[0] != count || turns[1] != count) break;
  }
  win::CloseHandle(lock);
  return round;
}

}  // namespace

bool ObjectScript::Run(const std::string& line, std::string* reply) {
  std::istringstream in(line);
  std::string command, var, name;
  in >> command;
  // Leaves `reply` untouched; the caller must not send it on.
  if (command == "exit") return false;
  if (command == "pid") {
    *reply = std::to_string(win::GetCurrentProcessId()) + " 0";
    return true;
  }
  // Handled before the common read of `var`, because the word after this command is the time-out.
  if (command == "waitany") {
    std::string ms;
    in >> ms;
    // A name the script does not hold adds a null handle instead of being skipped, so the index in
    // the result still matches the order of the names.
    std::vector<win::HANDLE> handles;
    while (in >> var) handles.push_back(handles_[var]);
    // A call that succeeds need not reset the last error, so an earlier command's error would
    // otherwise show up in this reply.
    win::SetLastError(0);
    win::DWORD result = win::WaitForMultipleObjects(
        static_cast<win::DWORD>(handles.size()), handles.data(), win::FALSE, ParseMilliseconds(ms));
    *reply = Reply(result);
    return true;
  }
  in >> var;
  win::SetLastError(0);
  // Stores the handle only on success: a failed create or open leaves whatever the name held
  // before.
  auto keep = [&](win::HANDLE handle) {
    if (handle != nullptr) handles_[var] = handle;
    *reply = Reply(handle != nullptr ? 1 : 0);
  };
  if (command == "event") {
    int manual = 0, initial = 0;
    in >> name >> manual >> initial;
    keep(win::CreateEventA(nullptr, manual, initial, name.c_str()));
  } else if (command == "openevent") {
    in >> name;
    keep(win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, name.c_str()));
  } else if (command == "mutex") {
    int owner = 0;
    in >> name >> owner;
    keep(win::CreateMutexA(nullptr, owner, name.c_str()));
  } else if (command == "openmutex") {
    in >> name;
    keep(win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, name.c_str()));
  } else if (command == "semaphore") {
    int initial = 0, maximum = 0;
    in >> name >> initial >> maximum;
    keep(win::CreateSemaphoreA(nullptr, initial, maximum, name.c_str()));
  } else if (command == "opensemaphore") {
    in >> name;
    keep(win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE, name.c_str()));
  } else if (command == "section") {
    unsigned long size = 0;
    in >> name >> size;
    // INVALID_HANDLE_VALUE asks for a section without a file behind it; the size travels in the
    // low half, with the high half 0.
    keep(win::CreateFileMappingA(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                 static_cast<win::DWORD>(size), name.c_str()));
  } else if (command == "opensection") {
    in >> name;
    keep(win::OpenFileMappingA(win::FILE_MAP_WRITE, win::FALSE, name.c_str()));
  } else if (command == "map") {
    // Offset 0 and length 0 map the whole section.
    void* view = win::MapViewOfFile(handles_[var], win::FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view != nullptr) views_[var] = static_cast<char*>(view);
    *reply = Reply(view != nullptr ? 1 : 0);
  } else if (command == "unmap") {
    *reply = Reply(win::UnmapViewOfFile(views_[var]));
    // The entry goes whatever the call answered, so CloseEverything does not unmap the view a
    // second time.
    views_.erase(var);
  } else if (command == "write") {
    std::size_t offset = 0;
    std::string text;
    in >> offset >> text;
    // Copies one blank-free word without a terminating zero. The command's author keeps offset
    // plus length within the mapped size, here and in "read".
    std::memcpy(views_[var] + offset, text.data(), text.size());
    *reply = Reply(1);
  } else if (command == "read") {
    std::size_t offset = 0, length = 0;
    in >> offset >> length;
    // Built from a length, not up to the first zero, so "ab" followed by two zero bytes reads as
    // "ab.." for length 4.
    std::string text(views_[var] + offset, length);
    for (char& c : text) {
      if (c == '\0') c = '.';  // zero bytes show as dots
    }
    *reply = text + " " + std::to_string(win::GetLastError());
  } else if (command == "set") {
    *reply = Reply(win::SetEvent(handles_[var]));
  } else if (command == "reset") {
    *reply = Reply(win::ResetEvent(handles_[var]));
  } else if (command == "release") {
    *reply = Reply(win::ReleaseMutex(handles_[var]));
  } else if (command == "post") {
    win::LONG count = 0, previous = -1;
    in >> count;
    // A previous count of 0 is a valid success, so a failure needs the "fail" prefix to be told
    // apart.
    win::BOOL ok = win::ReleaseSemaphore(handles_[var], count, &previous);
    *reply = ok ? Reply(static_cast<unsigned long long>(previous)) : "fail " + Reply(0);
  } else if (command == "wait") {
    std::string ms;
    in >> ms;
    *reply = Reply(win::WaitForSingleObject(handles_[var], ParseMilliseconds(ms)));
  } else if (command == "turns") {
    std::string kind, way;
    unsigned long count = 0;
    in >> kind >> count >> way;
    *reply = Reply(TakeTurns(handles_[var], kind, count, way == "any"));
  } else if (command == "threadturns") {
    // VAR is the kind here: the object is the command's own.
    std::string way;
    unsigned long rounds = 0, count = 0;
    in >> rounds >> count >> way;
    *reply = Reply(TakeTurnsBetweenThreads(var, rounds, count, way == "any"));
  } else if (command == "close") {
    *reply = Reply(win::CloseHandle(handles_[var]));
    handles_.erase(var);
  } else {
    *reply = "unknown-command 0";
  }
  // An unknown command gets a reply as well, since the other side waits for one line per command.
  return true;
}

// Both maps end up empty, so a second call does nothing.
void ObjectScript::CloseEverything() {
  for (auto& [name, view] : views_) win::UnmapViewOfFile(view);
  views_.clear();
  for (auto& [name, handle] : handles_) win::CloseHandle(handle);
  handles_.clear();
}

}  // namespace lvtest
