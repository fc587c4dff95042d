// Validation of a FIFO header that another process may have written. A header fits when its
// geometry is the very one this object was made or opened with (not merely one of the same byte
// size) and its indices lie inside that ring; only then may an operation touch the ring, and only
// through the validated copy.
#pragma once

#include <cstdint>

#include "shared/ipc/circular_fifo.h"
#include "shared/ipc/shared_field.h"

namespace plshared_detail {

struct FifoHeaderSnapshot {
  win::DWORD write_index;
  win::DWORD capacity;
  win::DWORD count;
  win::DWORD element_size;
  win::DWORD overrun;
};

inline FifoHeaderSnapshot SnapshotFifoHeader(const FifoHeader& header) {
  return {LoadShared(header.m_dwWriteIndex), LoadShared(header.m_dwCapacity),
          LoadShared(header.m_dwCount), LoadShared(header.m_dwElementSize),
          LoadShared(header.m_dwOverrun)};
}

// A FIFO of capacity 0 (the in-process form allows it) stores nothing: its indices stay at 0.
inline bool FifoHeaderFits(const FifoHeaderSnapshot& header, win::DWORD capacity,
                           win::DWORD element_size) {
  return header.capacity == capacity && header.element_size == element_size &&
         (header.write_index < capacity || header.write_index == 0) && header.count <= capacity;
}

// Bytes of a shared FIFO section with this geometry, or 0 when there is no such section (a zero
// size, or more than a 32-bit section can hold).
inline std::uint64_t FifoSectionBytes(win::DWORD capacity, win::DWORD element_size) {
  const std::uint64_t bytes = std::uint64_t{capacity} * element_size + sizeof(FifoHeader);
  if (capacity == 0 || element_size == 0 || bytes > 0xFFFFFFFFu) return 0;
  return bytes;
}

}  // namespace plshared_detail
