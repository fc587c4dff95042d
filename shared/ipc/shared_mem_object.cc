#include "shared/ipc/shared_mem_object.h"

#include <cstring>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/object_namespace.h"
#include "shared/ipc/kernel_object_name.h"
#include "shared/ipc/mapped_section.h"
#include "shared/ipc/shared_field.h"

using plshared_detail::AddShared;
using plshared_detail::LoadShared;
using plshared_detail::StoreShared;

namespace {

// Both suffixes are part of the agreement between processes. With the 258-character limit the
// mutex name keeps up to 249 characters of the table name and the section name up to 245.
constexpr char kMutexSuffix[] = "_SMO_Lock";
constexpr char kSectionSuffix[] = "_SMO_ShareMem";

// ErrorText indexes this list by the distance from SMO_NO_ERROR, so texts and codes must stay in
// step.
const char* const kSharedMemTexts[] = {
    "CXSharedMemObject: No error",
    "CXSharedMemObject: Invalid parameter",
    "CXSharedMemObject: Memory allocation error",
    "CXSharedMemObject: Could not open shared memory",
    "CXSharedMemObject: Could not create shared memory",
    "CXSharedMemObject: Timeout occurs before the shared memory could be freed",
    "CXSharedMemObject: The position if out-of-range",
    "CXSharedMemObject: Could not find the item or no item found for the specified position",
    "CXSharedMemObject: The shared memory already exists",
    "CXSharedMemObject: Could not create shared memory backup file",
    "CXSharedMemObject: The shared memory does not exists",
    "CXSharedMemObject: The shared memory is full",
};

// Bytes of a table section with this shape, or 0 when there is no such section.
std::uint64_t TableSectionBytes(std::uint64_t max_items, std::uint64_t item_size) {
  // Bounding both factors first keeps the 64-bit arithmetic below from overflowing, even with
  // values taken from a foreign header.
  if (max_items == 0 || item_size == 0 || max_items > 0xFFFFFFFFu || item_size > 0xFFFFFFFFu) {
    return 0;
  }
  // The added 1 is the slot's use flag: 10 slots of 16 bytes take 170 bytes plus the header.
  const std::uint64_t bytes = max_items * (item_size + 1) + sizeof(ItemTableHeader);
  return bytes > 0xFFFFFFFFu ? 0 : bytes;
}

win::DWORD LockTimeout(unsigned long timeout) {
  // Where unsigned long is wider than 32 bits, a bare cast would turn 0x100000000 into 0, a wait
  // that gives up at once.
  return timeout > win::INFINITE ? win::INFINITE : static_cast<win::DWORD>(timeout);
}

}  // namespace

CXSharedMemObject::CXSharedMemObject(const char* name, unsigned long timeout,
                                     unsigned long item_type, unsigned long max_items,
                                     unsigned long item_size, unsigned long* status)
    : m_pHeader(nullptr),
      m_pUseFlags(nullptr),
      m_pItems(nullptr),
      m_hMutex(nullptr),
      m_hSection(nullptr),
      m_dwLockTimeout(LockTimeout(timeout)),
      m_dwMappedItemSize(0) {
  if (status != nullptr) *status = SMO_NO_ERROR;
  // A refused creation still leaves an object to destroy, perhaps with a mutex or section handle
  // but no header; the destructor copes with each of these states.
  const unsigned long outcome = Create(name, item_type, max_items, item_size);
  if (status != nullptr) *status = outcome;
}

CXSharedMemObject::CXSharedMemObject(const char* name, unsigned long timeout, unsigned long* status)
    : m_pHeader(nullptr),
      m_pUseFlags(nullptr),
      m_pItems(nullptr),
      m_hMutex(nullptr),
      m_hSection(nullptr),
      m_dwLockTimeout(LockTimeout(timeout)),
      m_dwMappedItemSize(0) {
  if (status != nullptr) *status = SMO_NO_ERROR;
  const unsigned long outcome = Open(name);
  if (status != nullptr) *status = outcome;
}

