// The records of the status channels, as every program of the family maps them in the channels'
// shared tables.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

#pragma pack(push, 4)
struct SGlobalStatus {
  win::LONG m_lCurrentValue;  // set by the data flows
  win::LONG m_lFirstTotal;
  win::LONG m_lSecondTotal;
  double m_dScaledTotal;
  win::LONG m_lFlowCount;  // data-flow channels attached to this global status
  char m_szText[260];
};
#pragma pack(pop)
static_assert(sizeof(SGlobalStatus) == 284);
static_assert(offsetof(SGlobalStatus, m_dScaledTotal) == 12);
static_assert(offsetof(SGlobalStatus, m_lFlowCount) == 20);
static_assert(offsetof(SGlobalStatus, m_szText) == 24);

struct SServiceStatus {
  win::LONG m_lFirstValue;
  char m_szText[260];
  win::LONG m_lSecondValue;
  win::LONG m_lCounter1;
  win::LONG m_lCounter2;
  win::LONG m_lCounter3;
  win::LONG m_lCounter4;
};
static_assert(sizeof(SServiceStatus) == 284);
static_assert(offsetof(SServiceStatus, m_lSecondValue) == 264);
static_assert(offsetof(SServiceStatus, m_lCounter4) == 280);

// Written and read whole; four of its fields feed the global status, the rest is the data flow's
// own business.
struct _SDataFlowControlerStatus {
  win::BYTE m_Opaque0[104];
  win::DWORD m_dwReportedValue;
  win::BYTE m_Opaque1[720 - 108];
  win::DWORD m_dwUnitCount;
  win::BYTE m_Opaque2[732 - 724];
  win::DWORD m_dwFirstCount;
  win::DWORD m_dwSecondCount;
};
static_assert(sizeof(_SDataFlowControlerStatus) == 740);
static_assert(offsetof(_SDataFlowControlerStatus, m_dwReportedValue) == 104);
static_assert(offsetof(_SDataFlowControlerStatus, m_dwUnitCount) == 720);
static_assert(offsetof(_SDataFlowControlerStatus, m_dwFirstCount) == 732);
static_assert(offsetof(_SDataFlowControlerStatus, m_dwSecondCount) == 736);
