#include "tools/objects/objects_tool.h"

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <sstream>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/object_namespace.h"

namespace lvtools {

const char kObjectsToolUsage[] =
    "usage: lumivox-objects list\n"
    "       lumivox-objects signal NAME      set an event, or release a semaphore once\n"
    "       lumivox-objects reset NAME       reset an event\n"
    "       lumivox-objects wait NAME [MS]   wait for an event, semaphore or mutex (default: no\n"
    "                                        time-out); this takes what it waits for: an\n"
    "                                        auto-reset event's signal or one semaphore count; a\n"
    "                                        mutex is acquired and released again\n"
    "       lumivox-objects --help | --version\n"
    "exit codes: 0 done or signalled, 1 timed out, 2 usage, 3 no such object or wrong kind,\n"
    "            4 failure\n";

namespace {

using platform::KernelObjectInfo;
using platform::ObjectKind;

// Gives the STATE column for one object. The fields that are read depend on the kind, and a
// process has no state text, so its column stays blank.
std::string StateText(const KernelObjectInfo& object) {
  std::ostringstream text;
  switch (object.kind) {
    case ObjectKind::kEvent:
      text << (object.signalled ? "signalled" : "not signalled")
           << (object.manual_reset ? " (manual-reset)" : " (auto-reset)");
      break;
    case ObjectKind::kSemaphore:
      text << "count " << object.count << " of " << object.maximum;
      break;
    case ObjectKind::kMutex:
      // An owner thread of 0 means that nobody holds the mutex. The abandoned mark is shown
      // separately, since it can go with a free mutex as well as an owned one.
      if (object.owner_thread == 0) {
        text << (object.abandoned ? "free (abandoned)" : "free");
      } else {
        text << "owned by thread " << object.owner_thread;
        if (object.owner_process != 0) text << " of process " << object.owner_process;
        if (object.abandoned) text << " (abandoned)";
      }
      break;
    case ObjectKind::kSection:
      text << object.section_size << " bytes";
      break;
    case ObjectKind::kProcess:
      break;
  }
  return text.str();
}

// Joins the process ids with commas and no spaces, as in "12,57". An object without holders shows
// "-", so the column is not left blank.
std::string HoldersText(const KernelObjectInfo& object) {
  std::string text;
  for (int pid : object.holders) {
    if (!text.empty()) text += ",";
    text += std::to_string(pid);
  }
  return text.empty() ? "-" : text;
}

// Goes over the objects twice: first to measure the columns, then to print them, because the
// widths must be known before the heading is written.
int List(std::ostream& out, std::ostream& err) {
  std::vector<KernelObjectInfo> objects;
  win::DWORD error = platform::ListKernelObjects(&objects);
  if (error != win::ERROR_SUCCESS) {
    err << "lumivox-objects: cannot read the object namespace (error " << error << ")\n";
    return kExitFailed;
  }
  std::vector<std::string> states;
  // Starts at the lengths of the headings STATE and HOLDERS, so a column is never narrower than
  // its title. Two spaces are added when printing: a longest state of "count 1 of 4" has 12
  // characters and gives a column of 14.
  std::size_t state_width = 5;
  std::size_t holders_width = 7;
  for (const KernelObjectInfo& object : objects) {
    states.push_back(StateText(object));
    state_width = std::max(state_width, states.back().size());
    holders_width = std::max(holders_width, HoldersText(object).size());
  }
  // The name goes last: it may hold spaces and be long.
  out << std::left << std::setw(10) << "KIND" << std::setw(static_cast<int>(state_width) + 2)
      << "STATE" << std::setw(static_cast<int>(holders_width) + 2) << "HOLDERS"
      << "NAME\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    out << std::left << std::setw(10) << platform::ObjectKindName(objects[i].kind)
        << std::setw(static_cast<int>(state_width) + 2) << states[i]
        << std::setw(static_cast<int>(holders_width) + 2) << HoldersText(objects[i])
        << objects[i].name << "\n";
  }
  return kExitOk;
}

// The kind of the live object `name`; false when there is none.
bool FindKind(const std::string& name, ObjectKind* kind, std::ostream& err, int* exit_code) {
  // Works on a listing taken at this moment, so the object may be gone by the time Open is called.
  // The kind is written on success alone and the exit code on failure alone, so callers must test
  // the result before reading either.
  std::vector<KernelObjectInfo> objects;
  win::DWORD error = platform::ListKernelObjects(&objects);
  if (error != win::ERROR_SUCCESS) {
    err << "lumivox-objects: cannot read the object namespace (error " << error << ")\n";
    *exit_code = kExitFailed;
    return false;
  }
  for (const KernelObjectInfo& object : objects) {
    // The name has to match exactly, including upper and lower case.
    if (object.name == name) {
      *kind = object.kind;
      return true;
    }
  }
  err << "lumivox-objects: no object named \"" << name << "\"\n";
  *exit_code = kExitNoObject;
  return false;
}

// Opens `name` as `kind`; null with a message when it went away or failed.
win::HANDLE Open(const std::string& name, ObjectKind kind, std::ostream& err) {
  win::HANDLE handle = nullptr;
  // Each kind has its own open function, and a name opened as another kind fails. That is why the
  // callers look the kind up first.
  switch (kind) {
    case ObjectKind::kEvent:
      handle = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, name.c_str());
      break;
    case ObjectKind::kSemaphore:
      handle = win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE, name.c_str());
      break;
    case ObjectKind::kMutex:
      handle = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, name.c_str());
      break;
    default:
      break;
  }
  // The message is printed here, so callers just test for null and return kExitFailed.
  if (handle == nullptr) {
    err << "lumivox-objects: cannot open \"" << name << "\" (error " << win::GetLastError()
        << ")\n";
  }
  return handle;
}

