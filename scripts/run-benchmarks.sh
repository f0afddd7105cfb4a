#!/usr/bin/env bash
# Runs every benchmark program of a build; each prints its own ratios
# against the baseline it measures in the same run.
#
#   scripts/run-benchmarks.sh [build folder] [benchmark flags...]
#
# The build folder defaults to build/ at the top of the checkout; CMake puts
# the programs in its bench/ folder as bench_<name> (target "benchmarks").
# Flags given replace the default --benchmark_min_time=0.2 and go to every
# program, e.g. --benchmark_filter=Layer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
flags=("$@")
if [ ${#flags[@]} -eq 0 ]; then
  flags=(--benchmark_min_time=0.2)
fi

shopt -s nullglob
programs=()
for program in "$build"/bench/bench_*; do
  if [ -f "$program" ] && [ -x "$program" ]; then
    programs+=("$program")
  fi
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bench; build them with:" >&2
  echo "  cmake -S $root -B $build -G Ninja -DXRSM_BUILD_BENCH=ON && ninja -C $build benchmarks" >&2
  exit 1
fi

failed=()
for program in "${programs[@]}"; do
  echo "== $(basename "$program")"
  "$program" "${flags[@]}" || failed+=("$(basename "$program")")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
