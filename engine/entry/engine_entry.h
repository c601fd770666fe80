#pragma once

namespace inversion {

// The engine's command-line entry: parses the arguments and runs the chosen mode. Returns the exit code.
int EngineMain(int argc, char** argv);

}  // namespace inversion
