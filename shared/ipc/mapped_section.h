// Creating and opening the named paging-file sections behind the shared IPC objects. An opener
// learns the section's size only from the header inside it, which any process may have written; it
// therefore maps the header alone first, asks the caller what size that header announces, and maps
// exactly that many bytes, which fails when the section is smaller. From then on the object trusts
// the size it mapped, never the header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel_objects.h"

namespace plshared_detail {

enum class MapOutcome { kMapped, kNoSection, kHeaderDoesNotFit };

struct MappedSection {
  win::HANDLE handle = nullptr;  // may be set although nothing is mapped
  void* view = nullptr;
  std::uint64_t bytes = 0;
  MapOutcome outcome = MapOutcome::kNoSection;
};

// Creates (or, left over from an object that is going away, opens) the section and maps `bytes` of
// it.
MappedSection CreateAndMapSection(const std::string& name, std::uint64_t bytes);

// Opens the section and maps the size that `announced_bytes(header view)` returns; 0 from it means
// the header announces nothing that can be mapped.
template <class AnnouncedBytes>
MappedSection OpenAndMapSection(const std::string& name, std::size_t header_bytes,
                                AnnouncedBytes announced_bytes) {
  MappedSection section;
  section.handle = win::OpenFileMappingA(win::FILE_MAP_WRITE, win::FALSE, name.c_str());
  if (section.handle == nullptr) return section;
  void* header = win::MapViewOfFile(section.handle, win::FILE_MAP_ALL_ACCESS, 0, 0, header_bytes);
  if (header == nullptr) return section;
  const std::uint64_t bytes = announced_bytes(static_cast<const void*>(header));
  win::UnmapViewOfFile(header);
  section.outcome = MapOutcome::kHeaderDoesNotFit;
  if (bytes < header_bytes) return section;
  section.view = win::MapViewOfFile(section.handle, win::FILE_MAP_ALL_ACCESS, 0, 0,
                                    static_cast<std::size_t>(bytes));
  if (section.view == nullptr) return section;
  section.bytes = bytes;
  section.outcome = MapOutcome::kMapped;
  return section;
}

}  // namespace plshared_detail
