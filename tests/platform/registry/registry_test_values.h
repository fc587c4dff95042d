// The values that the writer helper and the store tests agree on: each value's bytes tell their
// generation and repeat a pattern of it, so that a torn or mixed value shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lvtest {

inline constexpr const char* kStreamKey = "SOFTWARE\\Lumivox Test\\Stream";
inline constexpr const char* kPairFirst = "PairFirst";
inline constexpr const char* kPairSecond = "PairSecond";
inline constexpr int kStreamValues = 4;
// Large enough that one value spans many database pages.
inline constexpr std::size_t kStreamValueSize = 48 * 1024;

inline std::string StreamValueName(int index) {
  return "Value" + std::to_string(index);
}

inline char PatternByte(std::uint64_t generation, int index, std::size_t at) {
  return static_cast<char>((generation * 131 + static_cast<std::uint64_t>(index + 7) * 17 + at) &
                           0xFF);
}

inline std::string StreamValueData(std::uint64_t generation, int index) {
  std::string data(kStreamValueSize, '\0');
  for (int i = 0; i < 8; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<char>(generation >> (8 * i));
  for (std::size_t at = 8; at < data.size(); ++at) data[at] = PatternByte(generation, index, at);
  return data;
}

// The generation of a value's bytes, or nullopt when they are not a whole value of one generation.
inline std::optional<std::uint64_t> StreamValueGeneration(const std::string& data, int index) {
  if (data.size() != kStreamValueSize) return std::nullopt;
  std::uint64_t generation = 0;
  for (int i = 7; i >= 0; --i) {
    generation = (generation << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
  }
  if (data != StreamValueData(generation, index)) return std::nullopt;
  return generation;
}

}  // namespace lvtest
