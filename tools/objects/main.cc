#include <iostream>
#include <string>
#include <vector>

#include "platform/standard_options.h"
#include "tools/objects/objects_tool.h"

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "lumivox-objects", lvtools::kObjectsToolUsage))
    return 0;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return lvtools::RunObjectsTool(arguments, std::cout, std::cerr);
}