unsigned long CXSharedMemObject::Create(const char* name, unsigned long item_type,
                                        unsigned long max_items, unsigned long item_size) {
  const std::uint64_t section_bytes = TableSectionBytes(max_items, item_size);
  if (name == nullptr || section_bytes == 0) return SMO_INVALID_PARAMETER;
  const std::string mutex_name = plshared_detail::KernelObjectName(name, kMutexSuffix);
  const std::string section_name = plshared_detail::KernelObjectName(name, kSectionSuffix);

  // The mutex stands for the table: if it can be opened, somebody still has this name in use.
  m_hMutex = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, mutex_name.c_str());
  if (m_hMutex != nullptr) return SMO_ALREADY_EXISTS;
  // Created owned: openers wait for it before they look at the header.
  m_hMutex = win::CreateMutexA(nullptr, win::TRUE, mutex_name.c_str());
  if (m_hMutex == nullptr) return SMO_CREATE_FAILED;
  // Another process may have created the mutex since the open above. Then this call only opened it
  // and did not get ownership, so there is nothing to release. The error must be read before
  // another system call replaces it.
  if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) return SMO_ALREADY_EXISTS;

  unsigned long outcome = SMO_NO_ERROR;
  plshared_detail::MappedSection section =
      plshared_detail::CreateAndMapSection(section_name, section_bytes);
  m_hSection = section.handle;
  if (section.view == nullptr) {
    outcome = SMO_NO_MEMORY;
  } else {
    m_pHeader = static_cast<ItemTableHeader*>(section.view);
    m_pUseFlags = static_cast<win::BYTE*>(section.view) + sizeof(ItemTableHeader);
    // The items follow the flags without padding: with 10 slots the first item starts 10 bytes
    // behind the header. Items may therefore be unaligned and are moved with memcpy, not through
    // typed pointers.
    m_pItems = m_pUseFlags + max_items;
    m_dwMappedItemSize = static_cast<win::DWORD>(item_size);
    m_pHeader->m_dwItemType = static_cast<win::DWORD>(item_type);
    m_pHeader->m_dwItemsInUse = 0;
    m_pHeader->m_dwItemSize = static_cast<win::DWORD>(item_size);
    m_pHeader->m_dwMaxItems = static_cast<win::DWORD>(max_items);
    m_pHeader->m_dwAttachCount = 1;
    m_pHeader->m_dwReserved = 0;
    // A new paging-file section is zero already, but a leftover one can still carry the flags of
    // its former items.
    std::memset(m_pUseFlags, 0, max_items);
    SetError(SMO_NO_ERROR);
  }
  // Released on failure too, or waiting openers would stay blocked while this thread lives.
  win::ReleaseMutex(m_hMutex);
  return outcome;
}

unsigned long CXSharedMemObject::Open(const char* name) {
  if (name == nullptr) return SMO_INVALID_PARAMETER;
  const std::string mutex_name = plshared_detail::KernelObjectName(name, kMutexSuffix);
  const std::string section_name = plshared_detail::KernelObjectName(name, kSectionSuffix);
  m_hMutex = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, mutex_name.c_str());
  if (m_hMutex == nullptr) return SMO_DOES_NOT_EXIST;
  // The lock before the section: the creator owns the mutex until the header is written.
  if (!Lock()) return GetErrorText(nullptr, 0) == SMO_TIMEOUT ? SMO_TIMEOUT : SMO_OPEN_FAILED;

  unsigned long outcome = SMO_OPEN_FAILED;
  // A header whose shape is impossible announces 0 bytes, which is less than the header's own size
  // and so ends as kHeaderDoesNotFit.
  plshared_detail::MappedSection section = plshared_detail::OpenAndMapSection(
      section_name, sizeof(ItemTableHeader), [](const void* view) {
        const auto* header = static_cast<const ItemTableHeader*>(view);
        return TableSectionBytes(LoadShared(header->m_dwMaxItems),
                                 LoadShared(header->m_dwItemSize));
      });
  m_hSection = section.handle;
  if (section.outcome == plshared_detail::MapOutcome::kMapped) {
    m_pHeader = static_cast<ItemTableHeader*>(section.view);
    // The mapped size fixes the shape: slots and item size are those the header showed when the
    // size was computed; HeaderFitsMapping catches any later change.
    const win::DWORD slots = LoadShared(m_pHeader->m_dwMaxItems);
    const win::DWORD item_size = LoadShared(m_pHeader->m_dwItemSize);
    // The fields may have changed since the size was computed: 10 slots of 16 bytes turned into 20
    // gives 340 instead of 170 bytes and is refused. A different pair with the same total, such as
    // 17 slots of 9 bytes, still lies within the mapping.
    if (TableSectionBytes(slots, item_size) == section.bytes) {
      m_pUseFlags = static_cast<win::BYTE*>(section.view) + sizeof(ItemTableHeader);
      m_pItems = m_pUseFlags + slots;
      m_dwMappedItemSize = item_size;
      SetError(SMO_NO_ERROR);
      // Counted only once the header is accepted, and still under the lock, so that the destructor
      // takes back exactly what was added.
      RecountAttachments(+1);
      outcome = SMO_NO_ERROR;
    } else {
      win::UnmapViewOfFile(m_pHeader);
      m_pHeader = nullptr;
    }
  }
  Unlock();
  return outcome;
}

