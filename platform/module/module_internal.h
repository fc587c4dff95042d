// What the module table's backends share (module_common.cc). Internal to platform/module.
#pragma once

namespace platform {

enum class ModuleCall { kLoadLibrary, kGetProcAddress };

// Takes one of the failures that InjectModuleFailures asked for `call`, if any is left.
bool TakeInjectedFailure(ModuleCall call);

}  // namespace platform
