#include "shared/ipc/shared_ownership.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace plshared_detail {
namespace {

struct Registry {
  std::mutex mutex;
  // Owners beyond the first, per token. A token without an entry has exactly one owner.
  std::unordered_map<const void*, std::size_t> extra_owners;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: copies may die during exit
  return *registry;
}

}  // namespace

void AddOwner(const void* token) {
  if (token == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  ++registry.extra_owners[token];
}

bool ReleaseOwner(const void* token) {
  if (token == nullptr) return true;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto found = registry.extra_owners.find(token);
  if (found == registry.extra_owners.end()) return true;
  if (--found->second == 0) registry.extra_owners.erase(found);
  return false;
}

}  // namespace plshared_detail
