// A receiver manager for tests: serves the command interface with answers the test sets, and
// records every call it receives.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command/plm_server_stubs.h"

namespace lvtest {

class CPLMTestServer : public plm::CPLMServerManager {
 public:
  using LONG = win::LONG;

  // What the procedures answer. Every result starts as the server's success code, and QueryReady
  // as ready (1).
  struct Answers {
    LONG result[plm::kProcedureCount];
    LONG server_status = 0x6000567c;
    LONG out = 0;         // the single long output of 2, 4, 5, 8, 9, 13, 20 and 22
    LONG second_out = 0;  // the second long output of 17
    plm::LongPair pair{};
    std::vector<LONG> array;  // copied into a sized array as far as it goes
    std::string text;         // copied into a sized string, cut to its size
    char character = '\0';
    plm::EntryRecord entry{};
    Answers() {
      for (LONG& r : result) r = 0x6000567c;
      result[plm::kQueryReady] = 1;
    }
  };

  struct Call {
    unsigned opnum;
    std::vector<LONG> longs;  // the long and char inputs, in order
    std::string text;         // the string input
  };

  CPLMTestServer();
  ~CPLMTestServer() override;

  // Listens on the endpoint (by default the receiver manager's own); false when it cannot.
  bool Start(const char* protseq = plm::kProtocolSequence, const char* endpoint = plm::kEndpoint);
  void Stop();

  void SetAnswers(const Answers& answers);
  void SetResult(unsigned opnum, LONG result);
  // Runs inside every call, before it answers: to block, to stop the server, or to end the process.
  void SetHook(std::function<void(unsigned opnum)> hook);
  std::vector<Call> Calls() const;

  LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status) override;
  LONG PutLong01(LONG value) override;
  LONG GetPairAndLong02(plm::LongPair* pair, LONG value, LONG* out) override;
  LONG PutLongs03(LONG first, LONG second) override;
  LONG PutLongsGetLong04(LONG first, LONG second, LONG* out) override;
  LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) override;
  LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) override;
  LONG PutLong07(LONG value) override;
  LONG GetLong08(LONG value, LONG* out) override;
  LONG GetLong09(LONG value, LONG* out) override;
  LONG PutString10(LONG value, const char* text) override;
  LONG GetString11(LONG value, char* buffer, LONG size) override;
  LONG PutLongs12(LONG first, LONG second) override;
  LONG GetLong13(LONG value, LONG* out) override;
  LONG PutChar14(LONG value, char c) override;
  LONG GetChar15(LONG value, char* out) override;
  LONG PutLongs16(LONG first, LONG second, LONG third) override;
  LONG GetTwoLongs17(LONG value, LONG* first, LONG* second) override;
  LONG PutLongs18(LONG first, LONG second) override;
  LONG PutLongsString19(LONG first, LONG second, const char* text) override;
  LONG GetLong20(LONG value, LONG* out) override;
  LONG GetEntry21(LONG first, LONG second, plm::EntryRecord* entry) override;
  LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) override;
  LONG PutLongs23(LONG first, LONG second) override;
  LONG RequestClose(LONG force) override;
  LONG StartScan() override;
  LONG StopScan() override;
  LONG QueryReady() override;
  LONG SetMinDiskSpace(LONG megabytes) override;

 private:
  // Records the call, runs the hook and returns a copy of the answers to give.
  Answers Enter(unsigned opnum, std::vector<LONG> longs, std::string text = std::string());
  LONG Array(unsigned opnum, LONG first, LONG second, LONG* values, LONG count, LONG* out);
  LONG Longs(unsigned opnum, std::vector<LONG> longs);

  mutable std::mutex mutex_;
  Answers answers_;
  std::vector<Call> calls_;
  std::function<void(unsigned)> hook_;
  bool started_ = false;
};

}  // namespace lvtest
