// Shared headers are written by whoever maps the section. The fuzzer forges them from its input and
// then runs the operations of the FIFO, the item table and the status block on the forged header,
// and opens the forged sections anew. The FIFO's ring is a heap block of exactly its size, so any
// access outside it is caught; the shared sections are a page each, so an access far outside
// faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/local_circular_fifo.h"
#include "shared/ipc/shared_mem_object.h"
#include "shared/ipc/status_block.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  std::uint8_t Byte() { return size_ == 0 ? 0 : (--size_, *data_++); }
  win::DWORD Word() {
    win::DWORD value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Small numbers most of the time, so that the interesting boundaries come up often.
win::DWORD FieldValue(Input& input) {
  const std::uint8_t kind = input.Byte();
  switch (kind % 4) {
    case 0:
      return input.Byte() % 16;
    case 1:
      return 0xFFFFFFFFu - input.Byte() % 16;
    case 2:
      return win::DWORD{1} << (input.Byte() % 32);
    default:
      return input.Word();
  }
}

constexpr unsigned long kFifoElementSize = 3;

class FuzzFifo : public CLocalCircularFifo {
 public:
  FuzzFifo() : CLocalCircularFifo(8, kFifoElementSize) {}
  win::DWORD* Word(std::size_t index) { return &reinterpret_cast<win::DWORD*>(m_pHeader)[index]; }
};

// The caller's elements and buffer for `count` elements: heap blocks of exactly that size, so that
// a copy with a forged element size or count runs off them.
std::unique_ptr<std::uint8_t[]> ElementBlock(unsigned long count) {
  return std::make_unique<std::uint8_t[]>(count * kFifoElementSize);
}

void FuzzFifoOperations(Input& input) {
  FuzzFifo fifo;
  win::DWORD genuine[5];
  for (std::size_t i = 0; i < 5; ++i) genuine[i] = *fifo.Word(i);
  while (!input.Empty()) {
    const std::uint8_t operation = input.Byte();
    const unsigned long count = input.Byte() % 17;
    switch (operation % 6) {
      case 0:
        *fifo.Word(input.Byte() % 5) = FieldValue(input);
        break;
      case 1:
        fifo.Put(ElementBlock(count).get(), count);
        break;
      case 2:
        fifo.Get(ElementBlock(count).get(), count, nullptr);
        break;
      case 3: {
        unsigned long number = 0;
        fifo.GetNumberOfElements(&number);
        break;
      }
      case 4:
        // Holding the lock sends the next Puts to the pending buffer.
        if (fifo.Lock() == 1) {
          fifo.Put(ElementBlock(count).get(), count);
          fifo.Unlock();
        }
        break;
      default:
        for (std::size_t i = 0; i < 5; ++i) *fifo.Word(i) = genuine[i];
        break;
    }
  }
}

constexpr char kTableName[] = "FuzzTable";
constexpr char kBlockName[] = "FuzzBlock";

struct SharedObjects {
  CXSharedMemObject* table = nullptr;
  CStatus* block = nullptr;
  win::DWORD* table_header = nullptr;  // a second view, as a foreign process would have it
  win::DWORD* block_header = nullptr;
  win::DWORD table_genuine[6] = {};
  win::DWORD block_genuine[5] = {};
};

win::DWORD* MapHeader(const std::string& section_name, std::size_t bytes) {
  win::HANDLE section =
      win::OpenFileMappingA(win::FILE_MAP_WRITE, win::FALSE, section_name.c_str());
  if (section == nullptr) std::abort();
  void* view = win::MapViewOfFile(section, win::FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (view == nullptr) std::abort();
  return static_cast<win::DWORD*>(view);
}

SharedObjects& Shared() {
  static SharedObjects* objects = [] {
    auto* made = new SharedObjects;
    unsigned long status = 0;
    // 8 slots of 508 bytes and 3816 data bytes make sections of exactly one page.
    made->table = new CXSharedMemObject(kTableName, 0, 1, 8, 508, &status);
    if (status != SMO_NO_ERROR) std::abort();
    made->block = new CStatus(kBlockName, 1, 0, nullptr, 4096 - 280, &status);
    if (status != STATUS_NO_ERROR) std::abort();
    made->table_header = MapHeader(std::string(kTableName) + "_SMO_ShareMem", 24);
    made->block_header = MapHeader(std::string(kBlockName) + "_IPCSTATUS_ShareMem", 280);
    std::memcpy(made->table_genuine, made->table_header, sizeof made->table_genuine);
    std::memcpy(made->block_genuine, made->block_header, sizeof made->block_genuine);
    return made;
  }();
  return *objects;
}

void FuzzSharedOperations(Input& input) {
  SharedObjects& shared = Shared();
  static std::uint8_t item[508];
  static std::uint8_t data[4096];
  while (!input.Empty()) {
    const std::uint8_t operation = input.Byte();
    const unsigned long position = input.Byte() % 10;
    switch (operation % 8) {
      case 0:
        shared.table_header[input.Byte() % 6] = FieldValue(input);
        break;
      case 1:
        shared.block_header[input.Byte() % 5] = FieldValue(input);
        break;
      case 2:
        shared.table->AddItem(item, nullptr);
        break;
      case 3:
        shared.table->GetItemAt(position, item);
        break;
      case 4:
        shared.table->RemoveItem(item);
        break;
      case 5:
        shared.block->Read(data, sizeof data);
        break;
      case 6:
        shared.block->Write(data, position * 512);
        break;
      default: {
        unsigned long status = 0;
        CXSharedMemObject table_opener(kTableName, 0, &status);
        if (status == SMO_NO_ERROR) table_opener.SetItemAt(item, position);
        CStatus block_opener(kBlockName, 0, &status);
        if (status == STATUS_NO_ERROR) block_opener.Read(data, sizeof data);
        break;
      }
    }
  }
  std::memcpy(shared.table_header, shared.table_genuine, sizeof shared.table_genuine);
  std::memcpy(shared.block_header, shared.block_genuine, sizeof shared.block_genuine);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::random_device random;
  const std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / ("lumivox-fuzz-ipc-" + std::to_string(random()));
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("LUMIVOX_RUNTIME_DIR", runtime.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  if (input.Byte() % 2 == 0) {
    FuzzFifoOperations(input);
  } else {
    FuzzSharedOperations(input);
  }
  return 0;
}
