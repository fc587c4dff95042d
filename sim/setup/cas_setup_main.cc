// ICASTDCD\setupcas.exe: the second transport's signal-source setup.
#include "sim/setup/signal_source_setup.h"

int main(int argc, char** argv) {
  return lvsim::RunSignalSourceSetup(lvsim::kCasSetup, argc, argv);
}
