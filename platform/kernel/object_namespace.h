// A look at the named kernel objects of this runtime directory from outside their holders, for the
// objects tool: which objects are alive, their state and the processes that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/handle_table.h"
#include "platform/win_types.h"

namespace platform {

struct KernelObjectInfo {
  std::string name;
  ObjectKind kind;
  // Events.
  bool manual_reset = false;
  bool signalled = false;
  // Semaphores.
  std::uint32_t count = 0;
  std::int32_t maximum = 0;
  // Mutexes: the owning thread and its process (0: not owned); abandoned until the next owner takes
  // it.
  int owner_thread = 0;
  int owner_process = 0;
  bool abandoned = false;
  // Sections.
  std::uint64_t section_size = 0;
  // The processes that hold a handle (or a view) of the object.
  std::vector<int> holders;
};

// The live named objects, sorted by name. Returns a Win32 error number (ERROR_SUCCESS).
win::DWORD ListKernelObjects(std::vector<KernelObjectInfo>* objects);

// How many openings of the named object behind `handle` living processes hold: every create or
// open that gave a handle counts until that handle and its views are gone, the caller's own
// included, and one that a killed process held never counts. ERROR_INVALID_HANDLE for an unnamed
// object or a handle that is not open. A caller that only needs to know whether there are at least
// `enough` gives that number: counting stops there, and `count` is then `enough`.
win::DWORD CountLiveOpenings(win::HANDLE handle, win::DWORD* count,
                             win::DWORD enough = 0xFFFFFFFFu);

// The text of a kind: "event", "mutex", "semaphore", "section", "process".
const char* ObjectKindName(ObjectKind kind);

}  // namespace platform
