// Helper of the registry store tests, run as a process of its own:
//   registry_writer populate  — writes the test key's values once and exits 0.
//   registry_writer stream    — writes generation after generation of them until it is killed,
//                               printing each generation number once it is committed.
//   registry_writer rounds N  — writes N generations and exits 0, or 4 at the first failed write.
//   registry_writer die       — writes the pair's first value of the next generation inside a
//                               transaction and dies before it commits.
//   registry_writer look      — only reads: exits 0 when the pair's first value exists, 1 when it
//                               (or its key) does not, 5 on any other result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_values.h"

namespace {

bool WriteGeneration(win::HKEY key, std::uint64_t generation) {
  for (int index = 0; index < lvtest::kStreamValues; ++index) {
    std::string data = lvtest::StreamValueData(generation, index);
    if (win::RegSetValueExA(key, lvtest::StreamValueName(index).c_str(), 0, win::REG_BINARY,
                            reinterpret_cast<const win::BYTE*>(data.data()),
                            static_cast<win::DWORD>(data.size())) != win::ERROR_SUCCESS) {
      return false;
    }
  }
  // The pair is written in one transaction: a reader must never see the two apart.
  win::RegistryTransaction transaction;
  if (transaction.Status() != win::ERROR_SUCCESS) return false;
  for (const char* name : {lvtest::kPairFirst, lvtest::kPairSecond}) {
    std::string data = lvtest::StreamValueData(generation, -1);
    if (win::RegSetValueExA(key, name, 0, win::REG_BINARY,
                            reinterpret_cast<const win::BYTE*>(data.data()),
                            static_cast<win::DWORD>(data.size())) != win::ERROR_SUCCESS) {
      return false;
    }
  }
  return transaction.Commit() == win::ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  win::HKEY key = nullptr;
  if (std::strcmp(argv[1], "look") == 0) {
    win::LONG rc =
        win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, win::KEY_READ, &key);
    if (rc == win::ERROR_SUCCESS) {
      rc = win::RegQueryValueExA(key, lvtest::kPairFirst, nullptr, nullptr, nullptr, nullptr);
    }
    return rc == win::ERROR_SUCCESS ? 0 : rc == win::ERROR_FILE_NOT_FOUND ? 1 : 5;
  }
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, nullptr,
                           win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key,
                           nullptr) != win::ERROR_SUCCESS) {
    return 3;
  }
  if (std::strcmp(argv[1], "populate") == 0) return WriteGeneration(key, 0) ? 0 : 4;
  if (std::strcmp(argv[1], "die") == 0) {
    win::RegistryTransaction transaction;
    if (transaction.Status() != win::ERROR_SUCCESS) return 4;
    std::string data = lvtest::StreamValueData(1, -1);
    if (win::RegSetValueExA(key, lvtest::kPairFirst, 0, win::REG_BINARY,
                            reinterpret_cast<const win::BYTE*>(data.data()),
                            static_cast<win::DWORD>(data.size())) != win::ERROR_SUCCESS) {
      return 4;
    }
    // No destructor runs, no rollback: the store finds the transaction as a crash leaves it.
    std::_Exit(9);
  }
  bool streaming = std::strcmp(argv[1], "stream") == 0;
  std::uint64_t rounds = 0;
  if (!streaming) {
    if (std::strcmp(argv[1], "rounds") != 0 || argc != 3) return 2;
    rounds = std::strtoull(argv[2], nullptr, 10);
  }
  // Go on from the generation the pair holds, so that generations only grow across runs.
  std::string pair(lvtest::kStreamValueSize, '\0');
  win::DWORD size = static_cast<win::DWORD>(pair.size());
  std::uint64_t start = 1;
  if (win::RegQueryValueExA(key, lvtest::kPairFirst, nullptr, nullptr,
                            reinterpret_cast<win::BYTE*>(pair.data()),
                            &size) == win::ERROR_SUCCESS) {
    pair.resize(size);
    if (std::optional<std::uint64_t> stored = lvtest::StreamValueGeneration(pair, -1)) {
      start = *stored + 1;
    }
  }
  for (std::uint64_t generation = start;; ++generation) {
    if (!streaming && generation >= start + rounds) return 0;
    if (!WriteGeneration(key, generation)) return 4;
    std::printf("%llu\n", static_cast<unsigned long long>(generation));
    std::fflush(stdout);
  }
}
