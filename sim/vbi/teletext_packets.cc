#include "sim/vbi/teletext_packets.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace lvsim::vbi {
namespace {

struct DataLineCrcTable {
  std::array<std::uint16_t, 256> entries{};
  constexpr DataLineCrcTable() {
    constexpr std::uint16_t kReflectedPolynomial = 0x8940;
    for (unsigned value = 0; value < 256; ++value) {
      unsigned crc = value;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
      entries[value] = static_cast<std::uint16_t>(crc);
    }
  }
};
constexpr DataLineCrcTable kDataLineCrcTable;

// The format type of our lines: format A (bit 0 clear), continuity indicator and data length
// present, no repeat indicator.
constexpr unsigned kFormatType = 0b1100;
constexpr unsigned kAddressLength = 1;  // nibbles of service packet address; not dependent

}  // namespace

std::uint8_t ReverseBits(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
  return reversed;
}

std::uint8_t Hamming84(unsigned nibble) {
  return hamming::kCodeWords[nibble & 15];
}

std::uint8_t OddParity(unsigned seven_bits) {
  const unsigned value = seven_bits & 0x7F;
  return static_cast<std::uint8_t>(std::popcount(value) % 2 == 0 ? value | 0x80 : value);
}

ByteCheck CheckOddParity(std::uint8_t byte) {
  return std::popcount(static_cast<unsigned>(byte)) % 2 == 1 ? ByteCheck::kClean
                                                             : ByteCheck::kFailed;
}

void WritePacketAddress(Packet& packet, unsigned magazine, unsigned packet_number) {
  packet[0] = Hamming84((magazine & 7) | ((packet_number & 1) << 3));
  packet[1] = Hamming84(packet_number >> 1);
}

Packet MakeNetworkPacket(std::uint16_t network_id, std::span<const char> status) {
  Packet packet{};
  WritePacketAddress(packet, 8, 30);
  packet[2] = Hamming84(0);  // designation 0: format 1
  // Initial page 100, no subcode: page units, tens, then the subcode's four nibbles, whose spare
  // bits carry magazine 1.
  const std::array<unsigned, 6> initial_page{0, 0, 0xF, 0xF, 0xF, 0x3};
  for (unsigned i = 0; i < initial_page.size(); ++i) packet[3 + i] = Hamming84(initial_page[i]);
  // The CNI goes most significant byte first, each byte sent least significant bit first.
  packet[kNetworkIdOffset] = ReverseBits(static_cast<std::uint8_t>(network_id >> 8));
  packet[kNetworkIdOffset + 1] = ReverseBits(static_cast<std::uint8_t>(network_id & 0xFF));
  for (unsigned i = 0; i < kStatusDisplayBytes; ++i) {
    const char c = i < status.size() ? status[i] : ' ';
    packet[kStatusDisplayOffset + i] = OddParity(static_cast<unsigned char>(c));
  }
  return packet;
}

std::uint16_t DataLineCrc(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0;
  for (const std::uint8_t byte : bytes)
    crc = (crc >> 8) ^ kDataLineCrcTable.entries[(crc ^ byte) & 0xFF];
  return static_cast<std::uint16_t>(crc);
}

Packet MakeDataLinePacket(std::uint8_t continuity, std::span<const std::uint8_t> user_data) {
  assert(user_data.size() <= kDataLineCapacity);
  Packet packet{};
  WritePacketAddress(packet, kDataChannel, 30);
  packet[2] = Hamming84(kFormatType);
  packet[3] = Hamming84(kAddressLength);
  packet[4] = Hamming84(kServicePacketAddress);
  packet[5] = continuity;
  packet[6] = static_cast<std::uint8_t>(user_data.size());
  std::copy(user_data.begin(), user_data.end(), packet.begin() + 7);
  // The CRC covers everything from the continuity indicator on; sent low byte first, it leaves
  // a remainder of 0 over the whole.
  const std::uint16_t crc = DataLineCrc(std::span(packet).subspan(5, 40 - 5));
  packet[40] = static_cast<std::uint8_t>(crc & 0xFF);
  packet[41] = static_cast<std::uint8_t>(crc >> 8);
  return packet;
}

}  // namespace lvsim::vbi
