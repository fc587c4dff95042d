/*
 * Holds the last error as a code, the first code of its range and a table of texts that is
 * referenced, not copied; SetLastError replaces all three together, so that the message can be
 * found by subtraction.
 */
#include "shared/diag/cx_error_manager.h"

#include <cstring>

#include "shared/diag/cx_log_object.h"

namespace {
const char* const kErrorManagerTexts[] = {"CXErrorManager: no error"};
}  // namespace

CXErrorManager::CXErrorManager()
    : m_pErrorTexts(kErrorManagerTexts),
      m_BaseCode(kErrorManagerNoError),
      m_LastCode(kErrorManagerNoError),
      m_pDebugLog(nullptr) {}

CXErrorManager::~CXErrorManager() {
  delete m_pDebugLog;
}

int CXErrorManager::SetLastError(unsigned long code, unsigned long baseCode,
                                 const char* const* texts) {
  m_LastCode = static_cast<win::DWORD>(code);
  m_BaseCode = static_cast<win::DWORD>(baseCode);
  m_pErrorTexts = texts;
  return 1;
}

const char* CXErrorManager::GetLastErrorString() const {
  // The code must lie within the table's range: 0x60005630 over base 0x6000562C gives index 4, the
  // fifth text.
  return m_pErrorTexts[m_LastCode - m_BaseCode];
}

unsigned long CXErrorManager::GetErrorText(char* buffer, int length) const {
  if (buffer != nullptr && length >= 1) {
    std::strncpy(buffer, GetLastErrorString(), static_cast<std::size_t>(length - 1));
    buffer[length - 1] = '\0';
  }
  return m_LastCode;
}

void CXErrorManager::SetDebugLog(int, int, char*, char*, unsigned long, long, unsigned long) {}

int CXErrorManager::SetDebugLevel(int, int) {
  return 1;
}
