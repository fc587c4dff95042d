// config_registry_helper, started by the multi-process tests:
//   interleave N  — N rounds of item accesses mixed with locked multi-step changes of the same
//   values;
//                   exits 1 when it ever sees another process inside a locked span.
//   put-text KEY NAME TEXT — stores TEXT as REG_SZ below the product key + KEY.
//   stream        — writes rounds of text and number items until killed, printing "round R" on
//                   standard output after each complete round.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/shared/config/stream_content.h"

namespace {

const char* const kPlreKey = "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLRE";

win::DWORD RawRead(win::HKEY key, const char* name) {
  win::DWORD value = 0;
  win::DWORD size = sizeof value;
  if (win::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(&value),
                            &size) != 0) {
    return 0xFFFFFFFF;
  }
  return value;
}

void RawWrite(win::HKEY key, const char* name, win::DWORD value) {
  win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                      sizeof value);
}

int Fail(const char* what, unsigned long detail) {
  std::fprintf(stderr, "config_registry_helper: %s (%lu)\n", what, detail);
  return 1;
}

// Item reads of the counter until `done`: a read that meets an odd counter has seen the inside of a
// locked span. The short pause between reads leaves the spans room to run; a span lasts several
// reads' time all the same.
void ReadCounterUntil(const std::atomic<bool>& done, std::atomic<unsigned long>& inside_seen,
                      std::atomic<unsigned long>& failed_code) {
  CPLRegistryAccess access;
  while (!done.load()) {
    win::DWORD seen = 0;
    if (!access.GetItemRegistry(ConfigItem::PLMinDiskSpace, 0, sizeof seen, &seen)) {
      failed_code = access.GetErrorText(nullptr, 0);
      return;
    }
    if (seen % 2 != 0) inside_seen = seen;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int Interleave(int rounds) {
  CPLRegistryAccess access;
  win::HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kPlreKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) != 0) {
    return Fail("cannot open the key", 0);
  }
  std::atomic<bool> done{false};
  std::atomic<unsigned long> inside_seen{0};
  std::atomic<unsigned long> failed_code{0};
  std::thread reader(ReadCounterUntil, std::cref(done), std::ref(inside_seen),
                     std::ref(failed_code));
  int result = 0;
  for (int i = 0; i < rounds && result == 0; ++i) {
    // A locked span with an inner state that no item access may see or disturb.
    if (!access.Lock()) {
      result = Fail("lock", access.GetErrorText(nullptr, 0));
      break;
    }
    win::DWORD counter = RawRead(key, "PLMinDiskSpace");
    RawWrite(key, "PLMinDiskSpace", counter + 1);
    RawWrite(key, "PLStartupParams", 1);
    if (counter % 2 != 0) result = Fail("counter odd at the start of a span", counter);
    if (RawRead(key, "PLMinDiskSpace") != counter + 1) result = Fail("counter changed in span", i);
    if (RawRead(key, "PLStartupParams") != 1) result = Fail("written inside a locked span", i);
    RawWrite(key, "PLStartupParams", 0);
    RawWrite(key, "PLMinDiskSpace", counter + 2);
    if (!access.Unlock()) result = Fail("unlock", access.GetErrorText(nullptr, 0));

    win::DWORD even = 2u * static_cast<win::DWORD>(i);
    if (!access.SetItemRegistry(ConfigItem::PLStartupParams, 0, sizeof even, &even)) {
      result = Fail("write", access.GetErrorText(nullptr, 0));
    }
  }
  done = true;
  reader.join();
  win::RegCloseKey(key);
  if (failed_code != 0) return Fail("read", failed_code);
  if (inside_seen != 0) return Fail("read the inside of a locked span", inside_seen);
  return result;
}

int PutText(const char* key_name, const char* value_name, const char* text) {
  std::string path = std::string("SOFTWARE\\Brenmoor\\Lumivox Receiver") + key_name;
  win::HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                           win::KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return Fail("cannot create the key", 0);
  }
  win::LONG result =
      win::RegSetValueExA(key, value_name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                          static_cast<win::DWORD>(std::strlen(text) + 1));
  win::RegCloseKey(key);
  return result == 0 ? 0 : Fail("cannot write the value", static_cast<unsigned long>(result));
}

int Stream() {
  CPLRegistryAccess access;
  for (unsigned round = 0;; ++round) {
    for (unsigned item = 0; item < plconfig_test::kStreamTextItemCount; ++item) {
      std::string text = plconfig_test::StreamText(round, item);
      if (!access.SetItemRegistry(plconfig_test::kStreamTextItems[item], 0,
                                  static_cast<unsigned long>(text.size() + 1), text.data())) {
        return Fail("text write", access.GetErrorText(nullptr, 0));
      }
    }
    win::DWORD number = round;
    if (!access.SetItemRegistry(ConfigItem::PLMinDiskSpace, 0, sizeof number, &number)) {
      return Fail("number write", access.GetErrorText(nullptr, 0));
    }
    std::printf("round %u\n", round);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "interleave") == 0) return Interleave(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "stream") == 0) return Stream();
  if (argc == 5 && std::strcmp(argv[1], "put-text") == 0) return PutText(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: config_registry_helper interleave N | stream | put-text KEY NAME TEXT\n");
  return 2;
}
