/*
 * Passes each failure to the function registered last, or to standard error while none is
 * registered, so the code that starts children depends on no test framework.
 */
#include <cstdio>

#include "tests/support/child_process.h"
#include "tests/support/child_process_internal.h"

namespace lvtest {
namespace {

void (*g_report)(const std::string&) = nullptr;

}  // namespace

void ReportChildFailuresThrough(void (*report)(const std::string& failure)) {
  g_report = report;
}

namespace child_process_internal {

void Report(const std::string& failure) {
  if (g_report != nullptr) {
    g_report(failure);
  } else {
    std::fprintf(stderr, "child_process: %s\n", failure.c_str());
  }
}

}  // namespace child_process_internal
}  // namespace lvtest
