// CXSharedMemObject: a table of fixed-size items in a named shared-memory section, guarded by a
// named mutex with a time-out. One process creates it with its item type, number of slots and item
// size; others open it by name and learn its shape from the section's header.
#pragma once

#include <cstddef>

#include "platform/win_types.h"
#include "shared/diag/cx_error_manager.h"

// The start of the table's section; every program that maps the section reads these bytes. The
// use flags (one byte per slot) follow it, then the item slots.
struct ItemTableHeader {
  win::DWORD m_dwItemType;  // set by the creator
  win::DWORD m_dwItemsInUse;
  win::DWORD m_dwItemSize;     // in bytes
  win::DWORD m_dwMaxItems;     // number of slots
  win::DWORD m_dwAttachCount;  // objects in all processes that have the table open
  win::DWORD m_dwReserved;     // 0
};
static_assert(sizeof(ItemTableHeader) == 24);
static_assert(offsetof(ItemTableHeader, m_dwMaxItems) == 12);
static_assert(offsetof(ItemTableHeader, m_dwAttachCount) == 16);

constexpr unsigned long SMO_NO_ERROR = 0x60002580;
constexpr unsigned long SMO_INVALID_PARAMETER = 0x60002581;
constexpr unsigned long SMO_NO_MEMORY = 0x60002582;
constexpr unsigned long SMO_OPEN_FAILED = 0x60002583;
constexpr unsigned long SMO_CREATE_FAILED = 0x60002584;
constexpr unsigned long SMO_TIMEOUT = 0x60002585;
constexpr unsigned long SMO_POSITION_OUT_OF_RANGE = 0x60002586;
constexpr unsigned long SMO_ITEM_NOT_FOUND = 0x60002587;
constexpr unsigned long SMO_ALREADY_EXISTS = 0x60002588;
constexpr unsigned long SMO_BACKUP_FILE_FAILED = 0x60002589;
constexpr unsigned long SMO_DOES_NOT_EXIST = 0x6000258a;
constexpr unsigned long SMO_FULL = 0x6000258b;

class CXSharedMemObject : public CXErrorManager {
 public:
  // Creates a new table. The outcome goes to `status` (when given): SMO_NO_ERROR, or the reason;
  // a missing name or a zero number of slots or item size gives SMO_INVALID_PARAMETER. An object
  // that did not end with SMO_NO_ERROR may only be destroyed.
  CXSharedMemObject(const char* name, unsigned long timeout, unsigned long item_type,
                    unsigned long max_items, unsigned long item_size, unsigned long* status);
  // Opens an existing table.
  CXSharedMemObject(const char* name, unsigned long timeout, unsigned long* status);
  ~CXSharedMemObject() override;

  // Header fields, read without the lock; 0 without a section.
  unsigned long GetItemType();
  unsigned long GetNumberOfItems();
  unsigned long GetItemSize();
  unsigned long GetMaxItems();

  int AddItem(const void* item, unsigned long* position);
  int RemoveItemAt(unsigned long position);
  int RemoveItem(const void* item);
  int SetItemAt(const void* item, unsigned long position);
  int ReplaceItem(const void* new_item, const void* old_item);
  int GetItemAt(unsigned long position, void* item);
  int RemoveAllItems();

  // The lock is recursive for the thread that holds it. A mutex abandoned by a holder that died is
  // taken over: the count of items in use is rebuilt from the use flags, and Lock succeeds.
  int Lock();
  int Unlock();

  static const char* ErrorText(unsigned long code);

 private:
  int SetError(unsigned long code);
  int Fail(unsigned long code);  // SetError, then 0
  // Argument check, lock, header check, `work`, unlock; the result of `work` or 0.
  template <class Work>
  int LockedOperation(bool arguments_valid, Work work);
  unsigned long Create(const char* name, unsigned long item_type, unsigned long max_items,
                       unsigned long item_size);
  unsigned long Open(const char* name);
  // Validates the header against the shape this object mapped; the scans then use the mapped shape.
  bool HeaderFitsMapping();
  win::DWORD MappedSlots() const { return static_cast<win::DWORD>(m_pItems - m_pUseFlags); }
  win::BYTE* Slot(win::DWORD position) const {
    return m_pItems + std::size_t{position} * m_dwMappedItemSize;
  }
  // The lowest used slot whose bytes equal `item`, or MappedSlots() when there is none.
  win::DWORD FindItem(const void* item) const;
  void RecountItemsInUse();
  // Under the lock: the attach count changed by `change`, and held to the living attachments.
  void RecountAttachments(int change);

  ItemTableHeader* m_pHeader;
  win::BYTE* m_pUseFlags;
  win::BYTE* m_pItems;
  win::HANDLE m_hMutex;
  win::HANDLE m_hSection;
  win::DWORD m_dwLockTimeout;
  // The item size this object mapped; the header's copy is outside input.
  win::DWORD m_dwMappedItemSize;
};
