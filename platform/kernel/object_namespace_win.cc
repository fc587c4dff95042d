#include "platform/kernel/object_namespace.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/object_name_win.h"

// The object directory's calls and the state queries of ntdll that winternl.h leaves out; their
// records are those of the Windows DDK, which Wine implements.
extern "C" {
NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE directory, ACCESS_MASK access,
                                     POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtQueryDirectoryObject(HANDLE directory, PVOID buffer, ULONG length,
                                      BOOLEAN single_entry, BOOLEAN restart, PULONG context,
                                      PULONG returned);
NTSTATUS NTAPI NtQueryEvent(HANDLE event, int information_class, PVOID information, ULONG length,
                            PULONG returned);
NTSTATUS NTAPI NtQueryMutant(HANDLE mutant, int information_class, PVOID information, ULONG length,
                             PULONG returned);
NTSTATUS NTAPI NtQuerySemaphore(HANDLE semaphore, int information_class, PVOID information,
                                ULONG length, PULONG returned);
NTSTATUS NTAPI NtQuerySection(HANDLE section, int information_class, PVOID information,
                              SIZE_T length, PSIZE_T returned);
}

namespace platform {
namespace {

constexpr ACCESS_MASK kDirectoryQuery = 0x0001;
constexpr ACCESS_MASK kDirectoryTraverse = 0x0002;
// The query rights of the DDK, which the user-mode headers leave out.
constexpr ACCESS_MASK kEventQueryState = 0x0001;
constexpr ACCESS_MASK kSemaphoreQueryState = 0x0001;

struct DirectoryEntry {
  UNICODE_STRING name;
  UNICODE_STRING type_name;
};
struct EventBasicInformation {
  int type;  // 0: notification (manual reset), 1: synchronization (auto reset)
  LONG state;
};
struct MutantBasicInformation {
  LONG current_count;  // 1: free; 0 or less: owned, recursively
  BOOLEAN owned_by_caller;
  BOOLEAN abandoned;
};
struct MutantOwnerInformation {
  CLIENT_ID owner;
};
struct SemaphoreBasicInformation {
  LONG current_count;
  LONG maximum_count;
};
struct SectionBasicInformation {
  PVOID base_address;
  ULONG attributes;
  LARGE_INTEGER size;
};

std::wstring Text(const UNICODE_STRING& text) {
  return std::wstring(text.Buffer, text.Length / sizeof(wchar_t));
}

// The state of one object, read through a handle of this process's own; false when the object has
// gone meanwhile.
bool ReadState(const std::wstring& type, const std::wstring& name, KernelObjectInfo* info) {
  HANDLE handle = nullptr;
  if (type == L"Event") {
    info->kind = ObjectKind::kEvent;
    handle = ::OpenEventW(kEventQueryState | SYNCHRONIZE, FALSE, name.c_str());
    EventBasicInformation event{};
    if (handle != nullptr && NT_SUCCESS(::NtQueryEvent(handle, 0, &event, sizeof event, nullptr))) {
      info->manual_reset = event.type == 0;
      info->signalled = event.state != 0;
    }
  } else if (type == L"Mutant") {
    info->kind = ObjectKind::kMutex;
    handle = ::OpenMutexW(MUTANT_QUERY_STATE | SYNCHRONIZE, FALSE, name.c_str());
    MutantBasicInformation mutant{};
    if (handle != nullptr &&
        NT_SUCCESS(::NtQueryMutant(handle, 0, &mutant, sizeof mutant, nullptr))) {
      info->abandoned = mutant.abandoned != 0;
      MutantOwnerInformation owner{};
      if (mutant.current_count <= 0 &&
          NT_SUCCESS(::NtQueryMutant(handle, 1, &owner, sizeof owner, nullptr))) {
        info->owner_thread =
            static_cast<int>(reinterpret_cast<ULONG_PTR>(owner.owner.UniqueThread));
        info->owner_process =
            static_cast<int>(reinterpret_cast<ULONG_PTR>(owner.owner.UniqueProcess));
      }
    }
  } else if (type == L"Semaphore") {
    info->kind = ObjectKind::kSemaphore;
    handle = ::OpenSemaphoreW(kSemaphoreQueryState | SYNCHRONIZE, FALSE, name.c_str());
    SemaphoreBasicInformation semaphore{};
    if (handle != nullptr &&
        NT_SUCCESS(::NtQuerySemaphore(handle, 0, &semaphore, sizeof semaphore, nullptr))) {
      info->count = static_cast<std::uint32_t>(semaphore.current_count);
      info->maximum = semaphore.maximum_count;
    }
  } else if (type == L"Section") {
    info->kind = ObjectKind::kSection;
    handle = ::OpenFileMappingW(SECTION_QUERY | FILE_MAP_READ, FALSE, name.c_str());
    SectionBasicInformation section{};
    if (handle != nullptr &&
        NT_SUCCESS(::NtQuerySection(handle, 0, &section, sizeof section, nullptr))) {
      info->section_size = static_cast<std::uint64_t>(section.size.QuadPart);
    }
  } else {
    return false;  // links and the kinds of other modules
  }
  if (handle == nullptr) return false;
  ::CloseHandle(handle);
  return true;
}

// OBJECT_NAME_INFORMATION: the name as a UNICODE_STRING, its characters after it.
bool HasName(HANDLE handle, bool* named) {
  std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 1024 * sizeof(wchar_t));
  ULONG needed = 0;
  NTSTATUS status = ::NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                    static_cast<ULONG>(buffer.size()), &needed);
  if (!NT_SUCCESS(status)) return false;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  *named = name->Length != 0;
  return true;
}

}  // namespace

