/*
 * Creates a named paging-file section and maps it; each early return leaves the outcome at
 * kNoSection, and a handle already set is the caller's to close.
 */
#include "shared/ipc/mapped_section.h"

namespace plshared_detail {

MappedSection CreateAndMapSection(const std::string& name, std::uint64_t bytes) {
  MappedSection section;
  // The size travels as two 32-bit halves: 0x100000010 bytes become 1 and 0x10.
  section.handle = win::CreateFileMappingA(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE,
                                           static_cast<win::DWORD>(bytes >> 32),
                                           static_cast<win::DWORD>(bytes), name.c_str());
  if (section.handle == nullptr) return section;
  section.view = win::MapViewOfFile(section.handle, win::FILE_MAP_ALL_ACCESS, 0, 0,
                                    static_cast<std::size_t>(bytes));
  if (section.view == nullptr) return section;
  section.bytes = bytes;
  section.outcome = MapOutcome::kMapped;
  return section;
}

}  // namespace plshared_detail
