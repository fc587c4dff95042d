/*
 * Reports the fixed default word without consulting the environment.
 */
#include "platform/system/version.h"

namespace win {

DWORD SystemVersionWord() {
  return kDefaultVersionWord;
}

}  // namespace win
