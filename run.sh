#!/usr/bin/env bash
# Installs what is missing, builds Release and starts Quarvel from its program folder.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh
cmake --preset release
cmake --build --preset release
cd build/release/Quarvel
exec ./Quarvel "$@"
