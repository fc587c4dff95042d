/*
 * Answers remote procedure calls for tests. Each procedure passes its opnum and inputs to Enter,
 * directly or through Longs or Array, then copies the fields it needs from the returned answers
 * into its outputs and returns the result stored under that opnum. Answers, hook and call log are
 * shared between the test and the calls being served, so mutex_ guards them. Calls arrive only
 * between a successful Start and the matching Stop.
 */
#include "tests/command/plm_test_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lvtest {
namespace {

// RPC_CSTR points to non-const unsigned char, so both the type and the const have to be cast away.
win::RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

}  // namespace

using LONG = win::LONG;

CPLMTestServer::CPLMTestServer() = default;

CPLMTestServer::~CPLMTestServer() {
  Stop();
}

bool CPLMTestServer::Start(const char* protseq, const char* endpoint) {
  if (win::RpcServerUseProtseqEpA(Cstr(protseq), 10, Cstr(endpoint), nullptr) != win::RPC_S_OK) {
    return false;
  }
  // The object itself is registered as the manager, so it has to stay alive until Stop unregisters
  // the interface.
  if (win::RpcServerRegisterIf(plm::ServerInterface(), nullptr, this) != win::RPC_S_OK) {
    return false;
  }
  // The last argument makes the call return at once instead of blocking the test until listening
  // ends.
  started_ = win::RpcServerListen(1, 10, 1) == win::RPC_S_OK;
  return started_;
}

void CPLMTestServer::Stop() {
  if (!started_) return;
  // Cleared first, so that the destructor's Stop after an explicit one returns early.
  started_ = false;
  // Waits only if the stop request was accepted; otherwise listening might never end and the wait
  // would hang.
  if (win::RpcMgmtStopServerListening(nullptr) == win::RPC_S_OK) win::RpcMgmtWaitServerListen();
  win::RpcServerUnregisterIf(plm::ServerInterface(), nullptr, 1);
}

void CPLMTestServer::SetAnswers(const Answers& answers) {
  std::lock_guard lock(mutex_);
  answers_ = answers;
}

void CPLMTestServer::SetResult(unsigned opnum, LONG result) {
  std::lock_guard lock(mutex_);
  // The index is not checked: opnum must be below plm::kProcedureCount.
  answers_.result[opnum] = result;
}

void CPLMTestServer::SetHook(std::function<void(unsigned)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Returns a copy, which the test can walk while further calls are being logged.
std::vector<CPLMTestServer::Call> CPLMTestServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

CPLMTestServer::Answers CPLMTestServer::Enter(unsigned opnum, std::vector<LONG> longs,
                                              std::string text) {
  std::function<void(unsigned)> hook;
  {
    std::lock_guard lock(mutex_);
    // Logged before the hook runs, so a call that the hook blocks already shows in Calls().
    calls_.push_back({opnum, std::move(longs), std::move(text)});
    hook = hook_;
  }
  // Runs on a copy with the mutex released, so the hook can use the setters or Calls() without
  // deadlock, and a blocked call does not hold up others.
  if (hook) hook(opnum);
  // The answers are read after the hook, so what it sets applies to this very call.
  std::lock_guard lock(mutex_);
  return answers_;
}

LONG CPLMTestServer::Longs(unsigned opnum, std::vector<LONG> longs) {
  return Enter(opnum, std::move(longs)).result[opnum];
}

LONG CPLMTestServer::Array(unsigned opnum, LONG first, LONG second, LONG* values, LONG count,
                           LONG* out) {
  Answers a = Enter(opnum, {first, second, count});
  // The shorter side decides: three stored values with a count of 5 fill values[0] to values[2]
  // and leave the rest untouched.
  std::size_t n = std::min(a.array.size(), static_cast<std::size_t>(count));
  std::copy_n(a.array.begin(), n, values);
  *out = a.out;
  return a.result[opnum];
}

LONG CPLMTestServer::PutNameGetValue00(const char* name, LONG value, LONG* server_status) {
  // The name becomes a std::string, so it must not be null.
  Answers a = Enter(0, {value}, name);
  *server_status = a.server_status;
  return a.result[0];
}

LONG CPLMTestServer::PutLong01(LONG value) {
  return Longs(1, {value});
}

LONG CPLMTestServer::GetPairAndLong02(plm::LongPair* pair, LONG value, LONG* out) {
  Answers a = Enter(2, {value});
  *pair = a.pair;
  *out = a.out;
  return a.result[2];
}

LONG CPLMTestServer::PutLongs03(LONG first, LONG second) {
  return Longs(3, {first, second});
}

LONG CPLMTestServer::PutLongsGetLong04(LONG first, LONG second, LONG* out) {
  Answers a = Enter(4, {first, second});
  *out = a.out;
  return a.result[4];
}

LONG CPLMTestServer::GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return Array(5, first, second, values, count, out);
}

