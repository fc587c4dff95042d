// A section on the paging file, and the views of sections this process has mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel_object_internal_posix.h"

#pragma GCC visibility push(hidden)

namespace platform::kernel_internal {

class SectionObject final : public StoredObject {
 public:
  explicit SectionObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kSection, std::move(file)) {}
  ObjectKind Kind() const override { return ObjectKind::kSection; }
  const std::shared_ptr<ObjectFile>& file() const { return file_; }
  std::uint64_t size() const { return header()->section_size; }
  bool read_only() const { return header()->page_protection == win::PAGE_READONLY; }
};

// A view keeps its section (and so the object's name) alive after the handle is closed, as on
// Windows.
class ViewTable {
 public:
  void Add(void* base, std::size_t length, std::shared_ptr<ObjectFile> file);
  bool Remove(const void* base);

 private:
  struct View {
    std::size_t length;
    std::shared_ptr<ObjectFile> file;
  };
  std::mutex mutex_;
  std::map<const void*, View> views_;
};

ViewTable& TheViews();

}  // namespace platform::kernel_internal

#pragma GCC visibility pop
