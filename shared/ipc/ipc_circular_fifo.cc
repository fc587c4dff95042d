#include "shared/ipc/ipc_circular_fifo.h"

#include <string>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/fifo_header_check.h"
#include "shared/ipc/kernel_object_name.h"
#include "shared/ipc/lock_spin.h"
#include "shared/ipc/mapped_section.h"
#include "shared/ipc/shared_field.h"
#include "shared/ipc/shared_ownership.h"

using plshared_detail::FifoSectionBytes;

namespace {

constexpr char kSemaphoreSuffix[] = "_IPCFIFO_Sem";
constexpr char kSectionSuffix[] = "_IPCFIFO_ShareMem";
constexpr char kEventSuffix[] = "_IPCFIFO_EvData";

}  // namespace

namespace {

win::DWORD LockTimeout(unsigned long timeout) {
  return timeout > win::INFINITE ? win::INFINITE : static_cast<win::DWORD>(timeout);
}

}  // namespace

CIPCCircularFifo::CIPCCircularFifo(unsigned long capacity, unsigned long element_size,
                                   const char* name, unsigned long timeout)
    : m_hLockSemaphore(nullptr), m_hSection(nullptr), m_dwLockTimeout(LockTimeout(timeout)) {
  Construct(capacity, element_size, name);
}

CIPCCircularFifo::CIPCCircularFifo(const char* name, unsigned long timeout)
    : m_hLockSemaphore(nullptr), m_hSection(nullptr), m_dwLockTimeout(LockTimeout(timeout)) {
  Construct(0, 0, name);
}

void CIPCCircularFifo::Construct(unsigned long capacity, unsigned long element_size,
                                 const char* name) {
  m_bLockReadsTryLock = false;
  if (name == nullptr) throw FIFO_INVALID_PARAMETER;
  const std::string semaphore_name = plshared_detail::KernelObjectName(name, kSemaphoreSuffix);
  const std::string section_name = plshared_detail::KernelObjectName(name, kSectionSuffix);
  const std::string event_name = plshared_detail::KernelObjectName(name, kEventSuffix);
  try {
    // Created with no unit free: whoever creates it holds the lock until the header is complete,
    // and an opener takes the lock before it reads the header.
    m_hLockSemaphore = win::CreateSemaphoreA(nullptr, 0, 1, semaphore_name.c_str());
    if (m_hLockSemaphore == nullptr) throw FIFO_SEMAPHORE_CREATE_FAILED;
    const win::DWORD created = win::GetLastError();
    if (created == win::ERROR_SUCCESS) {
      CreateShared(capacity, element_size, event_name.c_str(), section_name.c_str());
    } else if (created == win::ERROR_ALREADY_EXISTS) {
      OpenShared(event_name.c_str(), section_name.c_str());
    } else {
      throw FIFO_SEMAPHORE_CREATE_FAILED;
    }
  } catch (unsigned long) {
    ReleaseResources();
    throw;
  }
  m_dwLastError = FIFO_NO_ERROR;
}

void CIPCCircularFifo::CreateShared(unsigned long capacity, unsigned long element_size,
                                    const char* event_name, const char* section_name) {
  // Every way out releases the lock, so that openers waiting for the header get on (and find out
  // for themselves that there is none).
  struct ReleaseOnExit {
    win::HANDLE semaphore;
    ~ReleaseOnExit() { win::ReleaseSemaphore(semaphore, 1, nullptr); }
  } release{m_hLockSemaphore};

  m_hDataEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, event_name);
  if (m_hDataEvent == nullptr) throw FIFO_EVENT_CREATE_FAILED;
  if (capacity == 0 || element_size == 0) throw FIFO_ZERO_SIZE;
  const std::uint64_t section_bytes = capacity > 0xFFFFFFFFu || element_size > 0xFFFFFFFFu
                                          ? 0
                                          : FifoSectionBytes(static_cast<win::DWORD>(capacity),
                                                             static_cast<win::DWORD>(element_size));
  if (section_bytes == 0) throw FIFO_INVALID_PARAMETER;

  plshared_detail::MappedSection section =
      plshared_detail::CreateAndMapSection(section_name, section_bytes);
  m_hSection = section.handle;
  if (section.view == nullptr) throw FIFO_NO_MEMORY;
  m_pHeader = static_cast<FifoHeader*>(section.view);
  m_pRingStart = static_cast<win::BYTE*>(section.view) + sizeof(FifoHeader);
  m_pRingEnd = m_pRingStart + std::size_t{capacity} * element_size;
  m_dwCapacity = static_cast<win::DWORD>(capacity);
  m_dwElementSize = static_cast<win::DWORD>(element_size);
  m_pHeader->m_dwCapacity = m_dwCapacity;
  m_pHeader->m_dwElementSize = m_dwElementSize;
  m_pHeader->m_dwWriteIndex = 0;
  m_pHeader->m_dwCount = 0;
  m_pHeader->m_dwOverrun = 0;
}

