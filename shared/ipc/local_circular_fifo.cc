/*
 * Keeps the FIFO's header, ring and events inside one process and supplies the lock that guards
 * them. The lock is an auto-reset event: a successful wait takes it and Unlock signals it again.
 * Copies use the original's event handle, and destructor and assignment free the resources only
 * when ReleaseOwner answers true for the header.
 */
#include "shared/ipc/local_circular_fifo.h"

#include <cstdint>
#include <new>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/lock_spin.h"
#include "shared/ipc/shared_ownership.h"

CLocalCircularFifo::CLocalCircularFifo(unsigned long capacity, unsigned long element_size)
    : m_hLockEvent(nullptr) {
  // A zero capacity or element size makes a FIFO that holds nothing: every Put of elements is
  // refused as too large, and Get finds it empty.
  if (capacity > 0xFFFFFFFFu || element_size > 0xFFFFFFFFu ||
      std::uint64_t{capacity} * element_size > 0xFFFFFFFFu) {
    // The product of two values below 2^32 fits in 64 bits, so the test itself cannot overflow:
    // 65536 elements of 65535 bytes pass, 65536 of 65536 do not.
    throw FIFO_INVALID_PARAMETER;
  }
  const std::size_t ring_bytes = std::size_t{capacity} * element_size;
  m_pHeader = new (std::nothrow) FifoHeader{};
  m_pRingStart = new (std::nothrow) win::BYTE[ring_bytes];
  if (m_pHeader == nullptr || m_pRingStart == nullptr) {
    ReleaseResources();
    throw FIFO_NO_MEMORY;
  }
  m_pRingEnd = m_pRingStart + ring_bytes;
  // The lock event starts signalled, meaning free, and has to exist before Reset, which waits for
  // it.
  m_hLockEvent = win::CreateEventA(nullptr, win::FALSE, win::TRUE, nullptr);
  m_hDataEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  if (m_hLockEvent == nullptr || m_hDataEvent == nullptr) {
    ReleaseResources();
    throw FIFO_EVENT_CREATE_FAILED;
  }
  m_dwCapacity = static_cast<win::DWORD>(capacity);
  m_dwElementSize = static_cast<win::DWORD>(element_size);
  m_pHeader->m_dwCapacity = m_dwCapacity;
  m_pHeader->m_dwElementSize = m_dwElementSize;
  Reset();
  m_dwLastError = FIFO_NO_ERROR;
}

CLocalCircularFifo::CLocalCircularFifo(const CLocalCircularFifo& other)
    : CCircularFifo(other), m_hLockEvent(other.m_hLockEvent) {}

CLocalCircularFifo& CLocalCircularFifo::operator=(const CLocalCircularFifo& other) {
  // Without this test a last owner assigned to itself would free what it is about to copy.
  if (this == &other) return *this;
  if (plshared_detail::ReleaseOwner(m_pHeader)) ReleaseResources();
  CCircularFifo::operator=(other);
  m_hLockEvent = other.m_hLockEvent;
  return *this;
}

CLocalCircularFifo::~CLocalCircularFifo() {
  if (plshared_detail::ReleaseOwner(m_pHeader)) ReleaseResources();
}

void CLocalCircularFifo::ReleaseResources() {
  if (m_hLockEvent != nullptr) win::CloseHandle(m_hLockEvent);
  if (m_hDataEvent != nullptr) win::CloseHandle(m_hDataEvent);
  ClearPending();
  delete[] m_pRingStart;
  delete m_pHeader;
  m_hLockEvent = m_hDataEvent = nullptr;
  m_pRingStart = m_pRingEnd = nullptr;
  m_pHeader = nullptr;
}

unsigned long CLocalCircularFifo::Lock() {
  const win::HANDLE lock_event = m_hLockEvent;
  const bool put_attempt = TryLockRequested();
  if (!put_attempt && plshared_detail::SpinForLock([lock_event] {
        return win::WaitForSingleObject(lock_event, 0) == win::WAIT_OBJECT_0;
      })) {
    return 1;
  }
  // A Put attempt polls once, and finding the lock busy is no error; other callers sleep here
  // after 16 failed tries.
  const win::DWORD wait = win::WaitForSingleObject(lock_event, put_attempt ? 0 : win::INFINITE);
  if (wait == win::WAIT_OBJECT_0) return 1;
  // A failed wait does not hold the lock either, whichever way the lock was asked for.
  if (wait != win::WAIT_TIMEOUT) SetFifoError(win::GetLastError());
  return 0;
}

unsigned long CLocalCircularFifo::Unlock() {
  // The event knows no owning thread, so a holder that calls Lock again without try-lock would
  // wait for itself.
  win::SetEvent(m_hLockEvent);
  return 1;
}
