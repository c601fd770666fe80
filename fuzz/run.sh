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

# run_fuzzer_on_files <target> <dictionary or -> <seed files...>
run_fuzzer_on_files() {
  local target=$1 dict=$2
  shift 2
  local corpus="$work/$target"
  mkdir -p "$corpus"
  cp "$@" "$corpus/"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$target-")
  [ "$dict" = - ] || args+=(-dict="$dict")
  echo "fuzz: $target for ${seconds} s"
  "$bin/$target" "${args[@]}" "$corpus"
}

run_fuzzer wqb_file_fuzzer wqb_file_seeds
run_fuzzer_on_files wqs_parser_fuzzer - Systems_wqs/*.wqs fuzz/seeds/wqs/*
run_fuzzer_on_files settings_json_fuzzer fuzz/json.dict engine/input/settings/*.json fuzz/seeds/json/*
run_fuzzer_on_files job_json_fuzzer fuzz/json.dict fuzz/seeds/job/*.json fuzz/seeds/json/*
run_fuzzer_on_files ipc_request_fuzzer fuzz/json.dict fuzz/seeds/ipc/*
