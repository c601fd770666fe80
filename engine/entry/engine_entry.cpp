#include "engine/entry/engine_entry.h"

#include <cstdio>

namespace inversion {

int EngineMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("Orvex TEM inversion program by Halvorn - Version: 3.0.2 (" ORVEX_ISA_NAME ")\n", stdout);
  return 0;
}

}  // namespace inversion