LONG CPLMTestServer::PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) {
  Answers a = Enter(6, {first, second, third});
  *server_status = a.server_status;
  return a.result[6];
}

LONG CPLMTestServer::PutLong07(LONG value) {
  return Longs(7, {value});
}

LONG CPLMTestServer::GetLong08(LONG value, LONG* out) {
  Answers a = Enter(8, {value});
  *out = a.out;
  return a.result[8];
}

LONG CPLMTestServer::GetLong09(LONG value, LONG* out) {
  Answers a = Enter(9, {value});
  *out = a.out;
  return a.result[9];
}

LONG CPLMTestServer::PutString10(LONG value, const char* text) {
  return Enter(10, {value}, text).result[10];
}

LONG CPLMTestServer::GetString11(LONG value, char* buffer, LONG size) {
  Answers a = Enter(11, {value, size});
  // One byte is kept for the terminator: "abcdef" with size 4 gives "abc" and a zero. With size 0
  // nothing is written.
  if (size > 0) {
    std::size_t n = std::min(a.text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, a.text.data(), n);
    buffer[n] = '\0';
  }
  return a.result[11];
}

LONG CPLMTestServer::PutLongs12(LONG first, LONG second) {
  return Longs(12, {first, second});
}

LONG CPLMTestServer::GetLong13(LONG value, LONG* out) {
  Answers a = Enter(13, {value});
  *out = a.out;
  return a.result[13];
}

LONG CPLMTestServer::PutChar14(LONG value, char c) {
  // Going through unsigned char keeps the logged value positive: byte 0xE9 is recorded as 233, not
  // -23.
  return Longs(14, {value, static_cast<unsigned char>(c)});
}

LONG CPLMTestServer::GetChar15(LONG value, char* out) {
  Answers a = Enter(15, {value});
  *out = a.character;
  return a.result[15];
}

LONG CPLMTestServer::PutLongs16(LONG first, LONG second, LONG third) {
  return Longs(16, {first, second, third});
}

LONG CPLMTestServer::GetTwoLongs17(LONG value, LONG* first, LONG* second) {
  Answers a = Enter(17, {value});
  *first = a.out;
  *second = a.second_out;
  return a.result[17];
}

LONG CPLMTestServer::PutLongs18(LONG first, LONG second) {
  return Longs(18, {first, second});
}

LONG CPLMTestServer::PutLongsString19(LONG first, LONG second, const char* text) {
  return Enter(19, {first, second}, text).result[19];
}

LONG CPLMTestServer::GetLong20(LONG value, LONG* out) {
  Answers a = Enter(20, {value});
  *out = a.out;
  return a.result[20];
}

LONG CPLMTestServer::GetEntry21(LONG first, LONG second, plm::EntryRecord* entry) {
  Answers a = Enter(21, {first, second});
  *entry = a.entry;
  return a.result[21];
}

LONG CPLMTestServer::GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) {
  return Array(22, first, second, values, count, out);
}

LONG CPLMTestServer::PutLongs23(LONG first, LONG second) {
  return Longs(23, {first, second});
}
LONG CPLMTestServer::RequestClose(LONG force) {
  return Longs(plm::kRequestClose, {force});
}
LONG CPLMTestServer::StartScan() {
  return Longs(plm::kStartScan, {});
}
LONG CPLMTestServer::StopScan() {
  return Longs(plm::kStopScan, {});
}
// Readiness is the return value itself, so SetResult(plm::kQueryReady, 0) makes the receiver look
// not ready.
LONG CPLMTestServer::QueryReady() {
  return Longs(plm::kQueryReady, {});
}
LONG CPLMTestServer::SetMinDiskSpace(LONG megabytes) {
  return Longs(plm::kSetMinDiskSpace, {megabytes});
}

}  // namespace lvtest
