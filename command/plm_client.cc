/*
 * Forwards procedure calls to a server over RPC, one at a time. The constructor binds to the
 * endpoint and checks that the server listens; each remote procedure then runs through
 * CallGuarded, which takes a named mutex, charges the elapsed time to a budget and turns a raised
 * exception into an outcome. Most procedures add CallTranslated, which maps the server's answer to
 * a client code. Listening checks and calls draw on the same budget, so time lost on a silent
 * server shortens what later calls may wait.
 */
#include "command/plm_client.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "command/plm_client_stubs.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"

namespace {

// A named Win32 mutex is one object across processes, so clients in different processes that use
// this name take turns too.
constexpr const char* kCallLockName = "ONE_RPC_AT_A_TIME";
constexpr win::DWORD kCallLockTimeoutMs = 5000;
constexpr win::DWORD kListeningPauseMs = 1000;
constexpr win::LONG kListeningChecks = 5;
constexpr std::size_t kEndpointTextSize = 200;  // 199 characters and the zero
constexpr win::DWORD kInvalidParameter = 87;
constexpr win::DWORD kBufferGivenLockTimeout = 0x600056C4;
// How long a remote call waits for the receiver's answer before it fails as a lost call, unless
// LUMIVOX_RPC_CALL_TIMEOUT_MS says otherwise: far beyond what any procedure of the manager takes,
// so that only a server that has stopped answering is cut off.
constexpr unsigned long kDefaultCallTimeoutMs = 60000;
constexpr const char* kCallTimeoutVariable = "LUMIVOX_RPC_CALL_TIMEOUT_MS";

// "2500" gives 2500, while an unset or empty variable, "0", "-5" or "10s" gives the default of
// 60000. The sign is checked by hand because strtoul accepts a minus and wraps the value.
unsigned long CallTimeoutMs() {
  const char* text = std::getenv(kCallTimeoutVariable);
  if (text == nullptr || *text == '\0') return kDefaultCallTimeoutMs;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' && value > 0 && text[0] != '-' ? value : kDefaultCallTimeoutMs;
}

win::RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

// Server codes 0x6000567c..0x6000568f to client codes; 0x6000567d and 0x6000567e have none.
struct Translation {
  win::DWORD server;
  win::DWORD client;
};
// No single offset would do: 0x6000567F to 0x6000568B move up by 0x44, 0x6000567C by 0x46 and
// 0x6000568D by 0x43. Both 0x60005688 and 0x6000568C give 0x600056CC, so the mapping cannot be
// reversed.
constexpr Translation kTranslations[] = {
    {0x6000567C, 0x600056C2}, {0x6000567F, 0x600056C3}, {0x60005680, 0x600056C4},
    {0x60005681, 0x600056C5}, {0x60005682, 0x600056C6}, {0x60005683, 0x600056C7},
    {0x60005684, 0x600056C8}, {0x60005685, 0x600056C9}, {0x60005686, 0x600056CA},
    {0x60005687, 0x600056CB}, {0x60005688, 0x600056CC}, {0x60005689, 0x600056CD},
    {0x6000568A, 0x600056CE}, {0x6000568B, 0x600056CF}, {0x6000568C, 0x600056CC},
    {0x6000568D, 0x600056D0}, {0x6000568E, 0x600056D1}, {0x6000568F, 0x600056D2},
};

}  // namespace

CallBudget::CallBudget() : CallBudget(std::chrono::milliseconds(CallTimeoutMs())) {}

CallBudget::CallBudget(std::chrono::milliseconds total) : total_(total) {}

