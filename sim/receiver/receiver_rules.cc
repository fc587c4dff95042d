/*
 * Turns plain values into the receiver's decisions, without threads, files or shared state. Scan
 * endings become result flags, and found broadcasters become table text. Free space becomes a
 * level, and a pair of levels becomes the notifications owed.
 */
#include "sim/receiver/receiver_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "receiver/library/lvox_rcvr.h"

namespace lvsim {

// An aborted scan that found five broadcasters still reports the previous table kept, or no
// compatible broadcaster if there was none. So does a completed scan that found nothing.
std::uint32_t ScanResultFlags(ScanEnding ending, std::size_t found, bool table_existed) {
  std::uint32_t flags = 0;
  switch (ending) {
    case ScanEnding::kCompleted:
      flags = SCAN_RESULT_FINISHED;
      break;
    case ScanEnding::kAborted:
      flags = SCAN_RESULT_ABORTED;
      break;
    case ScanEnding::kPremature:
      flags = SCAN_RESULT_PREMATURE;
      break;
  }
  // Only a scan that saw every channel may replace the table: a partial one would drop
  // broadcasters it never reached.
  if (ending == ScanEnding::kCompleted && found > 0) return flags | SCAN_RESULT_NEW_TABLE_USED;
  return flags |
         (table_existed ? SCAN_RESULT_PREVIOUS_TABLE_KEPT : SCAN_RESULT_NO_COMPATIBLE_BROADCASTER);
}

std::string BroadcasterTableText(std::vector<FoundBroadcaster> found) {
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.broadcaster.quality != b.broadcaster.quality) {
      return a.broadcaster.quality > b.broadcaster.quality;
    }
    return a.channel < b.channel;
  });
  std::string text;
  for (const FoundBroadcaster& entry : found) {
    // With acronyms of at most 7 characters the longest line is 8+1+5+2+5+1 = 22 characters, well
    // within the buffer.
    char line[64];
    std::snprintf(line, sizeof line, "%-8s %hu  %hu\n", entry.broadcaster.acronym.c_str(),
                  entry.channel, entry.broadcaster.broadcaster_id);
    text += line;
  }
  return text;
}

int QualityOfBitErrorRate(double bit_error_rate) {
  // NaN has to go first: it fails the comparison below and cannot be rounded to an integer.
  if (std::isnan(bit_error_rate)) return 1;
  if (bit_error_rate <= 1e-6) return 100;
  // A rate of 1e-4 gives 100 - 20 * (-4 + 6) = 60. The test above also keeps 0 away from the
  // logarithm.
  const double quality = 100.0 - 20.0 * (std::log10(bit_error_rate) + 6.0);
  return static_cast<int>(std::clamp(std::lround(quality), 1L, 100L));
}

bool IsTableAcronym(std::string_view acronym) {
  return !acronym.empty() && acronym.size() <= 7 &&
         std::all_of(acronym.begin(), acronym.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// With a minimum of 10 MB, exactly 10 MiB free is one megabyte left, 11 MiB is two and 12 MiB is
// fine.
DiskLevel ClassifyFreeSpace(std::uint64_t free_bytes, std::uint32_t minimum_mb) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::uint64_t minimum = std::uint64_t{minimum_mb} * kMiB;
  if (free_bytes < minimum) return DiskLevel::kMinimumReached;
  if (free_bytes < minimum + kMiB) return DiskLevel::kOneMegabyteLeft;
  if (free_bytes < minimum + 2 * kMiB) return DiskLevel::kTwoMegabytesLeft;
  return DiskLevel::kFine;
}

// A fall reports each mark it passes: from fine straight to the minimum gives three codes. A rise
// gives none, except the resumed code on leaving the minimum.
std::vector<std::uint32_t> DiskNotifications(DiskLevel from, DiskLevel to) {
  static constexpr std::uint32_t kDownward[] = {0, NOTIFY_DISK_2MB_LEFT, NOTIFY_DISK_1MB_LEFT,
                                                NOTIFY_DISK_MINIMUM_REACHED};
  std::vector<std::uint32_t> codes;
  for (int level = static_cast<int>(from) + 1; level <= static_cast<int>(to); ++level) {
    codes.push_back(kDownward[level]);
  }
  if (from == DiskLevel::kMinimumReached && to != DiskLevel::kMinimumReached) {
    codes.push_back(NOTIFY_DISK_RESUMED);
  }
  return codes;
}

}  // namespace lvsim
