// Recordings for the receiver's tests, made by the real lumivox-broadcast, and the files they
// carry.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lvtest {

struct Broadcast {
  std::string acronym;  // empty: teletext without a data service
  std::uint16_t network_id = 0;
  std::string files_dir;  // empty: no files
  double bit_error_rate = 0;
  int stream_bytes_per_second = 0;
  const char* format = "raw";  // or "ts"
  int seconds = 20;
  int noise = 0;  // libzvbi's noise amplitude on the raw samples
};

// Runs lumivox-broadcast for `broadcast` into `output`; false (a failure of the test, with what it
// said) when it did not end with 0.
bool MakeRecording(const Broadcast& broadcast, const std::string& output);

// Files of random bytes in `dir` (made, emptied first): name -> size. Their bytes by name.
std::map<std::string, std::string> WriteRandomFiles(const std::string& dir,
                                                    const std::map<std::string, std::size_t>& sizes,
                                                    unsigned seed);

// The receiver's scan as the tests meet it: a noisy broadcaster (a raw recording at a bit error
// rate of 10^-4) on channel 5, a clean one (a transport stream, with a stream service) on channel
// 9, and teletext without a data service on channel 21.
struct ThreeSignals {
  static constexpr std::uint16_t kNoisyId = 0x1D91, kCleanId = 0x2A07;
  std::map<std::string, std::string> noisy_files, clean_files;

  // Makes the recordings in `dir`, and their files beside it; recordings already there are kept
  // (a test process makes them once). False (a failure of the test) when one cannot be made.
  bool Make(const std::string& dir);
  // The [Channels] section of the three, their paths below `dir` as the settings file names it.
  static std::string Plan(const std::string& dir);
  // The broadcaster table that the cleaner first lists them in.
  static std::string Table();
};

// The files directly in `dir`: name -> bytes (empty when there is no such folder).
std::map<std::string, std::string> FilesIn(const std::string& dir);

}  // namespace lvtest