// One timed stretch of the budget: the constructor sets the handle's time-out to what is left, and
// the destructor adds the elapsed time to spent_. Time outside an Exchange, such as the pauses
// between listening checks, costs nothing.
CallBudget::Exchange::Exchange(CallBudget& budget, win::RPC_BINDING_HANDLE binding)
    : budget_(budget), start_(std::chrono::steady_clock::now()) {
  // Rounds up, so that 0.3 ms left becomes 1 ms and not 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget_.total_ - budget_.spent_);
  // A time-out of 0 would wait without end.
  if (left.count() <= 0) return;
  allowed_ = true;
  // Refused only for a handle that is not there (an unbound client); the exchange then fails for
  // that very reason, and says so.
  win::RpcBindingSetOption(binding, win::RPC_C_OPT_CALL_TIMEOUT,
                           static_cast<std::uintptr_t>(left.count()));
}

CallBudget::Exchange::~Exchange() {
  if (allowed_) budget_.spent_ += std::chrono::steady_clock::now() - start_;
}

// Only a reference to m_OwnBudget is passed on before that member is constructed; its first use is
// in the other constructor's body, when all members exist.
CPLMClient::CPLMClient() : CPLMClient(m_OwnBudget) {}

// The budget must outlive the client, which refers to it and does not copy it. A failed bind does
// not throw: it leaves m_pBinding null and CreateBinding's status in m_dwLastStatus.
CPLMClient::CPLMClient(CallBudget& budget) : m_Budget(budget) {
  m_pBinding = CreateBinding(nullptr, plm::kProtocolSequence, nullptr, plm::kEndpoint, nullptr,
                             kListeningChecks, &plm::PlmBindingHandle, &m_dwLastStatus, &m_Budget);
  m_hCallLock = win::CreateMutexA(nullptr, win::FALSE, kCallLockName);
}

CPLMClient::~CPLMClient() {
  ReleaseBinding(m_pBinding);
  if (m_hCallLock != nullptr) win::CloseHandle(m_hCallLock);
}

// For ncacn_np, "\pipe\Manager" becomes "\pipe\RPCManager", while "\Manager" becomes
// "\pipe\RPC\Manager"; for other sequences the endpoint is copied as it is. If the result and its
// zero do not fit, text is left untouched and false returned.
bool CPLMClient::ComposeEndpointText(const char* protseq, const char* endpoint, char* text,
                                     std::size_t text_size) {
  std::string composed = endpoint;
  if (protseq != nullptr && std::strcmp(protseq, "ncacn_np") == 0) {
    // A backslash in the first position does not count as a separator.
    const char* last = endpoint[0] != '\0' ? std::strrchr(endpoint + 1, '\\') : nullptr;
    composed = std::string("\\pipe\\RPC") + (last != nullptr ? last + 1 : endpoint);
  }
  if (composed.size() + 1 > text_size) return false;
  std::memcpy(text, composed.c_str(), composed.size() + 1);
  return true;
}

// Returns a context to be given to ReleaseBinding, or null with everything acquired so far
// released. The handle itself goes to binding_location, which must stay valid as long as the
// context, because the context only points to it.
BindingContext* CPLMClient::CreateBinding(const char* object_uuid, const char* protseq,
                                          const char* network_address, const char* endpoint,
                                          const char* options, LONG listening_checks,
                                          win::RPC_BINDING_HANDLE* binding_location,
                                          win::DWORD* status_location, CallBudget* budget) {
  win::DWORD ignored = 0;
  win::DWORD& status = status_location != nullptr ? *status_location : ignored;
  status = 0;
  if (endpoint == nullptr) {
    status = kInvalidParameter;
    return nullptr;
  }
  auto* context = new (std::nothrow) BindingContext();
  if (context == nullptr) return nullptr;

  char endpoint_text[kEndpointTextSize];
  if (!ComposeEndpointText(protseq, endpoint, endpoint_text, sizeof endpoint_text)) {
    // Never bind to a cut endpoint: it would name another server.
    ReleaseBinding(context);
    status = static_cast<win::DWORD>(win::RPC_S_INVALID_ENDPOINT_FORMAT);
    return nullptr;
  }
  if (network_address != nullptr && std::strcmp(network_address, ".") == 0) {
    network_address = nullptr;
  }
  win::RPC_STATUS rpc = win::RpcStringBindingComposeA(Cstr(object_uuid), Cstr(protseq),
                                                      Cstr(network_address), Cstr(endpoint_text),
                                                      Cstr(options), &context->m_pszStringBinding);
  if (rpc == win::RPC_S_OK)
    rpc = win::RpcBindingFromStringBindingA(context->m_pszStringBinding, binding_location);
  if (rpc != win::RPC_S_OK) {
    ReleaseBinding(context);
    status = static_cast<win::DWORD>(rpc);
    return nullptr;
  }
  // Stored only now that the handle exists: on the earlier failures ReleaseBinding finds no
  // location and leaves the caller's variable alone.
  context->m_phBinding = binding_location;
  context->m_lListeningChecks = listening_checks;
  context->m_pBudget = budget;
  win::DWORD listening = WaitServerListening(context);
  if (listening != 0) {
    ReleaseBinding(context);
    status = listening;
    return nullptr;
  }
  return context;
}

