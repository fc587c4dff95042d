// What the signal tests share: a listener that keeps what a decoder reported, the carousel's
// test files, and runs of the real lumivox-broadcast.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/vbi/signal_decoder.h"
#include "tests/support/case_name.h"

namespace lvtest::vbi {

// Names a table's case by its `name`.
inline constexpr auto kByName = [](const auto& info) { return CaseName(info.param.name); };

struct RecordingListener : lvsim::vbi::DecoderListener {
  void OnNetworkId(std::uint16_t id) override { network_ids.push_back(id); }
  void OnServiceHeader(const lvsim::vbi::ServiceHeader& header) override {
    headers.push_back(header);
  }
  void OnFileReceived(const lvsim::vbi::ReceivedFile& file) override { received.push_back(file); }
  void OnFileLost(std::uint32_t id, const std::string& name) override {
    lost.push_back({id, name});
  }
  void OnStreamBytes(std::span<const std::uint8_t> bytes) override {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }

  std::vector<std::uint16_t> network_ids;
  std::vector<lvsim::vbi::ServiceHeader> headers;
  std::vector<lvsim::vbi::ReceivedFile> received;
  std::vector<std::pair<std::uint32_t, std::string>> lost;
  std::vector<std::uint8_t> stream;
};

// Random bytes, the same for the same seed.
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed);

// A folder below the scratch directory with the files given by name.
std::string MakeFileFolder(const std::string& name,
                           const std::map<std::string, std::vector<std::uint8_t>>& files);

// Runs lumivox-broadcast with `arguments`; its exit status, its standard error in `errors`.
int RunBroadcaster(const std::vector<std::string>& arguments, std::string* errors = nullptr);

// Opens `path` and feeds `frames` of its frames to `decoder`; false (a test failure) when the
// recording cannot be opened or read.
bool DecodeFrames(const std::string& path, unsigned frames, lvsim::vbi::SignalDecoder& decoder);

}  // namespace lvtest::vbi
