// Access to the 32-bit fields of a shared header. Every process that maps the section may change
// them at any moment, so each field is loaded exactly once into a local and all later decisions use
// the local; the atomic accesses keep the compiler from reading a field twice or tearing it.
#pragma once

#include <atomic>

#include "platform/win_types.h"

namespace plshared_detail {

inline win::DWORD LoadShared(const win::DWORD& field) {
  return std::atomic_ref<win::DWORD>(const_cast<win::DWORD&>(field))
      .load(std::memory_order_relaxed);
}

inline void StoreShared(win::DWORD& field, win::DWORD value) {
  std::atomic_ref<win::DWORD>(field).store(value, std::memory_order_relaxed);
}

inline win::DWORD ExchangeShared(win::DWORD& field, win::DWORD value) {
  return std::atomic_ref<win::DWORD>(field).exchange(value, std::memory_order_relaxed);
}

inline win::DWORD AddShared(win::DWORD& field, win::DWORD amount) {
  return std::atomic_ref<win::DWORD>(field).fetch_add(amount, std::memory_order_relaxed) + amount;
}

}  // namespace plshared_detail
