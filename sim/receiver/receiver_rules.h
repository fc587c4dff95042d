// The receiver's decisions, apart from the threads that act on them: the verdict of a scan, the
// order of the broadcaster table, and the disk guard's marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/receiver/receiver_settings.h"

namespace lvsim {

enum class ScanEnding { kCompleted, kAborted, kPremature };

// The scan result flags word for a scan that ended so, having found `found` broadcasters, with or
// without a broadcaster table from before.
std::uint32_t ScanResultFlags(ScanEnding ending, std::size_t found, bool table_existed);

struct FoundBroadcaster {
  std::uint16_t channel;
  ChannelBroadcaster broadcaster;
};

// The table's text: best quality first, then by channel, one line per broadcaster in the
// controller's own line format ("\n" line ends; the file is written in text mode).
std::string BroadcasterTableText(std::vector<FoundBroadcaster> found);

// The quality (1 to 100) of a broadcaster whose signal was measured at `bit_error_rate`: 100 at
// 10^-6 and below, 20 less for each tenfold rise, 1 at 10^-1 and above.
int QualityOfBitErrorRate(double bit_error_rate);

// Whether an acronym from a signal may stand in the broadcaster table and name its folder: 1 to 7
// printable ASCII characters without a blank (the table's reader splits at blanks).
bool IsTableAcronym(std::string_view acronym);

// How close the free space is to the minimum.
enum class DiskLevel : int {
  kFine = 0,          // at least 2 MiB above the minimum
  kTwoMegabytesLeft,  // less than 2 MiB above it
  kOneMegabyteLeft,   // less than 1 MiB above it
  kMinimumReached,    // below the minimum: reception pauses
};

DiskLevel ClassifyFreeSpace(std::uint64_t free_bytes, std::uint32_t minimum_mb);

// The notifications owed for a move from one level to the next, in the order they are sent.
std::vector<std::uint32_t> DiskNotifications(DiskLevel from, DiskLevel to);

}  // namespace lvsim
