// A bounded ring of fixed-size elements that never refuses a write of a valid size: when it is full
// the oldest unread elements are overwritten and the next reader is told of the overrun. A writer
// that cannot get the lock keeps its elements in a private pending buffer that goes in with its
// next write that gets the lock.
//
// CLocalCircularFifo serves the threads of one process, CIPCCircularFifo every process that opens
// the same name. Constructors throw their failure as an unsigned long FIFO code; the operations
// report through their result and GetErrorText.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// The start of a shared FIFO section; every program that maps the section reads these bytes.
struct FifoHeader {
  win::DWORD m_dwWriteIndex;   // element index at which the next element is written
  win::DWORD m_dwCapacity;     // in elements
  win::DWORD m_dwCount;        // number of elements stored
  win::DWORD m_dwElementSize;  // in bytes
  win::DWORD m_dwOverrun;  // 1 once unread elements were lost; cleared by the Get that reports it
};
static_assert(sizeof(FifoHeader) == 20);
static_assert(offsetof(FifoHeader, m_dwWriteIndex) == 0);
static_assert(offsetof(FifoHeader, m_dwCapacity) == 4);
static_assert(offsetof(FifoHeader, m_dwCount) == 8);
static_assert(offsetof(FifoHeader, m_dwElementSize) == 12);
static_assert(offsetof(FifoHeader, m_dwOverrun) == 16);

// FIFO codes, kept in the last-error field and thrown by the constructors.
constexpr unsigned long FIFO_NO_ERROR = 0x600024ea;
constexpr unsigned long FIFO_INVALID_PARAMETER = 0x600024eb;
constexpr unsigned long FIFO_NO_MEMORY = 0x600024ec;
constexpr unsigned long FIFO_EMPTY = 0x600024ed;
constexpr unsigned long FIFO_FULL = 0x600024ee;
constexpr unsigned long FIFO_OVERRUN = 0x600024ef;
constexpr unsigned long FIFO_TIMEOUT = 0x600024f0;
constexpr unsigned long FIFO_ILLEGAL_POINTER = 0x600024f1;
constexpr unsigned long FIFO_EVENT_CREATE_FAILED = 0x600024f2;
constexpr unsigned long FIFO_EVENT_OPEN_FAILED = 0x600024f3;
constexpr unsigned long FIFO_INPUT_TOO_LARGE = 0x600024f4;
constexpr unsigned long FIFO_SEMAPHORE_CREATE_FAILED = 0x600024f5;
constexpr unsigned long FIFO_ZERO_SIZE = 0x600024f6;

class CCircularFifo {
 public:
  // 1 when the caller now holds the FIFO's lock, otherwise 0. The lock is not recursive: a caller
  // that holds it must not call the operations below until it has called Unlock.
  virtual unsigned long Lock() = 0;
  // Releases the lock; nonzero on success.
  virtual unsigned long Unlock() = 0;

  // Appends `count` elements; 1 or 0.
  unsigned long Put(const void* elements, unsigned long count);
  // Takes up to `maximum` of the oldest elements; 1 or 0 (0 with FIFO_OVERRUN still delivers).
  unsigned long Get(void* buffer, unsigned long maximum, unsigned long* count_read = nullptr);
  // Returns the lock result and stores the number of elements stored.
  unsigned long GetNumberOfElements(unsigned long* number);
  // Empties the FIFO; returns the lock result.
  unsigned long Reset();
  unsigned long GetSizeOfElement();
  // Copies the text of the last error (when it has one) and returns the last-error code.
  unsigned long GetErrorText(char* buffer, unsigned long size);
  // The text of a FIFO code, or null for any other code.
  static const char* ErrorText(unsigned long code);

 protected:
  CCircularFifo();
  // Shares everything but the pending buffer, which each copy keeps for itself (its elements are
  // duplicated), so that neither copy frees or grows a buffer the other still uses.
  CCircularFifo(const CCircularFifo& other);
  CCircularFifo& operator=(const CCircularFifo& other);
  ~CCircularFifo();

  // Defers elements that could not be written; 0 (and the pending elements dropped, the overrun
  // flag set) when they would not fit the ring. Throws FIFO_NO_MEMORY when the buffer cannot grow.
  unsigned long AddPending(const void* elements, unsigned long count);
  void ClearPending();
  void SetFifoError(unsigned long code);
  // True while a Put of the calling thread runs: only its attempt at the lock may give up at once,
  // a Get of another thread at the same moment still waits.
  bool TryLockRequested() const;
  // True while a Put of the calling thread takes the lock, for a Lock that waits differently for a
  // writer than for a reader.
  static bool PutIsTakingTheLock();

  win::BYTE* m_pRingStart;
  win::BYTE* m_pRingEnd;
  FifoHeader* m_pHeader;
  win::DWORD m_dwLastError;
  win::DWORD m_dwTryLock;
  win::BYTE* m_pPending;
  win::DWORD m_dwPendingCount;
  win::HANDLE m_hDataEvent;
  // The geometry this object was made or opened with. Any process that maps the section may
  // rewrite the header's copy, also to another geometry of the same byte size; an operation goes on
  // only while the header agrees with these, and copies with these alone.
  win::DWORD m_dwCapacity;
  win::DWORD m_dwElementSize;
  // Whether this form's Lock reads the try-lock flag (the in-process form's does): each Put then
  // holds the flag from before its Lock. A form that leaves it false has Put take the flag only
  // where the pending buffer is touched.
  bool m_bLockReadsTryLock;

 private:
  void CopyPendingFrom(const CCircularFifo& other);
};
