// The byte codes of a teletext packet that the data service relies on: Hamming 8/4 and odd
// parity (their coding, and a check that tells a clean byte from a corrected or a lost one), the
// packet address, packet 8/30 format 1 and Independent Data Line packets of format A.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace lvsim::vbi {

using Packet = std::array<std::uint8_t, 42>;

std::uint8_t ReverseBits(std::uint8_t byte);
std::uint8_t Hamming84(unsigned nibble);
std::uint8_t OddParity(unsigned seven_bits);

// What a protected byte carried, and how much of it the code had to mend.
enum class ByteCheck { kClean, kCorrected, kFailed };
struct HammingDecoded {
  int nibble;  // -1 when failed
  ByteCheck check;
};
namespace hamming {
inline constexpr std::array<std::uint8_t, 16> kCodeWords{
    0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F, 0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};

// Every byte's nearest code word: a code word itself, one bit from one (corrected), or farther
// (Hamming 8/4 has distance 4, so two bits off is detected, never mistaken).
struct HammingTable {
  std::array<HammingDecoded, 256> entries{};
  constexpr HammingTable() {
    for (unsigned byte = 0; byte < 256; ++byte) {
      entries[byte] = {-1, ByteCheck::kFailed};
      for (unsigned nibble = 0; nibble < 16; ++nibble) {
        const int distance = std::popcount(static_cast<unsigned>(byte ^ kCodeWords[nibble]));
        if (distance == 0) {
          entries[byte] = {static_cast<int>(nibble), ByteCheck::kClean};
        } else if (distance == 1) {
          entries[byte] = {static_cast<int>(nibble), ByteCheck::kCorrected};
        }
      }
    }
  }
};
inline constexpr HammingTable kTable;
}  // namespace hamming

// Inline: the decoder checks every protected byte of every line with it.
inline HammingDecoded DecodeHamming84(std::uint8_t byte) {
  return hamming::kTable.entries[byte];
}
ByteCheck CheckOddParity(std::uint8_t byte);

// Magazine 1..8 (8 is sent as 0) and packet number 0..31.
void WritePacketAddress(Packet& packet, unsigned magazine, unsigned packet_number);

// Packet 8/30 format 1: the network id (16-bit CNI) and a 20-character status display.
Packet MakeNetworkPacket(std::uint16_t network_id, std::span<const char> status);
inline constexpr unsigned kNetworkIdOffset = 9;  // two bytes, most significant first
inline constexpr unsigned kStatusDisplayOffset = 22;
inline constexpr unsigned kStatusDisplayBytes = 20;

// Independent Data Line format A, as we send it: one data channel, a one-nibble service packet
// address, an explicit continuity indicator and data length, CRC-16 over the rest.
inline constexpr unsigned kDataChannel = 1;  // magazine 1, packet 30
inline constexpr unsigned kServicePacketAddress = 10;
inline constexpr unsigned kDataLineCapacity = 33;  // bytes of user data a line carries
Packet MakeDataLinePacket(std::uint8_t continuity, std::span<const std::uint8_t> user_data);

// The CRC-16 of format A (x^16 + x^9 + x^7 + x^4 + 1, least significant bit first, from 0).
std::uint16_t DataLineCrc(std::span<const std::uint8_t> bytes);

}  // namespace lvsim::vbi