CXSharedMemObject::~CXSharedMemObject() {
  // Within the lock time-out and no longer: without the lock the attach count stays as it is.
  const bool locked = m_hMutex != nullptr && Lock();
  // This has to precede closing the section handle, which the count of living openings is asked
  // through.
  if (locked && m_pHeader != nullptr) RecountAttachments(-1);
  if (m_pHeader != nullptr) win::UnmapViewOfFile(m_pHeader);
  // Closed while the lock is still held, so the next process to recount under the lock no longer
  // finds this opening.
  if (m_hSection != nullptr) win::CloseHandle(m_hSection);
  if (locked) Unlock();
  if (m_hMutex != nullptr) win::CloseHandle(m_hMutex);
}

int CXSharedMemObject::SetError(unsigned long code) {
  return SetLastError(code, SMO_NO_ERROR, kSharedMemTexts);
}

const char* CXSharedMemObject::ErrorText(unsigned long code) {
  if (code < SMO_NO_ERROR || code > SMO_FULL) return "Unknown error";
  return kSharedMemTexts[code - SMO_NO_ERROR];
}

unsigned long CXSharedMemObject::GetItemType() {
  // These four getters take no lock: each gives a momentary value from the shared header, or 0
  // without a table. A decision that must still hold afterwards needs Lock around it.
  return m_pHeader == nullptr ? 0 : LoadShared(m_pHeader->m_dwItemType);
}
unsigned long CXSharedMemObject::GetNumberOfItems() {
  return m_pHeader == nullptr ? 0 : LoadShared(m_pHeader->m_dwItemsInUse);
}
unsigned long CXSharedMemObject::GetItemSize() {
  return m_pHeader == nullptr ? 0 : LoadShared(m_pHeader->m_dwItemSize);
}
unsigned long CXSharedMemObject::GetMaxItems() {
  return m_pHeader == nullptr ? 0 : LoadShared(m_pHeader->m_dwMaxItems);
}

int CXSharedMemObject::Lock() {
  if (m_hMutex == nullptr) return 0;
  // The mutex lets its owning thread take it again, so callers may hold it around several
  // operations; each successful Lock needs its own Unlock.
  const win::DWORD wait = win::WaitForSingleObject(m_hMutex, m_dwLockTimeout);
  if (wait == win::WAIT_OBJECT_0) return 1;
  if (wait == win::WAIT_ABANDONED) {
    // The holder died inside an operation: the flags are the truth, the count may lag behind them.
    RecountItemsInUse();
    return 1;
  }
  // Only a time-out is recorded here; a wait that fails otherwise leaves the earlier error in
  // place.
  if (wait == win::WAIT_TIMEOUT) SetError(SMO_TIMEOUT);
  return 0;
}

int CXSharedMemObject::Unlock() {
  return m_hMutex != nullptr && win::ReleaseMutex(m_hMutex) ? 1 : 0;
}

void CXSharedMemObject::RecountAttachments(int change) {
  // Every attachment holds the section open, and the kernel objects know which openings belong to
  // living processes: an opener killed before it detached would otherwise stay counted for good.
  // The count follows attaches and detaches as before, but never exceeds the living openings,
  // which a process that maps the section without attaching adds to.
  // Only whether there are as many openings as the count says matters, not how many more there
  // are: the count stops there, which spares a probe of the kernel's locks for each other opening.
  win::DWORD counted = AddShared(m_pHeader->m_dwAttachCount, static_cast<win::DWORD>(change));
  const win::DWORD own_opening_going = change < 0 ? 1 : 0;  // this object's, about to be closed
  const win::DWORD enough = counted == 0xFFFFFFFFu ? counted : counted + own_opening_going;
  win::DWORD openings = 0;
  if (platform::CountLiveOpenings(m_hSection, &openings, enough) != win::ERROR_SUCCESS) return;
  if (openings != 0) openings -= own_opening_going;
  if (counted > openings) StoreShared(m_pHeader->m_dwAttachCount, openings);
}

void CXSharedMemObject::RecountItemsInUse() {
  // Open takes the lock before it maps anything, so an abandoned mutex can lead here without a
  // header.
  if (m_pHeader == nullptr) return;
  win::DWORD in_use = 0;
  for (win::DWORD slot = 0; slot < MappedSlots(); ++slot) in_use += m_pUseFlags[slot] != 0;
  StoreShared(m_pHeader->m_dwItemsInUse, in_use);
}

bool CXSharedMemObject::HeaderFitsMapping() {
  if (m_pHeader == nullptr) {
    SetError(SMO_DOES_NOT_EXIST);
    return false;
  }
  // Any process can write these fields. A table whose shape no longer matches is refused rather
  // than followed beyond the mapping.
  if (LoadShared(m_pHeader->m_dwMaxItems) != MappedSlots() ||
      LoadShared(m_pHeader->m_dwItemSize) != m_dwMappedItemSize) {
    SetError(SMO_OPEN_FAILED);
    return false;
  }
  return true;
}

