/*
 * Creates or opens three named kernel objects (semaphore, section, event) and copies status data
 * in and out of the mapped section. Construction runs through Create or Open, which leave members
 * half set on failure for CloseAll to clear; a live object ends through Detach instead. Write and
 * Read check the header against the size recorded at mapping, take the semaphore, copy, release
 * it, then change the event. Copies of an object hold the same raw handles, and the ownership
 * registry, keyed by the header pointer, decides which of them detaches.
 */
#include "shared/ipc/status_block.h"

#include <cstring>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/kernel_object_name.h"
#include "shared/ipc/mapped_section.h"
#include "shared/ipc/shared_field.h"
#include "shared/ipc/shared_ownership.h"

using plshared_detail::LoadShared;

namespace {

constexpr char kSemaphoreSuffix[] = "_IPCSTATUS_Sem";
constexpr char kSectionSuffix[] = "_IPCSTATUS_ShareMem";
constexpr char kEventSuffix[] = "_IPCSTATUS_EvData";

// Indexed by code minus STATUS_NO_ERROR, so the order must follow the constants: STATUS_TIMEOUT,
// 806, picks entry 6. A new code needs its text here and a new upper bound in ErrorText.
const char* const kStatusTexts[] = {
    "No error registered.",           "Invalid parameter.",
    "Unable to allocate memory.",     "Unable to create event.",
    "Unable to open event.",          "Unable to open share memory.",
    "Operation on fifo timed-out.",   "Data too big.",
    "Insufficient buffer.",           "Unable to create, already exist.",
    "Unable to open, doesn't exist.",
};

constexpr std::uint64_t kHeaderBytes = sizeof(StatusBlockHeader);
// Keeps header plus data within 32 bits: at most 4294967295 - 280 = 4294967015 data bytes.
constexpr std::uint64_t kMaxDataSize = 0xFFFFFFFFu - kHeaderBytes;

// Clamps before narrowing, since where unsigned long has 64 bits a plain cast would turn
// 0x100000000 into a wait of 0.
win::DWORD LockTimeout(unsigned long timeout) {
  return timeout > win::INFINITE ? win::INFINITE : static_cast<win::DWORD>(timeout);
}

struct Names {
  std::string semaphore, section, event;
  explicit Names(const char* name)
      : semaphore(plshared_detail::KernelObjectName(name, kSemaphoreSuffix)),
        section(plshared_detail::KernelObjectName(name, kSectionSuffix)),
        event(plshared_detail::KernelObjectName(name, kEventSuffix)) {}
};

}  // namespace

CStatus::CStatus(const char* name, unsigned long value, unsigned long timeout,
                 const void* initial_data, unsigned long size, unsigned long* status)
    : m_pHeader(nullptr),
      m_pData(nullptr),
      m_hLockSemaphore(nullptr),
      m_hSection(nullptr),
      m_dwLockTimeout(LockTimeout(timeout)),
      m_dwLastError(STATUS_NO_ERROR),
      m_hDataEvent(nullptr),
      m_dwMappedDataSize(0) {
  if (status != nullptr) *status = STATUS_NO_ERROR;
  const unsigned long outcome = Create(name, value, initial_data, size);
  if (outcome != STATUS_NO_ERROR) CloseAll();
  if (status != nullptr) *status = outcome;
}

CStatus::CStatus(const char* name, unsigned long timeout, unsigned long* status)
    : m_pHeader(nullptr),
      m_pData(nullptr),
      m_hLockSemaphore(nullptr),
      m_hSection(nullptr),
      m_dwLockTimeout(LockTimeout(timeout)),
      m_dwLastError(STATUS_NO_ERROR),
      m_hDataEvent(nullptr),
      m_dwMappedDataSize(0) {
  if (status != nullptr) *status = STATUS_NO_ERROR;
  const unsigned long outcome = Open(name);
  if (outcome != STATUS_NO_ERROR) CloseAll();
  if (status != nullptr) *status = outcome;
}

