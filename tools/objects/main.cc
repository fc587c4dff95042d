/*
 * Passes the arguments after the program name to RunObjectsTool and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/objects/objects_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return lvtools::RunObjectsTool(arguments, std::cout, std::cerr);
}
