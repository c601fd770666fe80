#!/usr/bin/env bash
# Installs what is missing, builds Release and runs the whole test suite (Qt tests offscreen).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh
cmake --preset release
cmake --build --preset release
export QT_QPA_PLATFORM=offscreen
ctest --preset release -j "$(nproc)"
