// WC200\mcstup32.exe and WC200\mcstup16.exe: the NABTS transport's signal-source setup.
#include "sim/setup/signal_source_setup.h"

int main(int argc, char** argv) {
  return lvsim::RunSignalSourceSetup(lvsim::kNabtsSetup, argc, argv);
}
