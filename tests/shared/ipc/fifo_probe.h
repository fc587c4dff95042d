// Test access to a FIFO's header and pending buffer, which the classes keep to themselves.
#pragma once

#include "shared/ipc/circular_fifo.h"

namespace ipctest {

template <class Fifo>
class FifoProbe final : public Fifo {
 public:
  using Fifo::Fifo;
  FifoHeader& Header() { return *this->m_pHeader; }
  unsigned long PendingCount() const { return this->m_dwPendingCount; }
  win::HANDLE DataEvent() const { return this->m_hDataEvent; }
  unsigned long LastError() { return this->GetErrorText(nullptr, 0); }
  // The shared form's lock semaphore, to make its waits fail.
  win::HANDLE& LockSemaphore() { return this->m_hLockSemaphore; }
};

}  // namespace ipctest
