// The second process of the cross-process tests. Each command does one side of a scenario and
// reports through named events and its exit code (0 when everything it did succeeded).
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/data_flow_status.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/ipc_circular_fifo.h"
#include "shared/ipc/shared_mem_object.h"
#include "shared/ipc/status_block.h"
#include "tests/shared/ipc/peer.h"

namespace {

unsigned long Number(const char* text) {
  return std::strtoul(text, nullptr, 0);
}

int Fail(const char* what, unsigned long code) {
  std::fprintf(stderr, "ipc_peer: %s failed (0x%lx)\n", what, code);
  return 2;
}

// Tells the test that the peer is in place, then stays until the test lets it go.
void ReadyThenWait(const std::string& name) {
  ipctest::Signal(name + ".ready").Set();
  ipctest::Signal(name + ".finish").Wait();
}

int FifoCreate(const char* name, unsigned long capacity, unsigned long element_size) {
  CIPCCircularFifo fifo(capacity, element_size, name, win::INFINITE);
  ReadyThenWait(name);
  return 0;
}

int FifoHoldLock(const char* name) {
  CIPCCircularFifo fifo(name, win::INFINITE);
  if (fifo.Lock() != 1) return Fail("Lock", fifo.GetErrorText(nullptr, 0));
  ReadyThenWait(name);  // the test kills the peer here
  return 0;
}

int FifoWrite(const char* name, unsigned long count) {
  CIPCCircularFifo fifo(name, win::INFINITE);
  for (win::DWORD sequence = 0; sequence < count; ++sequence) {
    if (fifo.Put(&sequence, 1) != 1) return Fail("Put", fifo.GetErrorText(nullptr, 0));
  }
  return 0;
}

#ifndef _WIN32
// Defers an element while another object of its own holds the lock, then has the next Put grow the
// deferred buffer beyond what the process's address space may still take. Once FIFO_NO_MEMORY has
// come, it tells the test and waits, alive, until the test has used the FIFO.
int FifoPutOutOfMemory(const char* name) {
  CIPCCircularFifo writer(name, 0);
  CIPCCircularFifo other(name, 0);
  std::vector<char> elements(2 * ipctest::kLargeElementBytes, 'x');
  if (other.Lock() != 1) return Fail("Lock", other.GetErrorText(nullptr, 0));
  if (writer.Put(elements.data(), 1) != 1) return Fail("Put", writer.GetErrorText(nullptr, 0));
  if (other.Unlock() != 1) return Fail("Unlock", other.GetErrorText(nullptr, 0));

  rlimit before{};
  if (getrlimit(RLIMIT_AS, &before) != 0) return Fail("getrlimit", errno);
  unsigned long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) return Fail("/proc/self/statm", 0);
  rlimit tight = before;
  tight.rlim_cur = pages * sysconf(_SC_PAGESIZE) + ipctest::kLargeElementBytes;
  if (setrlimit(RLIMIT_AS, &tight) != 0) return Fail("setrlimit", errno);
  unsigned long thrown = FIFO_NO_ERROR;
  try {
    writer.Put(elements.data(), 2);
  } catch (unsigned long code) {
    thrown = code;
  }
  if (setrlimit(RLIMIT_AS, &before) != 0) return Fail("setrlimit", errno);
  if (thrown != FIFO_NO_MEMORY) return Fail("Put out of memory", thrown);
  ReadyThenWait(name);
  return 0;
}
#endif  // the address-space limit of a process is Linux's rlimit

