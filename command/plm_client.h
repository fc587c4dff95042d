// CPLMClient: the controller's client of the receiver manager's command interface. A client binds
// to "ncalrpc"/"CPLMServer_LPCID" when it is made, offers one method per remote procedure, lets
// one remote call run at a time across processes (the named mutex "ONE_RPC_AT_A_TIME"), turns the
// server's status codes into its own, and turns every failure of the run-time into a status code.
//
// A remote call, the listening checks included, fails as a lost call (1726) when the receiver has
// not answered within the call time-out: 60 s, or the milliseconds LUMIVOX_RPC_CALL_TIMEOUT_MS
// gives.
//
// The binding handle is process-wide (plm::PlmBindingHandle): at most one client may exist in a
// process at any time.
#pragma once

#include <cstddef>

#include "command/plm_interface.h"
#include "platform/rpc/rpc.h"
#include "platform/win_types.h"

// Client status codes.
constexpr win::DWORD PLM_OK = 0x600056C2;
constexpr win::DWORD PLM_CALL_FAILED = 0x600056C3;
constexpr win::DWORD PLM_UNKNOWN_STATUS = 0x600056CC;

// What CreateBinding made: owned by whoever holds it.
struct BindingContext {
  win::LONG m_lListeningChecks = 0;
  win::RPC_CSTR m_pszStringBinding = nullptr;
  win::RPC_BINDING_HANDLE* m_phBinding = nullptr;
};

class CPLMClient {
 public:
  using LONG = win::LONG;

  CPLMClient();
  virtual ~CPLMClient();
  CPLMClient(const CPLMClient&) = delete;
  CPLMClient& operator=(const CPLMClient&) = delete;

  win::DWORD GetLastStatus() const { return m_dwLastStatus; }

  LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status);
  LONG PutLong01(LONG value);
  LONG GetPairAndLong02(plm::LongPair* pair, LONG value, LONG* out);
  LONG PutLongs03(LONG first, LONG second);
  LONG PutLongsGetLong04(LONG first, LONG second, LONG* out);
  LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out);
  LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status);
  LONG PutLong07(LONG value);
  LONG GetLong08(LONG value, LONG* out);
  LONG GetLong09(LONG value, LONG* out);
  LONG PutString10(LONG value, const char* text);
  LONG GetString11(LONG value, char* buffer, LONG size);
  LONG PutLongs12(LONG first, LONG second);
  LONG GetLong13(LONG value, LONG* out);
  LONG PutChar14(LONG value, char c);
  LONG GetChar15(LONG value, char* out);
  LONG PutLongs16(LONG first, LONG second, LONG third);
  LONG GetTwoLongs17(LONG value, LONG* first, LONG* second);
  LONG PutLongs18(LONG first, LONG second);
  LONG PutLongsString19(LONG first, LONG second, const char* text);
  LONG GetLong20(LONG value, LONG* out);
  LONG GetEntry21(LONG first, LONG second, plm::EntryRecord* entry);
  LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out);
  LONG PutLongs23(LONG first, LONG second);
  LONG RequestClose(LONG force);
  LONG StartScan();
  LONG StopScan();
  LONG QueryReady();
  LONG SetMinDiskSpace(LONG megabytes);

  // The client's internal operations, reachable so that their rules can be checked on their own.
  static BindingContext* CreateBinding(const char* object_uuid, const char* protseq,
                                       const char* network_address, const char* endpoint,
                                       const char* options, LONG listening_checks,
                                       win::RPC_BINDING_HANDLE* binding_location,
                                       win::DWORD* status_location);
  static win::DWORD WaitServerListening(BindingContext* context);
  static void ReleaseBinding(BindingContext* context);
  static win::DWORD TranslateServerStatus(LONG server_code);
  // The endpoint text CreateBinding binds to: "\pipe\RPC" and the endpoint's last part for
  // "ncacn_np", the endpoint itself otherwise. False when it would exceed 199 characters.
  static bool ComposeEndpointText(const char* protseq, const char* endpoint, char* text,
                                  std::size_t text_size);

 private:
  bool AcquireCallLock();
  void ReleaseCallLock();
  enum class Outcome { kLockTimeout, kDone, kRaised };
  // One remote call inside the call lock and the guarded region: whatever the call raises is
  // caught, its code becomes the last status, and the lock is released on every path.
  template <typename RemoteCall>
  Outcome CallGuarded(RemoteCall call, LONG* result);
  // The rule of the status-result methods: the translated result; `lock_timeout_result` when the
  // lock was not obtained, PLM_CALL_FAILED when the call raised.
  template <typename RemoteCall>
  LONG CallTranslated(RemoteCall call, win::DWORD lock_timeout_result = PLM_CALL_FAILED);

  win::HANDLE m_hCallLock = nullptr;
  win::DWORD m_dwLastStatus = 0;
  BindingContext* m_pBinding = nullptr;
};
