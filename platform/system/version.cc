/*
 * Parses the environment's override afresh on each call.
 */
#include "platform/system/version.h"

#include <errno.h>
#include <stdlib.h>

namespace win {

DWORD GetVersion() {
  const char* configured = getenv("LUMIVOX_OS_VERSION");
  if (configured == nullptr || configured[0] == '\0') return kDefaultVersionWord;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(configured, &end, 16);
  // strtoull negates instead of refusing a minus: "-FFFFFFFFFFFFFFFF" becomes 1, which the range
  // test alone would accept.
  if (errno != 0 || end == configured || *end != '\0' || value > 0xFFFFFFFFull ||
      configured[0] == '-') {
    return kDefaultVersionWord;
  }
  return static_cast<DWORD>(value);
}

}  // namespace win
