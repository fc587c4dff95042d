#include "shared/ipc/circular_fifo.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/fifo_header_check.h"
#include "shared/ipc/shared_field.h"
#include "shared/ipc/shared_ownership.h"

using plshared_detail::FifoHeaderFits;
using plshared_detail::FifoHeaderSnapshot;
using plshared_detail::LoadShared;
using plshared_detail::SnapshotFifoHeader;
using plshared_detail::StoreShared;

namespace {

const char* const kFifoTexts[] = {
    "No error registered.",
    "Invalid parameter.",
    "Unable to allocate memory.",
    "Fifo is empty. Cannot get new item.",
    "Fifo is full. Cannot add new item.",
    "Fifo OVERRUN. Data has been lost.",
    "Operation on fifo timed-out.",
    "Internal error! Illegal pointer value.",
    "Unable to create event.",
    "Unable to open event.",
    "Input buffer too large.",
    "Unable to create semaphore.",
};
constexpr unsigned long kFifoTextCount = sizeof kFifoTexts / sizeof kFifoTexts[0];

// The pending buffer begins with the number of elements it has room for.
struct PendingBlock {
  win::DWORD room;
};
constexpr std::size_t kPendingPrefix = sizeof(PendingBlock);

PendingBlock* BlockOf(win::BYTE* pending) {
  return reinterpret_cast<PendingBlock*>(pending);
}
win::BYTE* ElementsOf(win::BYTE* pending) {
  return pending + kPendingPrefix;
}

// Marks a try-lock field whose Put has another thread waiting behind it.
constexpr win::DWORD kPutWaiting = 0x80000000u;

// Every Put asks for it: kept in the static TLS block, so that asking costs a load and no call.
constinit thread_local win::DWORD t_thread_token __attribute__((tls_model("initial-exec"))) = 0;

// Set by Put around its Lock, for PutIsTakingTheLock.
constinit thread_local bool t_put_takes_lock __attribute__((tls_model("initial-exec"))) = false;

[[gnu::noinline]] win::DWORD AssignThreadToken() {
  // Nonzero and clear of the waiting mark.
  static std::atomic<win::DWORD> next{1};
  win::DWORD value = 0;
  while (value == 0) value = next.fetch_add(1, std::memory_order_relaxed) & ~kPutWaiting;
  t_thread_token = value;
  return value;
}

inline win::DWORD ThisThreadToken() {
  const win::DWORD token = t_thread_token;
  return token != 0 ? token : AssignThreadToken();
}

// Puts of one object are serialised among its threads, because the pending buffer belongs to the
// object and not to the FIFO's lock. The try-lock field carries the token of the thread whose Put
// is running, from its start to its end; a second thread's Put marks the field and sleeps until it
// is free. Only a marked field costs the finishing Put a wake-up.
class PutInProgress {
 public:
  explicit PutInProgress(win::DWORD& field) : field_(field) {
    const win::DWORD token = ThisThreadToken();
    for (;;) {
      // Every attempt expects a free field: a failed exchange leaves what it saw in `seen`, and an
      // attempt that expected that would take the field from the thread that holds it.
      win::DWORD seen = 0;
      if (field_.compare_exchange_weak(seen, token, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
      if (seen == 0) continue;
      if ((seen & kPutWaiting) == 0 &&
          !field_.compare_exchange_weak(seen, seen | kPutWaiting, std::memory_order_relaxed)) {
        continue;
      }
      field_.wait(seen | kPutWaiting, std::memory_order_relaxed);
    }
  }
  ~PutInProgress() {
    if ((field_.exchange(0, std::memory_order_release) & kPutWaiting) != 0) field_.notify_all();
  }
  PutInProgress(const PutInProgress&) = delete;
  PutInProgress& operator=(const PutInProgress&) = delete;

 private:
  std::atomic_ref<win::DWORD> field_;
};

// Most FIFOs carry small records of a fixed size, mostly one per Put: copies of those sizes are
// done inline instead of through the library's general copy.
inline void CopyBytes(win::BYTE* to, const win::BYTE* from, std::size_t bytes) {
  switch (bytes) {
    case 0:
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 8:
      std::memcpy(to, from, 8);
      return;
    case 16:
      std::memcpy(to, from, 16);
      return;
    case 32:
      std::memcpy(to, from, 32);
      return;
    case 64:
      std::memcpy(to, from, 64);
      return;
    case 128:
      std::memcpy(to, from, 128);
      return;
    case 256:
      std::memcpy(to, from, 256);
      return;
    default:
      std::memcpy(to, from, bytes);
      return;
  }
}

// How far ahead of a Put's elements the ring is asked for: at least this many bytes and this many
// elements. The reader took each line of the ring into its own cache when it read it, a lap ago, so
// a write must first take the line back from the reader's processor, and the locked instructions
// around every Put wait for that write to finish. Asking for the lines some Puts ahead lets those
// transfers run beside the Puts before; between processors that do not share a cache they take
// hundreds of nanoseconds each, longer than a Put of one large element.
constexpr std::size_t kRingWriteAheadBytes = 256;
constexpr std::size_t kRingWriteAheadElements = 8;
// At most this much of the ring is asked for ahead of one Put.
constexpr std::size_t kLongestWriteAheadBytes = 1024;
constexpr std::size_t kCacheLineBytes = 64;

// Asks for the cache line that holds `address` in the state a write needs. Only a hint: it never
// faults and changes nothing a reader sees.
inline void PrefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's own prefetch asks for a write only where the whole build targets processors
  // that have the instruction; processors without it run it as a no-op.
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1, 3);
#endif
}

// Asks for the ring lines that the Puts after one of `bytes` at `offset` will write, within a ring
// of `ring_bytes` that holds elements of `size` bytes.
void PrefetchRingAhead(win::BYTE* ring, std::size_t ring_bytes, std::size_t offset,
                       std::size_t bytes, std::size_t size) {
  const std::size_t first = offset + std::max(kRingWriteAheadBytes, kRingWriteAheadElements * size);
  const std::size_t end = first + std::min(bytes, kLongestWriteAheadBytes);
  for (std::size_t at = first; at < end; at += kCacheLineBytes) {
    // Past the end only near the wrap: the division is left to that case.
    PrefetchForWrite(ring + (at < ring_bytes ? at : at % ring_bytes));
  }
}

// Copies `count` elements out of a ring of `capacity` elements of `size` bytes from element
// `first`, wrapping at the ring end. The caller has validated first < capacity and count <=
// capacity.
void CopyOutOfRing(const win::BYTE* ring, win::DWORD capacity, std::size_t size, win::DWORD first,
                   win::DWORD count, win::BYTE* out) {
  const win::DWORD until_end = std::min(count, capacity - first);
  CopyBytes(out, ring + first * size, until_end * size);
  CopyBytes(out + until_end * size, ring, (count - until_end) * size);
}

}  // namespace