// The objects of this process's namespace in the session's directory of named objects. Windows
// names no holders of an object to a process that is not one (the list stays empty), and a
// section's size is whole pages.
win::DWORD ListKernelObjects(std::vector<KernelObjectInfo>* objects) {
  objects->clear();
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return ::GetLastError();
  wchar_t path[64];
  std::swprintf(path, 64, L"\\Sessions\\%lu\\BaseNamedObjects",
                static_cast<unsigned long>(session));
  UNICODE_STRING path_text;
  ::RtlInitUnicodeString(&path_text, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path_text, 0, nullptr, nullptr);
  HANDLE directory = nullptr;
  NTSTATUS status =
      ::NtOpenDirectoryObject(&directory, kDirectoryQuery | kDirectoryTraverse, &attributes);
  if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
  std::vector<unsigned char> buffer(64 * 1024);
  ULONG context = 0;
  bool restart = true;
  for (;;) {
    ULONG returned = 0;
    status = ::NtQueryDirectoryObject(directory, buffer.data(), static_cast<ULONG>(buffer.size()),
                                      TRUE, restart, &context, &returned);
    restart = false;
    if (!NT_SUCCESS(status)) break;  // STATUS_NO_MORE_ENTRIES ends every listing
    const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer.data());
    const std::wstring system_name = Text(entry->name);
    KernelObjectInfo info;
    if (!NameInOwnNamespace(system_name, &info.name)) continue;
    if (ReadState(Text(entry->type_name), system_name, &info)) objects->push_back(std::move(info));
  }
  ::CloseHandle(directory);
  std::sort(objects->begin(), objects->end(),
            [](const KernelObjectInfo& a, const KernelObjectInfo& b) { return a.name < b.name; });
  return ERROR_SUCCESS;
}

win::DWORD CountLiveOpenings(win::HANDLE handle, win::DWORD* count) {
  bool named = false;
  if (!HasName(handle, &named) || !named) return ERROR_INVALID_HANDLE;
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  NTSTATUS status = ::NtQueryObject(handle, ObjectBasicInformation, &basic, sizeof basic, nullptr);
  if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
  // The system counts the handles of every process, a dead one's never: they are closed with it.
  *count = static_cast<win::DWORD>(basic.HandleCount);
  return ERROR_SUCCESS;
}

}  // namespace platform
