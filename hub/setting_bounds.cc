#include "hub/setting_bounds.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex g_saidMutex;
std::set<std::string> g_said;

}  // namespace

std::int64_t BoundSetting(const char* name, const char* unit, std::int64_t value,
                          std::int64_t least, std::int64_t most) {
  const std::int64_t bounded = std::clamp(value, least, most);
  if (bounded == value) return value;
  std::lock_guard lock(g_saidMutex);
  // Once per setting: the same value is read again at every start and every day.
  if (g_said.insert(name).second) {
    std::fprintf(stderr, "lumivox-tray: %s %lld %s is outside %lld to %lld; %lld is used\n", name,
                 static_cast<long long>(value), unit, static_cast<long long>(least),
                 static_cast<long long>(most), static_cast<long long>(bounded));
  }
  return bounded;
}