CCircularFifo::CCircularFifo()
    : m_pRingStart(nullptr),
      m_pRingEnd(nullptr),
      m_pHeader(nullptr),
      m_dwLastError(FIFO_NO_ERROR),
      m_dwTryLock(0),
      m_pPending(nullptr),
      m_dwPendingCount(0),
      m_hDataEvent(nullptr),
      m_dwCapacity(0),
      m_dwElementSize(0),
      m_bLockReadsTryLock(true) {}

CCircularFifo::CCircularFifo(const CCircularFifo& other)
    : m_pRingStart(other.m_pRingStart),
      m_pRingEnd(other.m_pRingEnd),
      m_pHeader(other.m_pHeader),
      m_dwLastError(other.m_dwLastError),
      m_dwTryLock(0),
      m_pPending(nullptr),
      m_dwPendingCount(0),
      m_hDataEvent(other.m_hDataEvent),
      m_dwCapacity(other.m_dwCapacity),
      m_dwElementSize(other.m_dwElementSize),
      m_bLockReadsTryLock(other.m_bLockReadsTryLock) {
  CopyPendingFrom(other);
  plshared_detail::AddOwner(m_pHeader);
}

CCircularFifo& CCircularFifo::operator=(const CCircularFifo& other) {
  // The derived assignment has already given up this object's share of its old resources.
  m_pRingStart = other.m_pRingStart;
  m_pRingEnd = other.m_pRingEnd;
  m_pHeader = other.m_pHeader;
  m_dwLastError = other.m_dwLastError;
  m_dwTryLock = 0;
  ClearPending();
  m_dwElementSize = other.m_dwElementSize;
  CopyPendingFrom(other);
  m_hDataEvent = other.m_hDataEvent;
  m_dwCapacity = other.m_dwCapacity;
  m_dwElementSize = other.m_dwElementSize;
  m_bLockReadsTryLock = other.m_bLockReadsTryLock;
  plshared_detail::AddOwner(m_pHeader);
  return *this;
}

