#include "platform/ui/ui_core.h"

namespace platform::ui {
std::unique_ptr<Backend> MakeQtBackend(std::string* error) {
  *error = "the Qt backend is not built yet";
  return nullptr;
}
}  // namespace platform::ui
