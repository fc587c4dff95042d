/*
 * Makes test files from seeded bytes, runs the real broadcaster on them as a child process, and
 * plays the resulting recording into a decoder. The usual order is MakeFileFolder, RunBroadcaster,
 * DecodeFrames. They meet only through files in the scratch folder, so a later call with the same
 * names works on the same paths.
 */
#include "tests/sim/vbi/vbi_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest::vbi {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  // Keeps the low byte of each 32-bit value; mt19937 gives the same sequence for a seed on every
  // platform.
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string MakeFileFolder(const std::string& name,
                           const std::map<std::string, std::vector<std::uint8_t>>& files) {
  const std::string folder = ScratchDir() + "/" + name;
  std::filesystem::create_directories(folder);
  for (const auto& [file_name, bytes] : files) {
    WriteFile(folder + "/" + file_name, std::string(bytes.begin(), bytes.end()));
  }
  return folder;
}

int RunBroadcaster(const std::vector<std::string>& arguments, std::string* errors) {
  std::vector<std::string> argv{ProgramDir() + "/lumivox-broadcast"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions options;
  const std::string output = ScratchDir() + "/broadcast.out";
  options.output_file = output;
  options.errors_too = true;
  ChildProcess broadcaster(argv, options);
  const int status = broadcaster.Wait();
  // Read only after Wait, when the child has written everything.
  if (errors) *errors = FileContents(output);
  return status;
}

// Reads exactly this many frames, going round if the recording is shorter. Failures are reported
// here, so callers need only stop on false.
bool DecodeFrames(const std::string& path, unsigned frames, lvsim::vbi::SignalDecoder& decoder) {
  std::string error;
  const std::unique_ptr<lvsim::vbi::SignalSource> source = lvsim::vbi::OpenRecording(path, error);
  if (!source) {
    ADD_FAILURE() << error;
    return false;
  }
  lvsim::vbi::Frame frame;
  for (unsigned i = 0; i < frames; ++i) {
    if (!source->ReadFrame(frame, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    decoder.Feed(frame);
  }
  return true;
}

}  // namespace lvtest::vbi