win::DWORD CXSharedMemObject::FindItem(const void* item) const {
  for (win::DWORD slot = 0; slot < MappedSlots(); ++slot) {
    // Items compare byte for byte, padding included, so structures with equal fields but different
    // padding do not match. The lowest matching slot wins; the slot count as result means none was
    // found.
    if (m_pUseFlags[slot] != 0 && std::memcmp(Slot(slot), item, m_dwMappedItemSize) == 0) {
      return slot;
    }
  }
  return MappedSlots();
}

int CXSharedMemObject::Fail(unsigned long code) {
  SetError(code);
  return 0;
}

template <class Work>
int CXSharedMemObject::LockedOperation(bool arguments_valid, Work work) {
  if (!arguments_valid) return Fail(SMO_INVALID_PARAMETER);
  if (!Lock()) return 0;
  // The work returns its own 1 or 0 and cannot bypass the Unlock below. Success does not clear an
  // earlier error, so callers must look at the result before the last error.
  const int result = HeaderFitsMapping() ? work() : 0;
  Unlock();
  return result;
}

int CXSharedMemObject::AddItem(const void* item, unsigned long* position) {
  return LockedOperation(item != nullptr, [&] {
    // The lowest free slot is used: with 0 and 2 filled the item goes to 1. Equal items are not
    // looked for, so duplicates can be stored.
    win::DWORD slot = 0;
    while (slot < MappedSlots() && m_pUseFlags[slot] != 0) ++slot;
    if (slot == MappedSlots()) return Fail(SMO_FULL);
    std::memcpy(Slot(slot), item, m_dwMappedItemSize);
    if (position != nullptr) *position = slot;
    AddShared(m_pHeader->m_dwItemsInUse, 1);
    // The flag is set last: a process that dies earlier leaves the slot free, and the recount
    // after an abandoned mutex corrects the number in use.
    m_pUseFlags[slot] = 1;
    return 1;
  });
}

int CXSharedMemObject::RemoveItemAt(unsigned long position) {
  return LockedOperation(true, [&] {
    if (position >= MappedSlots()) return Fail(SMO_POSITION_OUT_OF_RANGE);
    if (m_pUseFlags[position] == 0) return Fail(SMO_ITEM_NOT_FOUND);
    // Only the flag is cleared; the item's bytes stay until the slot is filled again.
    m_pUseFlags[position] = 0;
    AddShared(m_pHeader->m_dwItemsInUse, static_cast<win::DWORD>(-1));
    return 1;
  });
}

int CXSharedMemObject::RemoveItem(const void* item) {
  return LockedOperation(item != nullptr, [&] {
    // Of several equal items just the first goes; the others need further calls.
    const win::DWORD slot = FindItem(item);
    if (slot == MappedSlots()) return Fail(SMO_ITEM_NOT_FOUND);
    m_pUseFlags[slot] = 0;
    AddShared(m_pHeader->m_dwItemsInUse, static_cast<win::DWORD>(-1));
    return 1;
  });
}

int CXSharedMemObject::SetItemAt(const void* item, unsigned long position) {
  return LockedOperation(item != nullptr, [&] {
    if (position >= MappedSlots()) return Fail(SMO_POSITION_OUT_OF_RANGE);
    // A free slot cannot be filled this way, which is why the number in use needs no change here.
    if (m_pUseFlags[position] == 0) return Fail(SMO_ITEM_NOT_FOUND);
    std::memcpy(Slot(static_cast<win::DWORD>(position)), item, m_dwMappedItemSize);
    return 1;
  });
}

int CXSharedMemObject::ReplaceItem(const void* new_item, const void* old_item) {
  return LockedOperation(new_item != nullptr && old_item != nullptr, [&] {
    // Search and overwrite share one lock, so the item keeps its position and no reader that takes
    // the lock sees it missing.
    const win::DWORD slot = FindItem(old_item);
    if (slot == MappedSlots()) return Fail(SMO_ITEM_NOT_FOUND);
    std::memcpy(Slot(slot), new_item, m_dwMappedItemSize);
    return 1;
  });
}

int CXSharedMemObject::GetItemAt(unsigned long position, void* item) {
  return LockedOperation(item != nullptr, [&] {
    if (position >= MappedSlots()) return Fail(SMO_POSITION_OUT_OF_RANGE);
    if (m_pUseFlags[position] == 0) return Fail(SMO_ITEM_NOT_FOUND);
    // The caller's buffer must hold a whole item of the mapped size; it is written only on
    // success.
    std::memcpy(item, Slot(static_cast<win::DWORD>(position)), m_dwMappedItemSize);
    return 1;
  });
}

int CXSharedMemObject::RemoveAllItems() {
  return LockedOperation(true, [&] {
    // Flags go before the count, so dying in between leaves a state that the recount can repair.
    std::memset(m_pUseFlags, 0, MappedSlots());
    StoreShared(m_pHeader->m_dwItemsInUse, 0);
    return 1;
  });
}