unsigned long CStatus::Create(const char* name, unsigned long value, const void* initial_data,
                              unsigned long size) {
  if (name == nullptr || size == 0 || size > kMaxDataSize) return STATUS_INVALID_PARAMETER;
  const Names names(name);
  win::HANDLE existing =
      win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE, names.semaphore.c_str());
  if (existing != nullptr) {
    win::CloseHandle(existing);
    return STATUS_ALREADY_EXISTS;
  }
  // No unit free: the creator holds the lock until header and data are in place.
  m_hLockSemaphore = win::CreateSemaphoreA(nullptr, 0, 1, names.semaphore.c_str());
  if (m_hLockSemaphore == nullptr) return STATUS_ALREADY_EXISTS;
  // Must directly follow the creation: a later API call may overwrite the last error, the only
  // sign that the handle belongs to an existing semaphore.
  if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
    // Another process created the block between the two calls; it is not ours to fill.
    win::CloseHandle(m_hLockSemaphore);
    m_hLockSemaphore = nullptr;
    return STATUS_ALREADY_EXISTS;
  }
  // Frees the lock on success and on the failures below, so a waiting opener need not sit out its
  // time-out. It runs before the constructor's CloseAll closes the semaphore.
  struct ReleaseOnExit {
    win::HANDLE semaphore;
    ~ReleaseOnExit() { win::ReleaseSemaphore(semaphore, 1, nullptr); }
  } release{m_hLockSemaphore};

  // Manual-reset and signalled from the start, so the first contents count as unread. Waiting on
  // the event does not clear it; Read does, for all processes at once.
  m_hDataEvent = win::CreateEventA(nullptr, win::TRUE, win::TRUE, names.event.c_str());
  if (m_hDataEvent == nullptr) return STATUS_EVENT_CREATE_FAILED;
  plshared_detail::MappedSection section =
      plshared_detail::CreateAndMapSection(names.section, kHeaderBytes + size);
  // Stored before the view is checked, so that CloseAll closes the handle if mapping failed.
  m_hSection = section.handle;
  if (section.view == nullptr) return STATUS_NO_MEMORY;
  m_pHeader = static_cast<StatusBlockHeader*>(section.view);
  m_pData = static_cast<win::BYTE*>(section.view) + kHeaderBytes;
  m_dwMappedDataSize = static_cast<win::DWORD>(size);

  m_pHeader->m_dwValue = static_cast<win::DWORD>(value);
  m_pHeader->m_dwFirstOne = 1;
  m_pHeader->m_dwDataSize = m_dwMappedDataSize;
  m_pHeader->m_dwSecondOne = 1;
  m_pHeader->m_dwAttachCount = 1;
  // string::copy writes no terminator; the zero fill supplies it, and the copy stops at 259
  // characters to keep the last byte 0.
  std::memset(m_pHeader->m_szSemaphoreName, 0, sizeof m_pHeader->m_szSemaphoreName);
  names.semaphore.copy(m_pHeader->m_szSemaphoreName, sizeof m_pHeader->m_szSemaphoreName - 1);
  // The caller's buffer must hold at least `size` bytes.
  if (initial_data != nullptr) {
    std::memcpy(m_pData, initial_data, size);
  } else {
    std::memset(m_pData, 0, size);
  }
  m_dwLastError = STATUS_NO_ERROR;
  return STATUS_NO_ERROR;
}

