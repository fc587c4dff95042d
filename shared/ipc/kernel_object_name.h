// Names of the kernel objects behind a named IPC object: the caller's name followed by a fixed
// suffix. The name is cut so that the whole kernel-object name stays within 258 characters, which
// every program of the family computes the same way, so they all meet on the same objects.
#pragma once

#include <string>
#include <string_view>

namespace plshared_detail {

constexpr std::size_t kMaxKernelObjectName = 258;

inline std::string KernelObjectName(std::string_view base, std::string_view suffix) {
  const std::size_t keep = kMaxKernelObjectName - suffix.size();
  std::string name(base.substr(0, keep));
  name.append(suffix);
  return name;
}

}  // namespace plshared_detail
