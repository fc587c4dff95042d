// lumivox-reg: the registry from a terminal, in reg.exe's manner (see reg_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/reg/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return lvreg::RunRegTool(args, std::cin, std::cout, std::cerr);
}
