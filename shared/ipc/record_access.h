// The read-change-write of a status channel's one record, under its table's lock, so that it is
// atomic across processes. The table's own operations take the lock again inside; the mutex counts
// recursive ownership.
#pragma once

#include "shared/ipc/shared_mem_object.h"

namespace plshared_detail {

struct ChannelCodes {
  unsigned long timeout;      // the table's lock was not obtained
  unsigned long communicate;  // the record could not be read or written
};

enum class RecordAccess { kRead, kReadWrite };

// Runs `visit(record)` on a copy of the record in slot 0 and writes it back for kReadWrite. Returns
// 0 on success, otherwise the code of the failure. A channel keeps a table only when its item size
// is that of Record.
template <class Record, class Visit>
unsigned long AccessRecord(CXSharedMemObject* table, RecordAccess access, const ChannelCodes& codes,
                           Visit visit) {
  if (table == nullptr) return codes.communicate;
  if (!table->Lock()) return codes.timeout;
  Record record;
  unsigned long failure = 0;
  if (!table->GetItemAt(0, &record)) {
    failure = codes.communicate;
  } else {
    visit(record);
    if (access == RecordAccess::kReadWrite && !table->SetItemAt(&record, 0)) {
      failure = codes.communicate;
    }
  }
  table->Unlock();
  return failure;
}

// Opens or creates a channel's table and reports in the channel's own codes. The table is kept
// only when the outcome is the channel's no-error code and the table's records have the size of
// Record.
struct ChannelTableCodes {
  unsigned long no_error;
  unsigned long create_failed;
  unsigned long connect_failed;
  unsigned long communicate;
  unsigned long wrong_size;
  bool open_when_exists;  // creating over an existing table opens it instead of failing
  unsigned long open_after_exists_failed;  // that opening failed
};

template <class Record>
unsigned long OpenChannelTable(CXSharedMemObject*& table, const char* name, unsigned long timeout,
                               unsigned long item_type, bool create,
                               const ChannelTableCodes& codes) {
  unsigned long status = SMO_NO_ERROR;
  unsigned long outcome = codes.no_error;
  bool opened = !create;
  if (create) {
    table = new CXSharedMemObject(name, timeout, item_type, 1, sizeof(Record), &status);
    if (status == SMO_NO_ERROR) {
      const Record zero{};
      if (!table->AddItem(&zero, nullptr)) outcome = codes.communicate;
    } else if (status == SMO_ALREADY_EXISTS && codes.open_when_exists) {
      delete table;
      table = nullptr;
      opened = true;
    } else {
      outcome = codes.create_failed;
    }
  }
  if (opened) {
    table = new CXSharedMemObject(name, timeout, &status);
    if (status != SMO_NO_ERROR) {
      outcome = create ? codes.open_after_exists_failed : codes.connect_failed;
    } else if (table->GetItemSize() != sizeof(Record) || table->GetMaxItems() < 1) {
      // Another version of the record: its bytes must not be copied into ours.
      outcome = codes.wrong_size;
    }
  }
  if (outcome != codes.no_error) {
    delete table;
    table = nullptr;
  }
  return outcome;
}

}  // namespace plshared_detail
