// The contents the crash test's writer stores, so that a reader can tell a whole value from a torn
// one.
#pragma once

#include <cstdio>
#include <string>

#include "shared/config/config_item.h"

namespace plconfig_test {

constexpr ConfigItemId kStreamTextItems[] = {
    ConfigItem::FullPath,           ConfigItem::ReinitReceptionTime,
    ConfigItem::PLUpgradeProgram,   ConfigItem::PLLaunchOnDoubleClick,
    ConfigItem::PLTransportDllName, ConfigItem::PLTemporaryDirName};
constexpr unsigned kStreamTextItemCount = sizeof kStreamTextItems / sizeof kStreamTextItems[0];

inline std::string StreamText(unsigned round, unsigned item) {
  char head[64];
  std::snprintf(head, sizeof head, "round %u item %u ", round, item);
  std::string text = head;
  text.append(200 - text.size(), static_cast<char>('a' + (round + item) % 26));
  return text + "end";
}

}  // namespace plconfig_test
