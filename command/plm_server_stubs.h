// Server stubs of the receiver manager's interface: a server implements CPLMServerManager and
// registers it with RpcServerRegisterIf(plm::ServerInterface(), nullptr, &manager). The stubs
// decode each request, hand the manager storage for its outputs (zeroed; sized arrays and strings
// as large as the call asked for) and encode its outputs and result.
#pragma once

#include "command/plm_interface.h"

namespace plm {

using win::LONG;

class CPLMServerManager {
 public:
  virtual ~CPLMServerManager() = default;

  virtual LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status) = 0;
  virtual LONG PutLong01(LONG value) = 0;
  virtual LONG GetPairAndLong02(LongPair* pair, LONG value, LONG* out) = 0;
  virtual LONG PutLongs03(LONG first, LONG second) = 0;
  virtual LONG PutLongsGetLong04(LONG first, LONG second, LONG* out) = 0;
  virtual LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) = 0;
  virtual LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) = 0;
  virtual LONG PutLong07(LONG value) = 0;
  virtual LONG GetLong08(LONG value, LONG* out) = 0;
  virtual LONG GetLong09(LONG value, LONG* out) = 0;
  virtual LONG PutString10(LONG value, const char* text) = 0;
  virtual LONG GetString11(LONG value, char* buffer, LONG size) = 0;
  virtual LONG PutLongs12(LONG first, LONG second) = 0;
  virtual LONG GetLong13(LONG value, LONG* out) = 0;
  virtual LONG PutChar14(LONG value, char c) = 0;
  virtual LONG GetChar15(LONG value, char* out) = 0;
  virtual LONG PutLongs16(LONG first, LONG second, LONG third) = 0;
  virtual LONG GetTwoLongs17(LONG value, LONG* first, LONG* second) = 0;
  virtual LONG PutLongs18(LONG first, LONG second) = 0;
  virtual LONG PutLongsString19(LONG first, LONG second, const char* text) = 0;
  virtual LONG GetLong20(LONG value, LONG* out) = 0;
  virtual LONG GetEntry21(LONG first, LONG second, EntryRecord* entry) = 0;
  virtual LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) = 0;
  virtual LONG PutLongs23(LONG first, LONG second) = 0;
  virtual LONG RequestClose(LONG force) = 0;
  virtual LONG StartScan() = 0;
  virtual LONG StopScan() = 0;
  virtual LONG QueryReady() = 0;
  virtual LONG SetMinDiskSpace(LONG megabytes) = 0;
};

// The interface with its dispatch table of 29 procedures.
win::RPC_IF_HANDLE ServerInterface();

}  // namespace plm
