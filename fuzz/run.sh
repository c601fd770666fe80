#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer with ASan and UBSan) and runs every
# fuzz target for FUZZ_SECONDS seconds (30 by default) from its seeds. A
# crash, leak or sanitizer report fails the run; the input that caused it is
# kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_fuzzer <target> [<seed writer>]
run_fuzzer() {
  local corpus="$work/$1"
  mkdir -p "$corpus"
  [ -z "${2:-}" ] || "$bin/$2" "$corpus"
  echo "fuzz: $1 for ${seconds} s"
  "$bin/$1" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$1-" "$corpus"
}

run_fuzzer wqb_file_fuzzer wqb_file_seeds