unsigned long CStatus::Open(const char* name) {
  if (name == nullptr) return STATUS_INVALID_PARAMETER;
  const Names names(name);
  m_hLockSemaphore =
      win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE, names.semaphore.c_str());
  if (m_hLockSemaphore == nullptr) return STATUS_DOES_NOT_EXIST;
  // The lock first: the creator holds it until the block is complete, so neither the event nor the
  // header is looked at before they exist.
  if (Lock() != 1)
    return m_dwLastError == STATUS_TIMEOUT ? STATUS_TIMEOUT : STATUS_SECTION_OPEN_FAILED;
  // Unlocks on each return below, while the semaphore handle is still open; the constructor calls
  // CloseAll only after Open has returned.
  struct UnlockOnExit {
    CStatus* block;
    ~UnlockOnExit() { block->Unlock(); }
  } unlock{this};

  m_hDataEvent = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, names.event.c_str());
  if (m_hDataEvent == nullptr) return STATUS_EVENT_OPEN_FAILED;
  // The full length is known only from the header, so the callback derives it: a data size of 100
  // gives 380 bytes. The size is loaded once, so the value checked is the value added.
  plshared_detail::MappedSection section =
      plshared_detail::OpenAndMapSection(names.section, kHeaderBytes, [](const void* view) {
        const win::DWORD size =
            LoadShared(static_cast<const StatusBlockHeader*>(view)->m_dwDataSize);
        return size == 0 || size > kMaxDataSize ? 0 : kHeaderBytes + size;
      });
  m_hSection = section.handle;
  if (section.outcome != plshared_detail::MapOutcome::kMapped) return STATUS_SECTION_OPEN_FAILED;
  m_pHeader = static_cast<StatusBlockHeader*>(section.view);
  m_pData = static_cast<win::BYTE*>(section.view) + kHeaderBytes;
  m_dwMappedDataSize = static_cast<win::DWORD>(section.bytes - kHeaderBytes);
  // Last step that changes shared state: a failed open has not been counted, which is why CloseAll
  // leaves the count alone.
  plshared_detail::AddShared(m_pHeader->m_dwAttachCount, 1);
  m_dwLastError = STATUS_NO_ERROR;
  return STATUS_NO_ERROR;
}

CStatus::CStatus(const CStatus& other)
    : m_pHeader(other.m_pHeader),
      m_pData(other.m_pData),
      m_hLockSemaphore(other.m_hLockSemaphore),
      m_hSection(other.m_hSection),
      m_dwLockTimeout(other.m_dwLockTimeout),
      m_dwLastError(other.m_dwLastError),
      m_hDataEvent(other.m_hDataEvent),
      m_dwMappedDataSize(other.m_dwMappedDataSize) {
  // The attach count stays as it is: an object and its copies are one attachment, taken off once
  // by the last owner.
  plshared_detail::AddOwner(m_pHeader);
}

CStatus& CStatus::operator=(const CStatus& other) {
  if (this == &other) return *this;
  // Must come before the members are overwritten, as Detach works on the old ones. If both objects
  // already share a block, the count of extra owners goes from 1 to 0 and back to 1, and nothing
  // is closed.
  if (plshared_detail::ReleaseOwner(m_pHeader)) Detach();
  m_pHeader = other.m_pHeader;
  m_pData = other.m_pData;
  m_hLockSemaphore = other.m_hLockSemaphore;
  m_hSection = other.m_hSection;
  m_dwLockTimeout = other.m_dwLockTimeout;
  m_dwLastError = other.m_dwLastError;
  m_hDataEvent = other.m_hDataEvent;
  m_dwMappedDataSize = other.m_dwMappedDataSize;
  plshared_detail::AddOwner(m_pHeader);
  return *this;
}

CStatus::~CStatus() {
  if (plshared_detail::ReleaseOwner(m_pHeader)) Detach();
}

// The count is changed while the view is still mapped, and the semaphore is closed only after
// Unlock. Since Lock may wait, destroying an object can block for the whole time-out.
void CStatus::Detach() {
  if (m_pHeader == nullptr) return;  // a failed construction closed everything already
  // Within the lock time-out and no longer: without the lock the count stays as it is rather than
  // being changed under another process's feet.
  const bool locked = Lock() == 1;
  // Unsigned addition wraps, so adding 0xFFFFFFFF takes one off: 3 becomes 2.
  if (locked) plshared_detail::AddShared(m_pHeader->m_dwAttachCount, static_cast<win::DWORD>(-1));
  win::UnmapViewOfFile(m_pHeader);
  m_pHeader = nullptr;
  m_pData = nullptr;
  win::CloseHandle(m_hSection);
  m_hSection = nullptr;
  if (locked) Unlock();
  win::CloseHandle(m_hLockSemaphore);
  m_hLockSemaphore = nullptr;
  // Wakes threads waiting on the event, though no new data was written.
  win::SetEvent(m_hDataEvent);
  win::CloseHandle(m_hDataEvent);
  m_hDataEvent = nullptr;
}

