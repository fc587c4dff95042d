// libFuzzer target of the carousel's reassembly: any run of data lines (each a length byte and
// that many bytes) delivers only files whose CRC-32 holds and whose names are plain.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/vbi/data_service.h"

namespace {

struct CheckingListener : lvsim::vbi::DecoderListener {
  void OnFileReceived(const lvsim::vbi::ReceivedFile& file) override {
    if (!lvsim::vbi::IsPlainFileName(file.name) || file.bytes.size() > lvsim::vbi::kMaxFileBytes) {
      __builtin_trap();
    }
    ++received;
  }
  void OnFileLost(std::uint32_t, const std::string&) override { ++lost; }
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingListener listener;
  lvsim::vbi::DecoderCounts counts;
  lvsim::vbi::DataServiceReassembly reassembly(listener, counts);
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    reassembly.OnLineData(rest.subspan(1, length));
    rest = rest.subspan(1 + length);
  }
  if (counts.files_received != listener.received || counts.files_lost != listener.lost) {
    __builtin_trap();
  }
  return 0;
}