CCircularFifo::~CCircularFifo() {
  ClearPending();
}

void CCircularFifo::CopyPendingFrom(const CCircularFifo& other) {
  if (other.m_pPending == nullptr || other.m_dwPendingCount == 0) return;
  const PendingBlock* source = BlockOf(other.m_pPending);
  const std::size_t bytes = kPendingPrefix + std::size_t{source->room} * other.m_dwElementSize;
  m_pPending = static_cast<win::BYTE*>(std::malloc(bytes));
  if (m_pPending == nullptr) throw FIFO_NO_MEMORY;
  std::memcpy(m_pPending, other.m_pPending, bytes);
  StoreShared(m_dwPendingCount, other.m_dwPendingCount);
}

void CCircularFifo::SetFifoError(unsigned long code) {
  // A consumer and a producer thread may record errors on one object at the same time.
  StoreShared(m_dwLastError, static_cast<win::DWORD>(code));
}

bool CCircularFifo::TryLockRequested() const {
  return (LoadShared(m_dwTryLock) & ~kPutWaiting) == ThisThreadToken();
}

bool CCircularFifo::PutIsTakingTheLock() {
  return t_put_takes_lock;
}

void CCircularFifo::ClearPending() {
  std::free(m_pPending);
  m_pPending = nullptr;
  StoreShared(m_dwPendingCount, 0);
}

unsigned long CCircularFifo::AddPending(const void* elements, unsigned long count) {
  const win::DWORD capacity = m_dwCapacity;
  if (std::uint64_t{m_dwPendingCount} + count > capacity) {
    // The flag may be set while another holder is inside an operation: a single atomic store of
    // the one word leaves every other field alone, and a Get clears the flag with an exchange, so
    // the report is never lost.
    StoreShared(m_pHeader->m_dwOverrun, 1);
    ClearPending();
    return 0;
  }
  if (count == 0) return 1;
  const win::DWORD size = m_dwElementSize;
  const auto needed = static_cast<win::DWORD>(m_dwPendingCount + count);
  if (m_pPending == nullptr || BlockOf(m_pPending)->room < needed) {
    const auto room = static_cast<win::DWORD>(std::min<std::uint64_t>(capacity, needed * 2ull));
    void* grown = std::realloc(m_pPending, kPendingPrefix + std::size_t{room} * size);
    if (grown == nullptr) {
      ClearPending();
      throw FIFO_NO_MEMORY;
    }
    m_pPending = static_cast<win::BYTE*>(grown);
    BlockOf(m_pPending)->room = room;
  }
  std::memcpy(ElementsOf(m_pPending) + std::size_t{m_dwPendingCount} * size, elements,
              std::size_t{count} * size);
  StoreShared(m_dwPendingCount, needed);
  return 1;
}