win::DWORD CPLMClient::WaitServerListening(BindingContext* context) {
  CallBudget own_budget;
  CallBudget& budget = context->m_pBudget != nullptr ? *context->m_pBudget : own_budget;
  for (LONG failed = 0;;) {
    // This value stands when the budget allows no check, so a spent budget reads as a failed call
    // and not as a listening server.
    win::DWORD status = static_cast<win::DWORD>(win::RPC_S_CALL_FAILED);
    {
      // The inner block ends the Exchange before Spent() is read and before the pause, so the
      // check's time is counted and the pause is not.
      CallBudget::Exchange check(budget, *context->m_phBinding);
      if (check.Allowed()) {
        status = static_cast<win::DWORD>(win::RpcMgmtIsServerListening(*context->m_phBinding));
      }
    }
    if (status == 0) return 0;
    // A peer that took the whole budget without answering would take the pauses and the checks
    // that are left for nothing: it accepts, it does not answer.
    if (++failed >= context->m_lListeningChecks || budget.Spent()) return status;
    win::Sleep(kListeningPauseMs);
  }
}

void CPLMClient::ReleaseBinding(BindingContext* context) {
  if (context == nullptr) return;
  if (context->m_pszStringBinding != nullptr) win::RpcStringFreeA(&context->m_pszStringBinding);
  if (context->m_phBinding != nullptr) win::RpcBindingFree(context->m_phBinding);
  delete context;
}

// A code without an entry, such as 0x6000567D or 0, comes back as PLM_UNKNOWN_STATUS.
win::DWORD CPLMClient::TranslateServerStatus(LONG server_code) {
  for (const Translation& translation : kTranslations) {
    if (translation.server == static_cast<win::DWORD>(server_code)) return translation.client;
  }
  return PLM_UNKNOWN_STATUS;
}

// WAIT_ABANDONED counts as taken, since Win32 hands over a mutex whose holder ended without
// releasing it. After true, the same thread must call ReleaseCallLock, because a mutex belongs to
// the thread that took it.
bool CPLMClient::AcquireCallLock() {
  return win::WaitForSingleObject(m_hCallLock, kCallLockTimeoutMs) != win::WAIT_TIMEOUT;
}

void CPLMClient::ReleaseCallLock() {
  win::ReleaseMutex(m_hCallLock);
}

