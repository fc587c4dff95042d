// The shared form of the circular FIFO: header and ring in a named paging-file section, a named
// semaphore of one unit as the lock, a named manual-reset event signalled while the FIFO holds
// data. The first constructor of a name creates the FIFO, later ones open it and take its geometry
// from the creator's header.
//
// A process that dies while it holds the lock does not keep it: the platform's semaphore of one
// unit remembers its taker, and a waiter that finds the taker dead gives the unit back. Whoever
// takes that unit next marks the overrun flag, so the next Get reports what the dead holder may
// have left half-written as lost data (FIFO_OVERRUN).
#pragma once

#include "shared/ipc/circular_fifo.h"

class CIPCCircularFifo : public CCircularFifo {
 public:
  // Creates the FIFO `name`, or opens it when it exists (capacity and element size then come from
  // its header). Throws FIFO_INVALID_PARAMETER for a missing name or a section beyond 32 bits,
  // FIFO_ZERO_SIZE when creating with a zero size, FIFO_SEMAPHORE_CREATE_FAILED,
  // FIFO_EVENT_CREATE_FAILED, FIFO_EVENT_OPEN_FAILED, FIFO_NO_MEMORY when no section could be
  // mapped, FIFO_ILLEGAL_POINTER when the existing header does not fit its section, and
  // FIFO_TIMEOUT when the creator did not finish within the time-out.
  explicit CIPCCircularFifo(unsigned long capacity = 0, unsigned long element_size = 0,
                            const char* name = "MyFifo", unsigned long timeout = win::INFINITE);
  // Opens an existing FIFO (or creates it, which fails with FIFO_ZERO_SIZE).
  CIPCCircularFifo(const char* name, unsigned long timeout);
  CIPCCircularFifo(const CIPCCircularFifo& other);
  CIPCCircularFifo& operator=(const CIPCCircularFifo& other);
  ~CIPCCircularFifo();

  unsigned long Lock() override;
  unsigned long Unlock() override;

 protected:
  win::HANDLE m_hLockSemaphore;
  win::HANDLE m_hSection;
  win::DWORD m_dwLockTimeout;

 private:
  void Construct(unsigned long capacity, unsigned long element_size, const char* name);
  void CreateShared(unsigned long capacity, unsigned long element_size, const char* event_name,
                    const char* section_name);
  void OpenShared(const char* event_name, const char* section_name);
  void ReleaseResources();
  // With the lock just taken: marks the overrun flag when the holder before died holding it.
  void NoteDeadHolder();
};