unsigned long CCircularFifo::Put(const void* elements, unsigned long count) {
  if (elements == nullptr && count != 0) {
    SetFifoError(FIFO_INVALID_PARAMETER);
    return 0;
  }
  // The pending buffer is touched only by a Put that holds the try-lock flag. A form whose Lock
  // does not read the flag takes it only where the buffer may be touched: after a refused lock, or
  // when elements are pending. Its common Put then costs no exchange beside the lock's own, and the
  // elements another thread defers meanwhile go in with a later Put. Nobody waits for the lock
  // while holding the flag there, so the two never wait for each other.
  std::optional<PutInProgress> one_put_at_a_time;
  if (m_bLockReadsTryLock) one_put_at_a_time.emplace(m_dwTryLock);
  t_put_takes_lock = true;
  const unsigned long locked = Lock();
  t_put_takes_lock = false;

  const win::DWORD capacity = m_dwCapacity;
  const FifoHeaderSnapshot header = SnapshotFifoHeader(*m_pHeader);
  if (!FifoHeaderFits(header, capacity, m_dwElementSize)) {
    SetFifoError(FIFO_ILLEGAL_POINTER);
    if (locked == 1) Unlock();
    return 0;
  }
  if (locked != 1) {
    if (!one_put_at_a_time) one_put_at_a_time.emplace(m_dwTryLock);
    AddPending(elements, count);
    return 1;
  }

  const win::BYTE* source = static_cast<const win::BYTE*>(elements);
  unsigned long number = count;
  bool writing_pending = false;
  if (!one_put_at_a_time && LoadShared(m_dwPendingCount) != 0) {
    one_put_at_a_time.emplace(m_dwTryLock);
  }
  if (one_put_at_a_time && m_dwPendingCount != 0) {
    unsigned long added;
    try {
      added = AddPending(elements, count);
    } catch (...) {
      // A buffer that cannot grow is thrown to the caller, who may well go on: the lock goes back
      // first, or every user of the FIFO would wait for it for good.
      Unlock();
      throw;
    }
    if (!added) {
      Unlock();
      return 0;
    }
    if (m_dwPendingCount >= capacity) {
      SetFifoError(FIFO_INPUT_TOO_LARGE);
      ClearPending();
      Unlock();
      return 0;
    }
    source = ElementsOf(m_pPending);
    number = m_dwPendingCount;
    writing_pending = true;
  }
  if (number == 0 || number > capacity) {
    SetFifoError(FIFO_INVALID_PARAMETER);
    Unlock();
    return 0;
  }

  const std::size_t size = m_dwElementSize;
  PrefetchRingAhead(m_pRingStart, std::size_t{capacity} * size, header.write_index * size,
                    number * size, size);
  const auto until_end =
      static_cast<win::DWORD>(std::min<unsigned long>(number, capacity - header.write_index));
  CopyBytes(m_pRingStart + header.write_index * size, source, until_end * size);
  win::DWORD write_index = header.write_index + until_end;
  if (until_end < number || write_index == capacity) {
    CopyBytes(m_pRingStart, source + until_end * size, (number - until_end) * size);
    write_index = static_cast<win::DWORD>(number - until_end);
  }
  StoreShared(m_pHeader->m_dwWriteIndex, write_index);

  std::uint64_t stored = std::uint64_t{header.count} + number;
  if (stored > capacity) {
    StoreShared(m_pHeader->m_dwOverrun, 1);
    stored = capacity;
  }
  StoreShared(m_pHeader->m_dwCount, static_cast<win::DWORD>(stored));

  const unsigned long result = Unlock();
  // Every Put signals: a consumer may have reset the event to wait for the next Put, whatever the
  // FIFO held. It signals after it has let go of the FIFO, so that the consumer it wakes finds the
  // lock free rather than waiting for the end of the wake-up call. Setting a set event nobody
  // sleeps on costs no call into the system.
  if (!win::SetEvent(m_hDataEvent)) SetFifoError(win::GetLastError());
  if (writing_pending) ClearPending();
  return result;
}

