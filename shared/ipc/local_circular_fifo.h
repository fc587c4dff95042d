// The in-process form of the circular FIFO: header and ring on the heap, an unnamed auto-reset
// event as the lock. Put never waits for the lock; Get, GetNumberOfElements and Reset do.
#pragma once

#include "shared/ipc/circular_fifo.h"

class CLocalCircularFifo : public CCircularFifo {
 public:
  // Throws FIFO_INVALID_PARAMETER for a ring larger than 32 bits can count, FIFO_NO_MEMORY and
  // FIFO_EVENT_CREATE_FAILED. The defaults make a FIFO that holds nothing.
  explicit CLocalCircularFifo(unsigned long capacity = 0, unsigned long element_size = 0);
  CLocalCircularFifo(const CLocalCircularFifo& other);
  CLocalCircularFifo& operator=(const CLocalCircularFifo& other);
  ~CLocalCircularFifo();

  unsigned long Lock() override;
  unsigned long Unlock() override;

 protected:
  win::HANDLE m_hLockEvent;

 private:
  void ReleaseResources();
};
