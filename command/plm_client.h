// CPLMClient: the controller's client of the receiver manager's command interface. A client binds
// to "ncalrpc"/"CPLMServer_LPCID" when it is made, offers one method per remote procedure, lets
// one remote call run at a time across processes (the named mutex "ONE_RPC_AT_A_TIME"), turns the
// server's status codes into its own, and turns every failure of the run-time into a status code.
//
// The receiver's answers are waited for within a CallBudget (below): a client draws every remote
// call, the listening checks included, from one budget, so that a receiver that accepts calls and
// never answers holds it for one call time-out in all, and its calls then fail as lost ones (1726).
//
// The binding handle is process-wide (plm::PlmBindingHandle): at most one client may exist in a
// process at any time.
#pragma once

#include <chrono>
#include <cstddef>

#include "command/plm_interface.h"
#include "platform/rpc/rpc.h"
#include "platform/win_types.h"

// Client status codes.
constexpr win::DWORD PLM_OK = 0x600056C2;
constexpr win::DWORD PLM_CALL_FAILED = 0x600056C3;
constexpr win::DWORD PLM_UNKNOWN_STATUS = 0x600056CC;

// How long the exchanges of one receiver command may wait for the receiver's answers, in all: the
// call time-out, 60 s or the milliseconds LUMIVOX_RPC_CALL_TIMEOUT_MS gives. Each exchange (a
// listening check, a remote call) may wait what the ones before it have left, and the time it
// took is taken from the budget whatever its outcome. A peer that accepts and stays mute thereby
// takes the whole budget at its first exchange, and every later one fails at once as a lost call
// (RPC_S_CALL_FAILED) without asking it again. Only waiting for a peer counts: an exchange that
// finds nobody at the endpoint ends at once, and the pauses between listening checks are not
// waiting for an answer. One thread uses a budget at a time.
class CallBudget {
 public:
  // The call time-out.
  CallBudget();
  explicit CallBudget(std::chrono::milliseconds total);

  std::chrono::milliseconds Total() const { return total_; }
  bool Spent() const { return spent_ >= total_; }

  // One exchange drawn from a budget, for its own span: aims the binding's call time-out at what is
  // left and takes the time spent from the budget when it ends.
  class Exchange {
   public:
    Exchange(CallBudget& budget, win::RPC_BINDING_HANDLE binding);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    // False when nothing is left: the exchange must not be made, it has failed as a lost call.
    bool Allowed() const { return allowed_; }

   private:
    CallBudget& budget_;
    bool allowed_ = false;
    std::chrono::steady_clock::time_point start_;
  };

 private:
  std::chrono::milliseconds total_;
  std::chrono::steady_clock::duration spent_{0};
};

// What CreateBinding made: owned by whoever holds it.
struct BindingContext {
  win::LONG m_lListeningChecks = 0;
  win::RPC_CSTR m_pszStringBinding = nullptr;
  win::RPC_BINDING_HANDLE* m_phBinding = nullptr;
  // What the listening checks draw from (not owned); none: a budget of their own.
  CallBudget* m_pBudget = nullptr;
};

class CPLMClient {
 public:
  using LONG = win::LONG;

  // A client with a budget of its own, the call time-out.
  CPLMClient();
  // A client that draws from the caller's budget, which must outlive it: several clients of one
  // command then share one call time-out.
  explicit CPLMClient(CallBudget& budget);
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
  // The listening checks draw from `budget`; without one, from a budget of their own.
  static BindingContext* CreateBinding(const char* object_uuid, const char* protseq,
                                       const char* network_address, const char* endpoint,
                                       const char* options, LONG listening_checks,
                                       win::RPC_BINDING_HANDLE* binding_location,
                                       win::DWORD* status_location, CallBudget* budget = nullptr);
  // Up to the context's count of checks with a pause between them while nobody listens; a check
  // that leaves the budget spent ends them, as another would meet the same silence.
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

  CallBudget m_OwnBudget;
  CallBudget& m_Budget;
  win::HANDLE m_hCallLock = nullptr;
  win::DWORD m_dwLastStatus = 0;
  BindingContext* m_pBinding = nullptr;
};