void CIPCCircularFifo::OpenShared(const char* event_name, const char* section_name) {
  const win::DWORD wait = win::WaitForSingleObject(m_hLockSemaphore, m_dwLockTimeout);
  if (wait == win::WAIT_TIMEOUT) throw FIFO_TIMEOUT;
  if (wait != win::WAIT_OBJECT_0) throw FIFO_SEMAPHORE_CREATE_FAILED;
  const bool after_dead_holder = platform::TookUnitOfDeadHolder();
  struct ReleaseOnExit {
    win::HANDLE semaphore;
    ~ReleaseOnExit() { win::ReleaseSemaphore(semaphore, 1, nullptr); }
  } release{m_hLockSemaphore};

  m_hDataEvent = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, event_name);
  if (m_hDataEvent == nullptr) throw FIFO_EVENT_OPEN_FAILED;

  // The geometry comes from the header, which any process may have written: the section is mapped
  // with exactly the size that geometry needs, which fails when the section is smaller, and the
  // object keeps that geometry for good.
  win::DWORD capacity = 0;
  win::DWORD element_size = 0;
  plshared_detail::MappedSection section = plshared_detail::OpenAndMapSection(
      section_name, sizeof(FifoHeader), [&capacity, &element_size](const void* view) {
        const auto* header = static_cast<const FifoHeader*>(view);
        capacity = plshared_detail::LoadShared(header->m_dwCapacity);
        element_size = plshared_detail::LoadShared(header->m_dwElementSize);
        return FifoSectionBytes(capacity, element_size);
      });
  m_hSection = section.handle;
  if (section.outcome == plshared_detail::MapOutcome::kNoSection) throw FIFO_NO_MEMORY;
  if (section.outcome == plshared_detail::MapOutcome::kHeaderDoesNotFit) {
    throw FIFO_ILLEGAL_POINTER;
  }
  m_pHeader = static_cast<FifoHeader*>(section.view);
  m_pRingStart = static_cast<win::BYTE*>(section.view) + sizeof(FifoHeader);
  m_pRingEnd = static_cast<win::BYTE*>(section.view) + section.bytes;
  m_dwCapacity = capacity;
  m_dwElementSize = element_size;
  if (after_dead_holder) plshared_detail::StoreShared(m_pHeader->m_dwOverrun, 1);
}

CIPCCircularFifo::CIPCCircularFifo(const CIPCCircularFifo& other)
    : CCircularFifo(other),
      m_hLockSemaphore(other.m_hLockSemaphore),
      m_hSection(other.m_hSection),
      m_dwLockTimeout(other.m_dwLockTimeout) {}

CIPCCircularFifo& CIPCCircularFifo::operator=(const CIPCCircularFifo& other) {
  if (this == &other) return *this;
  if (plshared_detail::ReleaseOwner(m_pHeader)) ReleaseResources();
  CCircularFifo::operator=(other);
  m_hLockSemaphore = other.m_hLockSemaphore;
  m_hSection = other.m_hSection;
  m_dwLockTimeout = other.m_dwLockTimeout;
  return *this;
}

CIPCCircularFifo::~CIPCCircularFifo() {
  if (!plshared_detail::ReleaseOwner(m_pHeader)) return;
  // Waits until no other process is inside an operation, within the lock time-out: a holder that
  // died never gives the unit back, and the view is ours to unmap either way.
  if (m_hLockSemaphore != nullptr &&
      win::WaitForSingleObject(m_hLockSemaphore, m_dwLockTimeout) == win::WAIT_OBJECT_0) {
    NoteDeadHolder();
    win::ReleaseSemaphore(m_hLockSemaphore, 1, nullptr);
  }
  ReleaseResources();
}

void CIPCCircularFifo::ReleaseResources() {
  // The section goes first and the semaphore last, so that a process that creates the name anew
  // right after finds no section of the old FIFO behind it.
  if (m_pHeader != nullptr) win::UnmapViewOfFile(m_pHeader);
  if (m_hSection != nullptr) win::CloseHandle(m_hSection);
  if (m_hDataEvent != nullptr) win::CloseHandle(m_hDataEvent);
  if (m_hLockSemaphore != nullptr) win::CloseHandle(m_hLockSemaphore);
  ClearPending();
  m_pHeader = nullptr;
  m_pRingStart = m_pRingEnd = nullptr;
  m_hSection = m_hDataEvent = m_hLockSemaphore = nullptr;
}

unsigned long CIPCCircularFifo::Lock() {
  const win::HANDLE semaphore = m_hLockSemaphore;
  const auto try_take = [semaphore] {
    return win::WaitForSingleObject(semaphore, 0) == win::WAIT_OBJECT_0;
  };
  if (m_dwLockTimeout != 0 &&
      ((PutIsTakingTheLock() && plshared_detail::SpinInPlaceForLock(try_take)) ||
       plshared_detail::SpinForLock(try_take))) {
    NoteDeadHolder();
    return 1;
  }
  const win::DWORD wait = win::WaitForSingleObject(semaphore, m_dwLockTimeout);
  if (wait == win::WAIT_OBJECT_0) {
    NoteDeadHolder();
    return 1;
  }
  SetFifoError(wait == win::WAIT_TIMEOUT ? FIFO_TIMEOUT : win::GetLastError());
  return 0;
}

void CIPCCircularFifo::NoteDeadHolder() {
  // A holder that died may have left the ring or the header half-written; any nonzero flag is an
  // overrun, and a single store leaves the other fields alone.
  if (platform::TookUnitOfDeadHolder()) plshared_detail::StoreShared(m_pHeader->m_dwOverrun, 1);
}

unsigned long CIPCCircularFifo::Unlock() {
  const win::BOOL released = win::ReleaseSemaphore(m_hLockSemaphore, 1, nullptr);
  if (!released) SetFifoError(win::GetLastError());
  return static_cast<unsigned long>(released);
}