// The handle, closed when the command ends.
class Handle {
 public:
  explicit Handle(win::HANDLE handle) : handle_(handle) {}
  ~Handle() {
    // Open may have given null, in which case there is nothing to close.
    if (handle_ != nullptr) win::CloseHandle(handle_);
  }
  // Two copies would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  win::HANDLE get() const { return handle_; }

 private:
  win::HANDLE handle_;
};

// Uses the same exit code as a missing name: in both cases there is no object that the command
// could act on. The verb is inserted into the message, so it must read well after "cannot".
int WrongKind(const std::string& verb, const std::string& name, ObjectKind kind,
              std::ostream& err) {
  err << "lumivox-objects: \"" << name << "\" is a " << platform::ObjectKindName(kind)
      << "; cannot " << verb << " it\n";
  return kExitNoObject;
}

// Sets an event or adds one count to a semaphore. The kind is tested before the object is opened,
// so an unsuitable object is never touched.
int Signal(const std::string& name, std::ostream& out, std::ostream& err) {
  ObjectKind kind;
  int exit_code;
  if (!FindKind(name, &kind, err, &exit_code)) return exit_code;
  if (kind != ObjectKind::kEvent && kind != ObjectKind::kSemaphore) {
    return WrongKind("signal", name, kind, err);
  }
  Handle handle(Open(name, kind, err));
  if (handle.get() == nullptr) return kExitFailed;
  if (kind == ObjectKind::kEvent) {
    if (!win::SetEvent(handle.get())) {
      err << "lumivox-objects: SetEvent failed (error " << win::GetLastError() << ")\n";
      return kExitFailed;
    }
    out << "signalled \"" << name << "\"\n";
    return kExitOk;
  }
  // ReleaseSemaphore fills this with the count before the release. The new count is worked out
  // from it: 2 prints as "2 -> 3".
  win::LONG previous = 0;
  if (!win::ReleaseSemaphore(handle.get(), 1, &previous)) {
    win::DWORD error = win::GetLastError();
    // A semaphore that is already at its maximum refuses the release and keeps its count. This is
    // an expected outcome, so it gets its own wording, though the exit code is the same.
    if (error == win::ERROR_TOO_MANY_POSTS) {
      err << "lumivox-objects: semaphore \"" << name << "\" is at its maximum count\n";
    } else {
      err << "lumivox-objects: ReleaseSemaphore failed (error " << error << ")\n";
    }
    return kExitFailed;
  }
  out << "released \"" << name << "\" (count " << previous << " -> " << previous + 1 << ")\n";
  return kExitOk;
}

