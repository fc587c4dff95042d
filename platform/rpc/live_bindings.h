// The binding handles a process holds, so that a freed or made-up handle is refused, not used.
// The handle is the address of the binding it stands for; a call in flight keeps its binding
// alive when the handle is freed meanwhile. Internal to platform/rpc.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace platform::rpc {

template <typename Binding>
class LiveBindings {
 public:
  // The handle of `binding`, which the table holds from now on.
  void* Add(std::shared_ptr<Binding> binding) {
    void* handle = binding.get();
    std::lock_guard lock(mutex_);
    bindings_[handle] = std::move(binding);
    return handle;
  }
  // Null for a handle that is not live.
  std::shared_ptr<Binding> Find(void* handle) const {
    std::lock_guard lock(mutex_);
    auto found = bindings_.find(handle);
    return found == bindings_.end() ? nullptr : found->second;
  }
  // Takes the binding out of the table; null for a handle that is not live.
  std::shared_ptr<Binding> Remove(void* handle) {
    std::lock_guard lock(mutex_);
    auto found = bindings_.find(handle);
    if (found == bindings_.end()) return nullptr;
    std::shared_ptr<Binding> binding = std::move(found->second);
    bindings_.erase(found);
    return binding;
  }

 private:
  mutable std::mutex mutex_;
  std::map<void*, std::shared_ptr<Binding>> bindings_;
};

// The process's table of bindings of this type. Never destroyed: a call in flight may outlive the
// process's static objects.
template <typename Binding>
LiveBindings<Binding>& TheLiveBindings() {
  static auto* bindings = new LiveBindings<Binding>();
  return *bindings;
}

}  // namespace platform::rpc
