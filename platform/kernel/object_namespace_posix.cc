#include "platform/kernel/object_namespace.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/kernel/object_file_posix.h"

namespace platform {
namespace {

// The process of a thread id, from /proc/<tid>/status; 0 when the thread is gone.
int ProcessOfThread(int tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label takes five characters and atoi skips the tab after it, so "Tgid:\t1234" gives
    // 1234.
    if (line.rfind("Tgid:", 0) == 0) return std::atoi(line.c_str() + 5);
  }
  return 0;
}

}  // namespace

win::DWORD ListKernelObjects(std::vector<KernelObjectInfo>* objects) {
  // Cleared before the snapshot, so a failure leaves the caller an empty list rather than old
  // entries.
  objects->clear();
  std::vector<kernel_internal::ObjectSnapshot> snapshots;
  win::DWORD error = kernel_internal::SnapshotObjects(&snapshots);
  if (error != win::ERROR_SUCCESS) return error;
  for (const kernel_internal::ObjectSnapshot& snapshot : snapshots) {
    KernelObjectInfo info;
    info.name = snapshot.name;
    info.kind = snapshot.kind;
    info.manual_reset = snapshot.manual_reset;
    info.signalled = snapshot.signalled;
    info.count = snapshot.count;
    info.maximum = snapshot.maximum;
    info.owner_thread = static_cast<int>(snapshot.owner_tid);
    info.owner_process = snapshot.owner_tid != 0 ? ProcessOfThread(info.owner_thread) : 0;
    info.abandoned = snapshot.abandoned;
    info.section_size = snapshot.section_size;
    info.holders = snapshot.holder_pids;
    objects->push_back(std::move(info));
  }
  std::sort(objects->begin(), objects->end(),
            [](const KernelObjectInfo& a, const KernelObjectInfo& b) { return a.name < b.name; });
  return win::ERROR_SUCCESS;
}

}  // namespace platform
