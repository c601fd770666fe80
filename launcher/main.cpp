// OrvexInversion: picks the engine build for this processor, loads it from the launcher's own folder and runs the
// engine's entry with the launcher's own command line. The engine's result is the exit code.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/engine_choice.h"

namespace {

constexpr const char* kEntryName = "orvex_engine_main";
using EngineEntry = int (*)(int, char**);

}  // namespace

int main(int argc, char** argv) {
  // First of all, so the engine (on this thread) runs with denormals flushed.
  launcher::EnableFlushToZeroAndDenormalsAreZero();

  const std::filesystem::path folder = launcher::OwnExecutablePath().parent_path();
  if (folder.empty()) {
    std::fputs("Cannot determine the folder of the inversion launcher\n", stderr);
    return 1;
  }

  const launcher::EngineChoice choice = launcher::ChooseEngineBuild(std::getenv("ORVEX_ISA"), launcher::HostCpuProbe());
  if (!choice.warning.empty()) std::fprintf(stderr, "%s\n", choice.warning.c_str());

  // Read by the run-time libraries when the engine loads; values set in the environment stay. Idle OpenMP threads
  // sleep rather than spin: a job of one position opens many short parallel regions, and threads spinning between
  // them would take the cores from the working ones on a busy machine. The engine's sparse solves run BLAS on one
  // thread, so OpenBLAS starts no thread pool (whose threads would spin through the first tenth of a second).
  setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
  setenv("OPENBLAS_NUM_THREADS", "1", 0);

  // Only this absolute path is tried: no search path, no loader cache, no fallback to the other build.
  const std::string library = (folder / launcher::EngineLibraryName(choice.build)).string();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    std::fprintf(stderr, "Failed to load inversion engine '%s' (%s)\n", library.c_str(), reason ? reason : "");
    return 1;
  }
  auto entry = reinterpret_cast<EngineEntry>(dlsym(handle, kEntryName));
  if (!entry) {
    std::fprintf(stderr, "Inversion engine '%s' does not export %s\n", library.c_str(), kEntryName);
    return 1;
  }
  // The library stays loaded until the process ends.
  return entry(argc, argv);
}
