#include "platform/kernel/object_namespace.h"

namespace platform {

const char* ObjectKindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kEvent:
      return "event";
    case ObjectKind::kMutex:
      return "mutex";
    case ObjectKind::kSemaphore:
      return "semaphore";
    case ObjectKind::kSection:
      return "section";
    case ObjectKind::kProcess:
      return "process";
  }
  return "unknown";
}

}  // namespace platform
