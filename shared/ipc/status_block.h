// CStatus: a named block of status data of fixed size in shared memory. One process creates it with
// its size and first contents, others open it by name; a named semaphore of one unit serialises
// every access, and a named manual-reset event is signalled while the data was written since it was
// last read.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// The start of the block's section; every program that maps the section reads these bytes.
struct StatusBlockHeader {
  win::DWORD m_dwValue;        // set by the creator
  win::DWORD m_dwFirstOne;     // 1, set by the creator
  win::DWORD m_dwDataSize;     // in bytes
  win::DWORD m_dwSecondOne;    // 1, set by the creator
  win::DWORD m_dwAttachCount;  // objects in all processes that have the block open
  char m_szSemaphoreName[260];
};
static_assert(sizeof(StatusBlockHeader) == 280);
static_assert(offsetof(StatusBlockHeader, m_dwDataSize) == 8);
static_assert(offsetof(StatusBlockHeader, m_dwAttachCount) == 16);
static_assert(offsetof(StatusBlockHeader, m_szSemaphoreName) == 20);

constexpr unsigned long STATUS_NO_ERROR = 800;
constexpr unsigned long STATUS_INVALID_PARAMETER = 801;
constexpr unsigned long STATUS_NO_MEMORY = 802;
constexpr unsigned long STATUS_EVENT_CREATE_FAILED = 803;
constexpr unsigned long STATUS_EVENT_OPEN_FAILED = 804;
constexpr unsigned long STATUS_SECTION_OPEN_FAILED = 805;
constexpr unsigned long STATUS_TIMEOUT = 806;
constexpr unsigned long STATUS_DATA_TOO_BIG = 807;
constexpr unsigned long STATUS_BUFFER_TOO_SMALL = 808;
constexpr unsigned long STATUS_ALREADY_EXISTS = 809;
constexpr unsigned long STATUS_DOES_NOT_EXIST = 810;

class CStatus final {
 public:
  // Creates the block. A missing name or a zero size gives STATUS_INVALID_PARAMETER; missing
  // initial data leaves the data zero-filled.
  CStatus(const char* name, unsigned long value, unsigned long timeout, const void* initial_data,
          unsigned long size, unsigned long* status);
  // Opens an existing block.
  CStatus(const char* name, unsigned long timeout, unsigned long* status);
  // Copies share the block; only the last of them detaches and closes it.
  CStatus(const CStatus& other);
  CStatus& operator=(const CStatus& other);
  ~CStatus();

  virtual unsigned long Lock();
  virtual unsigned long Unlock();

  unsigned long Write(const void* data, unsigned long length);
  unsigned long Read(void* buffer, unsigned long length);
  unsigned long GetValue();
  unsigned long GetAttachCount();
  unsigned long GetErrorText(char* buffer, unsigned long length);
  static const char* ErrorText(unsigned long code);

 protected:
  StatusBlockHeader* m_pHeader;
  win::BYTE* m_pData;
  win::HANDLE m_hLockSemaphore;
  win::HANDLE m_hSection;
  win::DWORD m_dwLockTimeout;
  win::DWORD m_dwLastError;
  win::HANDLE m_hDataEvent;
  // The data size this object mapped; the header's copy is outside input.
  win::DWORD m_dwMappedDataSize;

 private:
  unsigned long Create(const char* name, unsigned long value, const void* initial_data,
                       unsigned long size);
  unsigned long Open(const char* name);
  bool HeaderFitsMapping();
  void Detach();
  void CloseAll();
};
