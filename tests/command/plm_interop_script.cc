/*
 * Plays a fixed exchange over the command interface and writes both ends of it as text.
 * InteropAnswers loads the test server with known outputs, RunInteropCalls drives the client stubs
 * through the global plm::PlmBindingHandle, and DescribeCall turns what the server recorded into
 * lines. Tests compare these lines literally with their tables, so a changed input, answer, order
 * or format here needs the same change there. Since the handle is global, two runs in one process
 * must not overlap.
 */
#include "tests/command/plm_interop_script.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "command/plm_client_stubs.h"

namespace lvtest {
namespace {

using win::LONG;

// Going through unsigned prints a negative value as its two's complement, so -1 gives "ffffffff";
// the zero padding keeps results at eight digits.
std::string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// Each value brings its own leading space, so the text can be appended straight to a result, and
// an empty list adds nothing.
std::string Longs(std::initializer_list<LONG> values) {
  std::string text;
  for (LONG value : values) text += " " + std::to_string(value);
  return text;
}

// What the client makes of one call: its result in hex, then its outputs.
using Exchange = std::function<std::string()>;

// Reads up to the first null, so a piece of a zero-filled buffer comes out as "".
std::string Text(const char* text) {
  return std::string(" \"") + text + "\"";
}

// A binding whose calls may wait 20 s for an answer, so that a peer that stops answering ends
// the exchange; null when the text names none.
win::RPC_BINDING_HANDLE Bind(const std::string& string_binding) {
  win::RPC_BINDING_HANDLE binding = nullptr;
  auto* text = reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(string_binding.c_str()));
  if (win::RpcBindingFromStringBindingA(text, &binding) != win::RPC_S_OK) return nullptr;
  win::RpcBindingSetOption(binding, win::RPC_C_OPT_CALL_TIMEOUT, 20000);
  return binding;
}

}  // namespace

CPLMTestServer::Answers InteropAnswers() {
  CPLMTestServer::Answers answers;
  for (unsigned opnum = 0; opnum < plm::kProcedureCount; ++opnum) {
    // The procedure number shows in the low digits, so a reply matched to the wrong call is
    // visible: procedure 10 answers 6000560a.
    answers.result[opnum] = static_cast<LONG>(0x60005600 + opnum);
  }
  // Must follow the loop, which would otherwise overwrite it.
  answers.result[plm::kQueryReady] = 1;
  answers.server_status = -7;
  answers.out = -123456;
  answers.second_out = 0x7fffffff;
  // Four different bytes in the first long, so a wrong byte order would change the printed
  // 16909060.
  answers.pair = {0x01020304, -2};
  // Runs from -1 to 599 * 3 - 1 = 1796, the two ends that call 5 prints.
  for (LONG i = 0; i < 600; ++i) answers.array.push_back(i * 3 - 1);
  for (int i = 0; answers.text.size() < 9000; ++i) answers.text += static_cast<char>('a' + i % 26);
  answers.character = 'Z';
  answers.entry = {11, -12, 13, "first text", 14, -15, "second text"};
  return answers;
}

