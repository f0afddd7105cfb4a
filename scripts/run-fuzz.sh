#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails when
# any of them finds a crash, a leak, a time-out or runaway memory.
#
#   scripts/run-fuzz.sh [build folder]
#
# The build folder defaults to build-fuzz/ (the fuzz preset); the targets are
# the ones its fuzz/targets.txt lists. Settings from the environment:
#   FUZZ_SECONDS   run time of each target (default 60)
#   FUZZ_TIMEOUT   most seconds one input may take (default 20)
#   FUZZ_RSS_MB    memory limit of a target, in MB (default 2560)
#   FUZZ_TARGETS   the targets to run, separated by blanks (default: all)
#   FUZZ_KNOWN=1   instead of fuzzing, replay the inputs of open findings
#                  kept in fuzz/known/<target>/ and tell which still fail
# Each target starts from its seeds in fuzz/corpus/<target>/ and from the
# inputs earlier runs of this build folder found (fuzz-corpus/<target>/,
# where new inputs go; the seeds in the tree are never written). A failing
# input is saved in fuzz-artifacts/<target>/, the output in
# fuzz-logs/<target>.log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
per_input=${FUZZ_TIMEOUT:-20}
rss_mb=${FUZZ_RSS_MB:-2560}

list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "no fuzz build in $build; build it with: make fuzz" >&2
  exit 1
fi
read -r -a targets <<< "${FUZZ_TARGETS:-$(tr '\n' ' ' < "$list")}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "${FUZZ_KNOWN:-0}" = 1 ]; then
  for target in "${targets[@]}"; do
    [ -d "$root/fuzz/known/$target" ] || continue
    for input in "$root/fuzz/known/$target"/*; do
      [ -f "$input" ] || continue
      if "$build/fuzz/$target/fuzz_$target" "$input" > /dev/null 2>&1; then
        echo "known $target/$(basename "$input"): passes now; move it to fuzz/corpus/$target/regress-$(basename "$input")"
      else
        echo "known $target/$(basename "$input"): still fails"
      fi
    done
  done
  exit 0
fi

failed=()
for target in "${targets[@]}"; do
  program="$build/fuzz/$target/fuzz_$target"
  seeds="$root/fuzz/corpus/$target"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "fuzz $target: no program or no seed folder" >&2
    failed+=("$target")
    continue
  fi
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  # libFuzzer stops by itself after max_total_time; the outer bound only
  # catches a program that no longer answers at all.
  status=0
  (cd "$artifacts" && timeout --kill-after=30 $((seconds + 2 * per_input + 120)) \
    "$program" -max_total_time="$seconds" -timeout="$per_input" -rss_limit_mb="$rss_mb" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$seeds") > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, ${added:-0} new, no findings"
  else
    echo "fuzz $target: FAILED (exit $status) after ${runs:-?} inputs; log $log, inputs in $artifacts" >&2
    grep -E -m 5 'ERROR|SUMMARY|fuzz check failed|runtime error|timeout|out-of-memory' "$log" >&2 || tail -n 20 "$log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