// Clears up after a construction that stopped at any stage, hence the null checks. The null header
// left behind makes the destructor's Detach return at once.
void CStatus::CloseAll() {
  if (m_pHeader != nullptr) win::UnmapViewOfFile(m_pHeader);
  if (m_hSection != nullptr) win::CloseHandle(m_hSection);
  if (m_hDataEvent != nullptr) win::CloseHandle(m_hDataEvent);
  if (m_hLockSemaphore != nullptr) win::CloseHandle(m_hLockSemaphore);
  m_pHeader = nullptr;
  m_pData = nullptr;
  m_hSection = m_hDataEvent = m_hLockSemaphore = nullptr;
}

// Also the guard for an object whose construction failed: its null header makes Write and Read
// return 0 before they touch a handle.
bool CStatus::HeaderFitsMapping() {
  if (m_pHeader == nullptr || LoadShared(m_pHeader->m_dwDataSize) != m_dwMappedDataSize) {
    m_dwLastError = STATUS_SECTION_OPEN_FAILED;
    return false;
  }
  return true;
}

// Not recursive, even for the same thread: Write, Read and GetAttachCount take the lock
// themselves, so calling them while holding it waits on the caller's own unit until the time-out.
// A wait that fails for another reason returns 0 and leaves the last error unchanged.
unsigned long CStatus::Lock() {
  const win::DWORD wait = win::WaitForSingleObject(m_hLockSemaphore, m_dwLockTimeout);
  if (wait == win::WAIT_OBJECT_0) return 1;
  if (wait == win::WAIT_TIMEOUT) m_dwLastError = STATUS_TIMEOUT;
  return 0;
}

unsigned long CStatus::Unlock() {
  return static_cast<unsigned long>(win::ReleaseSemaphore(m_hLockSemaphore, 1, nullptr));
}

unsigned long CStatus::Write(const void* data, unsigned long length) {
  if (data == nullptr) {
    m_dwLastError = static_cast<win::DWORD>(STATUS_INVALID_PARAMETER);
    return 0;
  }
  if (!HeaderFitsMapping()) return 0;
  if (length > m_dwMappedDataSize) {
    m_dwLastError = STATUS_DATA_TOO_BIG;
    return 0;
  }
  if (Lock() != 1) return 0;
  // A shorter write replaces only the front; with 100 bytes mapped and a length of 40, bytes 40 to
  // 99 keep their old contents.
  std::memcpy(m_pData, data, length);
  Unlock();
  win::SetEvent(m_hDataEvent);
  return 1;
}

unsigned long CStatus::Read(void* buffer, unsigned long length) {
  if (buffer == nullptr) {
    m_dwLastError = static_cast<win::DWORD>(STATUS_INVALID_PARAMETER);
    return 0;
  }
  if (!HeaderFitsMapping()) return 0;
  // `length` is only the buffer's capacity. With 100 bytes mapped, a buffer of 64 is refused and
  // one of 200 receives 100 bytes, the rest untouched.
  if (length < m_dwMappedDataSize) {
    m_dwLastError = STATUS_BUFFER_TOO_SMALL;
    return 0;
  }
  if (Lock() != 1) return 0;
  std::memcpy(buffer, m_pData, m_dwMappedDataSize);
  Unlock();
  win::ResetEvent(m_hDataEvent);
  return 1;
}

unsigned long CStatus::GetValue() {
  // Read without the lock: Create stores the value before it frees the semaphore, and no method
  // here changes it later.
  return m_pHeader == nullptr ? 0 : LoadShared(m_pHeader->m_dwValue);
}

unsigned long CStatus::GetAttachCount() {
  // A result of 0 means no block or no lock, not a count.
  if (m_pHeader == nullptr || Lock() != 1) return 0;
  const unsigned long count = LoadShared(m_pHeader->m_dwAttachCount);
  Unlock();
  return count;
}

unsigned long CStatus::GetErrorText(char* buffer, unsigned long length) {
  const char* text = ErrorText(m_dwLastError);
  if (buffer != nullptr && length != 0 && text != nullptr) {
    std::strncpy(buffer, text, length);
    // strncpy leaves out the terminator when the text fills the buffer; a length of 8 yields "No
    // erro" for code 800.
    buffer[length - 1] = '\0';
  }
  return m_dwLastError;
}

const char* CStatus::ErrorText(unsigned long code) {
  if (code < STATUS_NO_ERROR || code > STATUS_DOES_NOT_EXIST) return nullptr;
  return kStatusTexts[code - STATUS_NO_ERROR];
}