// Events alone can be reset, so every other kind is turned away before it is opened.
int Reset(const std::string& name, std::ostream& out, std::ostream& err) {
  ObjectKind kind;
  int exit_code;
  if (!FindKind(name, &kind, err, &exit_code)) return exit_code;
  if (kind != ObjectKind::kEvent) return WrongKind("reset", name, kind, err);
  Handle handle(Open(name, kind, err));
  if (handle.get() == nullptr) return kExitFailed;
  if (!win::ResetEvent(handle.get())) {
    err << "lumivox-objects: ResetEvent failed (error " << win::GetLastError() << ")\n";
    return kExitFailed;
  }
  out << "reset \"" << name << "\"\n";
  return kExitOk;
}

// Accepts a plain decimal number or a word for no time-out. On failure it returns false and leaves
// the caller's value as it was.
bool ParseMilliseconds(const std::string& text, win::DWORD* milliseconds) {
  if (text == "inf" || text == "infinite") {
    *milliseconds = win::INFINITE;
    return true;
  }
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "500ms" is refused because parsing stops at the m.
  // INFINITE is 4294967295 and is refused as a number, which leaves 4294967294 as the longest
  // finite wait.
  if (error != std::errc() || end != text.data() + text.size() || value >= win::INFINITE) {
    return false;
  }
  *milliseconds = static_cast<win::DWORD>(value);
  return true;
}

// A successful wait changes the object: it uses up an auto-reset signal or one semaphore count. A
// time-out of 0 tests the state without blocking.
int Wait(const std::string& name, win::DWORD milliseconds, std::ostream& out, std::ostream& err) {
  ObjectKind kind;
  int exit_code;
  if (!FindKind(name, &kind, err, &exit_code)) return exit_code;
  // A section has no signalled state to wait for.
  if (kind == ObjectKind::kSection) return WrongKind("wait for", name, kind, err);
  Handle handle(Open(name, kind, err));
  if (handle.get() == nullptr) return kExitFailed;
  win::DWORD result = win::WaitForSingleObject(handle.get(), milliseconds);
  switch (result) {
    // An abandoned wait also acquires the mutex, so it is handled together with the normal result
    // and must be released in the same way.
    case win::WAIT_OBJECT_0:
    case win::WAIT_ABANDONED:
      if (kind == ObjectKind::kMutex) {
        // Has to run on the thread that waited, since a mutex belongs to the thread that acquired
        // it. Without it the mutex would be left abandoned when this process ended.
        win::ReleaseMutex(handle.get());
        out << "acquired and released \"" << name << "\""
            << (result == win::WAIT_ABANDONED ? " (it had been abandoned by its owner)" : "")
            << "\n";
      } else {
        out << "\"" << name << "\" is signalled\n";
      }
      return kExitOk;
    case win::WAIT_TIMEOUT:
      out << "timed out waiting for \"" << name << "\"\n";
      return kExitTimedOut;
    default:
      err << "lumivox-objects: the wait failed (error " << win::GetLastError() << ")\n";
      return kExitFailed;
  }
}

int Usage(std::ostream& err, const std::string& problem) {
  if (!problem.empty()) err << "lumivox-objects: " << problem << "\n";
  err << kObjectsToolUsage;
  return kExitUsage;
}

}  // namespace

int RunObjectsTool(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  if (arguments.empty()) return Usage(err, "");
  const std::string& verb = arguments[0];
  if (verb == "-h" || verb == "--help" || verb == "help") {
    out << kObjectsToolUsage;
    return kExitOk;
  }
  if (verb == "list") {
    if (arguments.size() != 1) return Usage(err, "list takes no arguments");
    return List(out, err);
  }
  if (verb == "signal" || verb == "reset") {
    if (arguments.size() != 2) return Usage(err, verb + " takes one NAME");
    return verb == "signal" ? Signal(arguments[1], out, err) : Reset(arguments[1], out, err);
  }
  if (verb == "wait") {
    if (arguments.size() != 2 && arguments.size() != 3) {
      return Usage(err, "wait takes a NAME and an optional time-out in milliseconds");
    }
    win::DWORD milliseconds = win::INFINITE;
    if (arguments.size() == 3 && !ParseMilliseconds(arguments[2], &milliseconds)) {
      return Usage(err, "bad time-out \"" + arguments[2] +
                            "\" (milliseconds below 4294967295, or \"infinite\")");
    }
    return Wait(arguments[1], milliseconds, out, err);
  }
  return Usage(err, "unknown command \"" + verb + "\"");
}

}  // namespace lvtools
