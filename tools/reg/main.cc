// lumivox-reg: the registry from a terminal, in reg.exe's manner (see reg_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/standard_options.h"
#include "tools/reg/reg_tool.h"

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "lumivox-reg", lvreg::Usage())) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  return lvreg::RunRegTool(args, std::cin, std::cout, std::cerr);
}
