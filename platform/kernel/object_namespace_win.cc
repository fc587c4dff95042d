#include "platform/kernel/object_namespace.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace platform {
namespace {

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
