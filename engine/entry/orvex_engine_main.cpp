// The engine library's only export, called by the launcher with its own argument vector.
#include "engine/entry/engine_entry.h"

extern "C" __attribute__((visibility("default"))) int orvex_engine_main(int argc, char** argv) {
  return inversion::EngineMain(argc, argv);
}
