// The helper process of the kernel-object tests: runs object-script commands from standard input and
// answers each on standard output, until "exit" or the end of its input.
#include <iostream>
#include <string>

#include "tests/platform/kernel/object_script.h"

int main() {
  lvtest::ObjectScript script;
  std::string line;
  std::string reply;
  while (std::getline(std::cin, line)) {
    if (!script.Run(line, &reply)) break;
    std::cout << reply << std::endl;
  }
  return 0;
}