unsigned long CCircularFifo::Get(void* buffer, unsigned long maximum, unsigned long* count_read) {
  if (count_read != nullptr) *count_read = 0;
  if (buffer == nullptr && maximum != 0) {
    SetFifoError(FIFO_INVALID_PARAMETER);
    return 0;
  }
  const unsigned long locked = Lock();
  if (locked != 1) return locked;

  const win::DWORD capacity = m_dwCapacity;
  const FifoHeaderSnapshot header = SnapshotFifoHeader(*m_pHeader);
  unsigned long result = 0;
  win::DWORD delivered = 0;
  win::DWORD stored_after = header.count;
  if (!FifoHeaderFits(header, capacity, m_dwElementSize)) {
    SetFifoError(FIFO_ILLEGAL_POINTER);
  } else if (header.count == 0) {
    SetFifoError(FIFO_EMPTY);
  } else {
    delivered = static_cast<win::DWORD>(std::min<unsigned long>(maximum, header.count));
    // The oldest element is count places behind the write index. After a ring overrun that is the
    // write index itself; after pending elements were dropped the ring need not be full, and the
    // same rule still finds the oldest element.
    const win::DWORD read_position = (header.write_index + capacity - header.count) % capacity;
    CopyOutOfRing(m_pRingStart, capacity, m_dwElementSize, read_position, delivered,
                  static_cast<win::BYTE*>(buffer));
    stored_after = header.count - delivered;
    StoreShared(m_pHeader->m_dwCount, stored_after);
    // The flag is set by a single store, also outside the lock: one seen clear may be taken as
    // set just after this Get, and only one seen set needs the exchange that clears it.
    if (header.overrun != 0 && plshared_detail::ExchangeShared(m_pHeader->m_dwOverrun, 0) != 0) {
      SetFifoError(FIFO_OVERRUN);
    } else {
      result = 1;
    }
  }
  // An event that is reset already is left alone: a store of the same state would still take its
  // word from the cache of every Put that looks at it, and the look costs no write.
  if (stored_after == 0 && win::WaitForSingleObject(m_hDataEvent, 0) != win::WAIT_TIMEOUT &&
      !win::ResetEvent(m_hDataEvent)) {
    SetFifoError(win::GetLastError());
  }
  Unlock();
  if (count_read != nullptr) *count_read = delivered;
  return result;
}

unsigned long CCircularFifo::GetNumberOfElements(unsigned long* number) {
  if (number == nullptr) {
    SetFifoError(FIFO_INVALID_PARAMETER);
    return 0;
  }
  const unsigned long locked = Lock();
  if (locked != 1) return locked;
  const FifoHeaderSnapshot header = SnapshotFifoHeader(*m_pHeader);
  unsigned long result = locked;
  if (FifoHeaderFits(header, m_dwCapacity, m_dwElementSize)) {
    *number = header.count;
  } else {
    SetFifoError(FIFO_ILLEGAL_POINTER);
    result = 0;
  }
  Unlock();
  return result;
}

unsigned long CCircularFifo::Reset() {
  const unsigned long locked = Lock();
  if (locked != 1) return locked;
  StoreShared(m_pHeader->m_dwWriteIndex, 0);
  StoreShared(m_pHeader->m_dwCount, 0);
  StoreShared(m_pHeader->m_dwOverrun, 0);
  Unlock();
  return locked;
}

unsigned long CCircularFifo::GetSizeOfElement() {
  return LoadShared(m_pHeader->m_dwElementSize);
}

unsigned long CCircularFifo::GetErrorText(char* buffer, unsigned long size) {
  const unsigned long code = LoadShared(m_dwLastError);
  const char* text = ErrorText(code);
  if (buffer != nullptr && size != 0 && text != nullptr) {
    std::strncpy(buffer, text, size);
    buffer[size - 1] = '\0';
  }
  return code;
}

const char* CCircularFifo::ErrorText(unsigned long code) {
  if (code < FIFO_NO_ERROR || code - FIFO_NO_ERROR >= kFifoTextCount) return nullptr;
  return kFifoTexts[code - FIFO_NO_ERROR];
}