// The lock comes before the Exchange, so up to 5 s of waiting for other clients is not charged to
// the budget. The result is written only for kDone and m_dwLastStatus only for kRaised; a lock
// time-out changes neither.
template <typename RemoteCall>
CPLMClient::Outcome CPLMClient::CallGuarded(RemoteCall call, LONG* result) {
  if (!AcquireCallLock()) return Outcome::kLockTimeout;
  Outcome outcome = Outcome::kDone;
  {
    CallBudget::Exchange exchange(m_Budget, plm::PlmBindingHandle);
    try {
      if (!exchange.Allowed()) throw win::RpcException(win::RPC_S_CALL_FAILED);
      *result = call();
    } catch (...) {
      m_dwLastStatus = static_cast<win::DWORD>(win::RpcExceptionCode());
      outcome = Outcome::kRaised;
    }
  }
  // Reached after a raised call too, because the handler above catches everything. The Exchange
  // has ended by now, so the time-out on the shared handle is both set and used under the lock.
  ReleaseCallLock();
  return outcome;
}

template <typename RemoteCall>
win::LONG CPLMClient::CallTranslated(RemoteCall call, win::DWORD lock_timeout_result) {
  LONG result = 0;
  switch (CallGuarded(call, &result)) {
    case Outcome::kLockTimeout:
      return static_cast<LONG>(lock_timeout_result);
    case Outcome::kDone:
      return static_cast<LONG>(TranslateServerStatus(result));
    case Outcome::kRaised:
      break;
  }
  return static_cast<LONG>(PLM_CALL_FAILED);
}

// Returns the server's value untranslated, or 0 if the call did not complete. A raised call also
// puts PLM_CALL_FAILED in server_status, while a lock time-out leaves it as it was.
win::LONG CPLMClient::PutNameGetValue00(const char* name, LONG value, LONG* server_status) {
  if (name == nullptr) name = "";
  LONG result = 0;
  Outcome outcome = CallGuarded(
      [&] { return plm::stubs::PutNameGetValue00(name, value, server_status); }, &result);
  if (outcome == Outcome::kDone) return result;
  if (outcome == Outcome::kRaised && server_status != nullptr) {
    *server_status = static_cast<LONG>(PLM_CALL_FAILED);
  }
  return 0;
}

// As in the wrappers below, capturing by reference works because CallGuarded runs the lambda
// before it returns and does not keep it.
win::LONG CPLMClient::PutLong01(LONG value) {
  return CallTranslated([&] { return plm::stubs::PutLong01(value); });
}

win::LONG CPLMClient::GetPairAndLong02(plm::LongPair* pair, LONG value, LONG* out) {
  return CallTranslated([&] { return plm::stubs::GetPairAndLong02(pair, value, out); });
}

win::LONG CPLMClient::PutLongs03(LONG first, LONG second) {
  return CallTranslated([&] { return plm::stubs::PutLongs03(first, second); });
}

win::LONG CPLMClient::PutLongsGetLong04(LONG first, LONG second, LONG* out) {
  return CallTranslated([&] { return plm::stubs::PutLongsGetLong04(first, second, out); });
}

win::LONG CPLMClient::GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return CallTranslated(
      [&] { return plm::stubs::GetLongArray05(first, second, values, count, out); });
}

// Here the code to translate arrives through server_status, which must not be null, and the return
// value is passed on as it is. If the call did not complete, the result is 0 and the status is not
// translated.
win::LONG CPLMClient::PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) {
  LONG result = 0;
  Outcome outcome = CallGuarded(
      [&] { return plm::stubs::PutLongsGetValue06(first, second, third, server_status); }, &result);
  if (outcome != Outcome::kDone) return 0;
  *server_status = static_cast<LONG>(TranslateServerStatus(*server_status));
  return result;
}

win::LONG CPLMClient::PutLong07(LONG value) {
  return CallTranslated([&] { return plm::stubs::PutLong07(value); });
}

win::LONG CPLMClient::GetLong08(LONG value, LONG* out) {
  return CallTranslated([&] { return plm::stubs::GetLong08(value, out); });
}

win::LONG CPLMClient::GetLong09(LONG value, LONG* out) {
  return CallTranslated([&] { return plm::stubs::GetLong09(value, out); });
}

win::LONG CPLMClient::PutString10(LONG value, const char* text) {
  if (text == nullptr) text = "";
  return CallTranslated([&] { return plm::stubs::PutString10(value, text); });
}