std::vector<std::string> RunInteropCalls(const std::string& string_binding) {
  namespace s = plm::stubs;
  // The lambdas below capture these variables by reference and nothing resets them between calls,
  // so an output that a call leaves unwritten still holds its earlier value.
  std::vector<LONG> values(600);
  LONG out = 0;
  LONG second = 0;
  char c = 0;
  plm::LongPair pair{};
  plm::EntryRecord entry{};
  // Room for the 9000 letters of the answer and their terminator.
  std::string buffer(9001, '\0');
  const std::string long_text(10000, 'x');
  // Calls are made in list order. The number only labels the line; the lambda itself picks the
  // procedure.
  const std::vector<std::pair<unsigned, Exchange>> exchanges = {
      {0,
       [&] {
         // The call is a statement of its own because the operands of + have no fixed order: in a
         // single expression, `out` could be read before the call fills it.
         const LONG result = s::PutNameGetValue00("name-00", 100, &out);
         return Hex(result) + Longs({out});
       }},
      {1, [&] { return Hex(s::PutLong01(-1)); }},
      {2,
       [&] {
         const LONG result = s::GetPairAndLong02(&pair, 2, &out);
         return Hex(result) + Longs({pair.first, pair.second, out});
       }},
      {3, [&] { return Hex(s::PutLongs03(3, -3)); }},
      {4,
       [&] {
         const LONG result = s::PutLongsGetLong04(4, 44, &out);
         return Hex(result) + Longs({out});
       }},
      {5,
       [&] {
         const LONG result = s::GetLongArray05(5, 55, values.data(), 600, &out);
         return Hex(result) + Longs({values[0], values[599], out});
       }},
      {6,
       [&] {
         const LONG result = s::PutLongsGetValue06(6, 66, 666, &out);
         return Hex(result) + Longs({out});
       }},
      {7, [&] { return Hex(s::PutLong07(0x7fffffff)); }},
      {8,
       [&] {
         const LONG result = s::GetLong08(8, &out);
         return Hex(result) + Longs({out});
       }},
      {9,
       [&] {
         const LONG result = s::GetLong09(9, &out);
         return Hex(result) + Longs({out});
       }},
      {10, [&] { return Hex(s::PutString10(10, long_text.c_str())); }},
      {11,
       [&] {
         const LONG result = s::GetString11(11, buffer.data(), 9001);
         // The buffer keeps its size of 9001 whatever the reply's length, so taking the tail at
         // 8990 is in range even after an empty reply. Letter 8990 is 'a' + 8990 % 26 = 'u', hence
         // "uvwxyzabcd".
         return Hex(result) + Longs({static_cast<LONG>(std::strlen(buffer.c_str()))}) +
                Text(buffer.substr(0, 8).c_str()) + Text(buffer.substr(8990, 10).c_str());
       }},
      {12, [&] { return Hex(s::PutLongs12(12, -2147483647 - 1)); }},
      {13,
       [&] {
         const LONG result = s::GetLong13(13, &out);
         return Hex(result) + Longs({out});
       }},
      {14, [&] { return Hex(s::PutChar14(14, 'q')); }},
      {15,
       [&] {
         const LONG result = s::GetChar15(15, &c);
         // Widened to a long, so the character prints as its code: 'Z' gives 90.
         return Hex(result) + Longs({c});
       }},
      {16, [&] { return Hex(s::PutLongs16(16, 161, 162)); }},
      {17,
       [&] {
         const LONG result = s::GetTwoLongs17(17, &out, &second);
         return Hex(result) + Longs({out, second});
       }},
      {18, [&] { return Hex(s::PutLongs18(18, 181)); }},
      {19, [&] { return Hex(s::PutLongsString19(19, 191, "nineteen")); }},
      {20,
       [&] {
         const LONG result = s::GetLong20(20, &out);
         return Hex(result) + Longs({out});
       }},
      {21,
       [&] {
         const LONG result = s::GetEntry21(21, 211, &entry);
         return Hex(result) + Longs({entry.first, entry.second, entry.third}) +
                Text(entry.first_text) + Longs({entry.fourth, entry.fifth}) +
                Text(entry.second_text);
       }},
      {22,
       [&] {
         const LONG result = s::GetLongArray22(22, 221, values.data(), 3, &out);
         return Hex(result) + Longs({values[0], values[2], out});
       }},
      {23, [&] { return Hex(s::PutLongs23(23, 231)); }},
      {plm::kStartScan, [&] { return Hex(s::StartScan()); }},
      {plm::kStopScan, [&] { return Hex(s::StopScan()); }},
      {plm::kQueryReady, [&] { return Hex(s::QueryReady()); }},
      {plm::kSetMinDiskSpace, [&] { return Hex(s::SetMinDiskSpace(2048)); }},
      // On a connection of its own, so that a server that answers it twice (Wine's rpcrt4 does
      // when left to refuse it itself) cannot spoil the next call.
      {plm::kProcedureCount,
       [&] {
         // Keeps the interface's own identifier, so that what the server refuses is the procedure
         // number, the first one past the table.
         const win::RPC_INTERFACE_DEFINITION beyond = {plm::kInterfaceId, win::NdrTransferSyntax,
                                                       nullptr, 0};
         win::RPC_BINDING_HANDLE own = Bind(string_binding);
         try {
           platform::rpc::ClientCall(own, &beyond, plm::kProcedureCount, {});
         } catch (...) {
           // Frees the private binding on the failing path too, then lets the exception reach the
           // loop below, which writes the expected "29 raised 1745".
           win::RpcBindingFree(&own);
           throw;
         }
         win::RpcBindingFree(&own);
         return std::string("answered");
       }},
      // Last, as a server may close when asked to.
      {plm::kRequestClose, [&] { return Hex(s::RequestClose(0)); }},
  };
  plm::PlmBindingHandle = Bind(string_binding);
  std::vector<std::string> lines;
  lines.push_back("listening " +
                  std::to_string(win::RpcMgmtIsServerListening(plm::PlmBindingHandle)));
  for (const auto& [opnum, exchange] : exchanges) {
    // Started before the call, so the number is kept when the call raises; the exchange then goes
    // on with the next procedure.
    std::string line = std::to_string(opnum) + " ";
    try {
      line += exchange();
    } catch (const win::RpcException& e) {
      line += "raised " + std::to_string(e.Status());
    }
    lines.push_back(line);
  }
  win::RpcBindingFree(&plm::PlmBindingHandle);
  return lines;
}

std::string DescribeCall(const CPLMTestServer::Call& call) {
  std::string line = std::to_string(call.opnum);
  for (LONG value : call.longs) line += " " + std::to_string(value);
  // An empty string input leaves no text part, just like a call without one. The full size is
  // printed beside the first eight characters, as in "10 10 text 10000" for the long string.
  if (!call.text.empty()) {
    line += " text " + std::to_string(call.text.size()) + Text(call.text.substr(0, 8).c_str());
  }
  return line;
}

}  // namespace lvtest
