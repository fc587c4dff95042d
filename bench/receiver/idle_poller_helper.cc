// The baseline of the idle benchmark: the cheapest program that looks at something once a second
// of the platform clock, for as many platform seconds as its argument says.
#include <cstdlib>

#include "platform/clock.h"

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  for (long i = 0; i < seconds; ++i) win::Sleep(1000);
  return 0;
}