// Without a buffer the stub still gets a valid pointer, to the internal one, with size 0. With a
// buffer, a lock time-out returns 0x600056C4, which is also the translation of server code
// 0x60005680, so the two cannot be told apart by the result.
win::LONG CPLMClient::GetString11(LONG value, char* buffer, LONG size) {
  char internal[4] = {};
  bool buffer_given = buffer != nullptr;
  if (!buffer_given) {
    buffer = internal;
    size = 0;
  }
  return CallTranslated([&] { return plm::stubs::GetString11(value, buffer, size); },
                        buffer_given ? kBufferGivenLockTimeout : PLM_CALL_FAILED);
}

win::LONG CPLMClient::PutLongs12(LONG first, LONG second) {
  return CallTranslated([&] { return plm::stubs::PutLongs12(first, second); });
}

win::LONG CPLMClient::GetLong13(LONG value, LONG* out) {
  return CallTranslated([&] { return plm::stubs::GetLong13(value, out); });
}

win::LONG CPLMClient::PutChar14(LONG value, char c) {
  return CallTranslated([&] { return plm::stubs::PutChar14(value, c); });
}

win::LONG CPLMClient::GetChar15(LONG value, char* out) {
  return CallTranslated([&] { return plm::stubs::GetChar15(value, out); });
}

win::LONG CPLMClient::PutLongs16(LONG first, LONG second, LONG third) {
  return CallTranslated([&] { return plm::stubs::PutLongs16(first, second, third); });
}

win::LONG CPLMClient::GetTwoLongs17(LONG value, LONG* first, LONG* second) {
  return CallTranslated([&] { return plm::stubs::GetTwoLongs17(value, first, second); });
}

win::LONG CPLMClient::PutLongs18(LONG first, LONG second) {
  return CallTranslated([&] { return plm::stubs::PutLongs18(first, second); });
}

win::LONG CPLMClient::PutLongsString19(LONG first, LONG second, const char* text) {
  if (text == nullptr) text = "";
  return CallTranslated([&] { return plm::stubs::PutLongsString19(first, second, text); });
}

win::LONG CPLMClient::GetLong20(LONG value, LONG* out) {
  return CallTranslated([&] { return plm::stubs::GetLong20(value, out); });
}

win::LONG CPLMClient::GetEntry21(LONG first, LONG second, plm::EntryRecord* entry) {
  return CallTranslated([&] { return plm::stubs::GetEntry21(first, second, entry); });
}

win::LONG CPLMClient::GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return CallTranslated(
      [&] { return plm::stubs::GetLongArray22(first, second, values, count, out); });
}

win::LONG CPLMClient::PutLongs23(LONG first, LONG second) {
  return CallTranslated([&] { return plm::stubs::PutLongs23(first, second); });
}

// PLM_CALL_FAILED does not prove that nothing happened: the answer may have been lost after the
// server took the request. The same holds for the scan calls below.
win::LONG CPLMClient::RequestClose(LONG force) {
  return CallTranslated([&] { return plm::stubs::RequestClose(force); });
}

win::LONG CPLMClient::StartScan() {
  return CallTranslated([] { return plm::stubs::StartScan(); });
}

win::LONG CPLMClient::StopScan() {
  return CallTranslated([] { return plm::stubs::StopScan(); });
}

// The answer is not translated. A result of 0 can come from the server, but also from a lock
// time-out or a raised call.
win::LONG CPLMClient::QueryReady() {
  LONG result = 0;
  return CallGuarded([] { return plm::stubs::QueryReady(); }, &result) == Outcome::kDone ? result
                                                                                         : 0;
}

win::LONG CPLMClient::SetMinDiskSpace(LONG megabytes) {
  return CallTranslated([&] { return plm::stubs::SetMinDiskSpace(megabytes); });
}
