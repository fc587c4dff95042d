// What both backends of child_process.h share.
#pragma once

#include <string>

namespace lvtest::child_process_internal {

// Reports what went wrong with a child through ReportChildFailuresThrough's function, else on the
// standard error.
void Report(const std::string& failure);

}  // namespace lvtest::child_process_internal
