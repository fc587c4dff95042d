// The 260-byte text fields of the status records. A record read from shared memory need not hold
// a terminating zero, so reading is bounded by the field.
#pragma once

#include <cstring>

namespace plshared_detail {

template <std::size_t N>
void StoreRecordText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text != nullptr) std::strncpy(field, text, N - 1);
}

// Copies at most size - 1 characters, zero-padded, with a zero at buffer[size - 1].
template <std::size_t N>
void CopyRecordText(const char (&field)[N], char* buffer, std::size_t size) {
  const std::size_t length = strnlen(field, N);
  const std::size_t copied = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, field, copied);
  std::memset(buffer + copied, 0, size - copied);
}

}  // namespace plshared_detail
