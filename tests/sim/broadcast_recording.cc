/*
 * Runs lumivox-broadcast as a child process to make recordings, and fills folders with repeatable
 * random files for them to carry. ThreeSignals::Make writes the files first, because the
 * broadcasts read them from those folders, and then makes its three recordings. Plan and Table
 * describe the same recordings as settings text and as the expected listing. FilesIn reads a
 * folder into the same kind of map that WriteRandomFiles returns, so that received files can be
 * compared with sent ones.
 */
#include "tests/sim/broadcast_recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {

bool MakeRecording(const Broadcast& broadcast, const std::string& output) {
  std::ostringstream rate;
  // A stream keeps small rates: 1e-7 stays 1e-07, where std::to_string would give 0.000000.
  rate << broadcast.bit_error_rate;
  std::vector<std::string> argv{ProgramDir() + "/lumivox-broadcast",
                                "--output",
                                output,
                                "--seconds",
                                std::to_string(broadcast.seconds),
                                "--acronym",
                                broadcast.acronym,
                                "--network-id",
                                std::to_string(broadcast.network_id),
                                "--bit-error-rate",
                                rate.str(),
                                "--stream-bytes-per-second",
                                std::to_string(broadcast.stream_bytes_per_second),
                                "--noise",
                                std::to_string(broadcast.noise),
                                "--format",
                                broadcast.format};
  if (!broadcast.files_dir.empty()) {
    argv.push_back("--files");
    argv.push_back(broadcast.files_dir);
  }
  // Must come before the start, as the log is written to this folder too.
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());
  ChildOptions options;
  options.output_file = output + ".log";
  options.errors_too = true;
  ChildProcess broadcaster(argv, options);
  const int status = broadcaster.Wait();
  EXPECT_EQ(status, 0) << "lumivox-broadcast for " << output << ": "
                       << FileContents(options.output_file);
  return status == 0;
}

std::map<std::string, std::string> WriteRandomFiles(const std::string& dir,
                                                    const std::map<std::string, std::size_t>& sizes,
                                                    unsigned seed) {
  // Deletes all that `dir` holds, so it must be a folder of the test's own.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The same seed and sizes give the same bytes, since the map is walked in name order.
  std::mt19937 random(seed);
  std::map<std::string, std::string> files;
  for (const auto& [name, size] : sizes) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    WriteFile(dir + "/" + name, bytes);
    files[name] = bytes;
  }
  return files;
}

bool ThreeSignals::Make(const std::string& dir) {
  // The files are written again even when the recordings are kept. The fixed seeds make them equal
  // to what those recordings carry, so after changing a size or seed, delete the old recordings.
  noisy_files = WriteRandomFiles(dir + "-noisy-files", {{"a.bin", 1}, {"b.bin", 3000}}, 5);
  clean_files = WriteRandomFiles(dir + "-clean-files", {{"c.bin", 2000}, {"d.bin", 10240}}, 9);
  // none.raw comes last in the && chain, so it exists only after the other two were made.
  if (std::filesystem::exists(dir + "/none.raw")) return true;
  return MakeRecording({"NOISY", kNoisyId, dir + "-noisy-files", 1e-4, 0, "raw"},
                       dir + "/noisy.raw") &&
         MakeRecording({"CLEAN", kCleanId, dir + "-clean-files", 0, 2000, "ts"},
                       dir + "/clean.ts") &&
         MakeRecording({"", 0x0F00, "", 0, 0, "raw"}, dir + "/none.raw");
}

std::string ThreeSignals::Plan(const std::string& dir) {
  return "[Channels]\n5 = recording " + dir + "/noisy.raw\n9 = recording " + dir +
         "/clean.ts\n21 = recording " + dir + "/none.raw\n";
}

std::string ThreeSignals::Table() {
  // CLEAN comes first despite its higher channel. The ids are decimal: 10759 and 7569.
  return "CLEAN    9  " + std::to_string(kCleanId) + "\r\nNOISY    5  " + std::to_string(kNoisyId) +
         "\r\n";
}

std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // With an error code, a missing folder gives an empty loop and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    files[entry.path().filename().string()] = FileContents(entry.path().string());
  }
  return files;
}

}  // namespace lvtest