// Puts batches for ever, each only once the FIFO has room for it (so that the FIFO never overruns
// by itself), and says when the first one is in. The test kills it at some moment.
int FifoWriteBatches(const char* name, unsigned long capacity, unsigned long writer) {
  CIPCCircularFifo fifo(name, win::INFINITE);
  std::vector<ipctest::BatchElement> batch(ipctest::kBatchElements);
  for (win::DWORD number = 0;; ++number) {
    unsigned long stored = 0;
    while (fifo.GetNumberOfElements(&stored) == 1 && stored + ipctest::kBatchElements > capacity) {
      std::this_thread::yield();
    }
    for (win::DWORD i = 0; i < ipctest::kBatchElements; ++i) {
      batch[i].writer = static_cast<win::DWORD>(writer);
      batch[i].batch = number;
      batch[i].index = i;
      batch[i].check = ~i;
    }
    if (fifo.Put(batch.data(), ipctest::kBatchElements) != 1) {
      return Fail("Put", fifo.GetErrorText(nullptr, 0));
    }
    if (number == 0) ipctest::Signal(std::string(name) + ".ready." + std::to_string(writer)).Set();
  }
}

int Forge(const char* section, unsigned long bytes, unsigned long offset, unsigned long value) {
  ipctest::SectionView view(section, bytes);
  if (!view.Mapped()) return Fail("MapViewOfFile", win::GetLastError());
  view.WriteWord(offset, static_cast<win::DWORD>(value));
  return 0;
}

int TableOpen(const char* name) {
  unsigned long status = 0;
  CXSharedMemObject table(name, win::INFINITE, &status);
  if (status != SMO_NO_ERROR) return Fail("CXSharedMemObject", status);
  const win::DWORD item = 0x5045'4552;  // "PEER"
  if (!table.AddItem(&item, nullptr)) return Fail("AddItem", table.GetErrorText(nullptr, 0));
  ReadyThenWait(name);
  return 0;
}

int StatusOpen(const char* name, const char* data) {
  unsigned long status = 0;
  CStatus block(name, win::INFINITE, &status);
  if (status != STATUS_NO_ERROR) return Fail("CStatus", status);
  if (!block.Write(data, std::strlen(data))) return Fail("Write", block.GetErrorText(nullptr, 0));
  ReadyThenWait(name);
  return 0;
}

int DataFlow(unsigned long number, const char* global_name, unsigned long units,
             unsigned long first, unsigned long second) {
  unsigned long status = 0;
  CPLGlobalStatus global(&status, 0, global_name, win::INFINITE);
  if (status != GLOBAL_STATUS_NO_ERROR) return Fail("CPLGlobalStatus", status);
  CPLREDataFlowStatus flow(number, win::INFINITE, 1, &global, &status);
  if (status != DATA_FLOW_STATUS_NO_ERROR) return Fail("CPLREDataFlowStatus", status);
  _SDataFlowControlerStatus record{};
  record.m_dwReportedValue = 7;
  record.m_dwUnitCount = static_cast<win::DWORD>(units);
  record.m_dwFirstCount = static_cast<win::DWORD>(first);
  record.m_dwSecondCount = static_cast<win::DWORD>(second);
  if (!flow.SetStatus(&record, sizeof record))
    return Fail("SetStatus", flow.GetErrorText(nullptr, 0));
  ReadyThenWait(global_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  try {
    if (command == "fifo-create" && argc == 5)
      return FifoCreate(argv[2], Number(argv[3]), Number(argv[4]));
    if (command == "fifo-hold-lock" && argc == 3) return FifoHoldLock(argv[2]);
    if (command == "fifo-write" && argc == 4) return FifoWrite(argv[2], Number(argv[3]));
#ifndef _WIN32
    if (command == "fifo-put-out-of-memory" && argc == 3) return FifoPutOutOfMemory(argv[2]);
#endif
    if (command == "fifo-write-batches" && argc == 5) {
      return FifoWriteBatches(argv[2], Number(argv[3]), Number(argv[4]));
    }
    if (command == "forge" && argc == 6) {
      return Forge(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
    }
    if (command == "table-open" && argc == 3) return TableOpen(argv[2]);
    if (command == "status-open" && argc == 4) return StatusOpen(argv[2], argv[3]);
    if (command == "dataflow" && argc == 7) {
      return DataFlow(Number(argv[2]), argv[3], Number(argv[4]), Number(argv[5]), Number(argv[6]));
    }
  } catch (unsigned long code) {
    return Fail(command.c_str(), code);
  }
  std::fprintf(stderr, "ipc_peer: unknown command\n");
  return 3;
}
