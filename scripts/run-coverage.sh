#!/usr/bin/env bash
# Runs the unit, host and end-to-end tests of a coverage build and writes
# the line, function, region and branch coverage of the project's own
# sources as HTML and as a summary.
#
#   scripts/run-coverage.sh [build folder] [report folder]
#
# The build folder defaults to build-coverage/ (the coverage preset), the
# report folder to build/coverage/ (index.html, summary.txt, summary.json).
# Every instrumented program writes its counts into the build folder's
# profiles/: the tests' own processes into profiles/tests/, the Squid that
# each end-to-end test starts (with the instrumented adapter and module
# loaded) into profiles/e2e/, which belongs to the user Squid runs as.
# Earlier counts are removed first. A failing test is named in the summary
# and does not stop the report: the coverage is what the tests reached.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-coverage}" && pwd)
report=${2:-$root/build/coverage}
llvm_profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
llvm_cov=$(command -v llvm-cov-14 || command -v llvm-cov)

profiles="$build/profiles"
rm -rf "$profiles" "$report"
mkdir -p "$profiles/tests" "$profiles/e2e" "$report"

# %4m: each instrumented program or library merges its counts into one of
# four files of its own as it exits, however many processes run it.
status=0
LLVM_PROFILE_FILE="$profiles/tests/%4m.profraw" XRSM_E2E_PROFILE_DIR="$profiles/e2e" \
  ctest --test-dir "$build" -j "${JOBS:-8}" --output-on-failure > "$report/tests.log" 2>&1 || status=$?
failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Failed)$/\1/p; s/^[[:space:]]*[0-9]* - \(.*\) (Timeout)$/\1 (time-out)/p' \
  "$report/tests.log")

shopt -s nullglob
raw=("$profiles"/tests/*.profraw "$profiles"/e2e/*.profraw)
if [ ${#raw[@]} -eq 0 ]; then
  echo "coverage: the tests wrote no counts (is $build a coverage build?)" >&2
  exit 1
fi
"$llvm_profdata" merge -sparse -o "$profiles/all.profdata" "${raw[@]}"

# Every instrumented program the tests ran: the test programs, the module
# and the adapter.
objects=()
for file in "$build"/libxrsm.so "$build"/libxrsm_ecap.so "$build"/tests/test_*; do
  [ -f "$file" ] && [ -x "$file" ] && objects+=(-object "$file")
done
# The project's sources only: no tests, fuzz targets, build folders,
# generated code or outside library.
quoted_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
ignore="^$quoted_root/(tests|fuzz|bench|build[^/]*|\.deps)/|^/usr/|\.pb\.(h|cc)\$"

# Functions an object holds unused (inline code another object uses) are
# warned about as mismatched; the warnings go to llvm-cov.log.
"$llvm_cov" show "${objects[@]}" -instr-profile="$profiles/all.profdata" -format=html -output-dir="$report" \
  -show-line-counts-or-regions -show-branches=count -ignore-filename-regex="$ignore" -project-title="xrsm" > /dev/null 2> "$report/llvm-cov.log"
"$llvm_cov" report "${objects[@]}" -instr-profile="$profiles/all.profdata" -ignore-filename-regex="$ignore" \
  > "$report/summary.txt" 2>> "$report/llvm-cov.log"
"$llvm_cov" export "${objects[@]}" -instr-profile="$profiles/all.profdata" -ignore-filename-regex="$ignore" \
  -summary-only > "$report/summary.json" 2>> "$report/llvm-cov.log"

python3 - "$report/summary.json" "$root" <<'PY' | tee "$report/summary-by-folder.txt"
import collections, json, os, sys
data = json.load(open(sys.argv[1]))["data"][0]
root = sys.argv[2] + "/"
folders = collections.OrderedDict()
kinds = ("lines", "functions", "regions", "branches")
for entry in sorted(data["files"], key=lambda f: f["filename"]):
    name = entry["filename"][len(root):] if entry["filename"].startswith(root) else entry["filename"]
    folder = "/".join(name.split("/")[:2]) if name.startswith(("src/", "adapters/")) else name.split("/")[0]
    sums = folders.setdefault(folder, {k: [0, 0] for k in kinds})
    for kind in kinds:
        sums[kind][0] += entry["summary"][kind]["covered"]
        sums[kind][1] += entry["summary"][kind]["count"]
def cell(pair):
    return "%6.1f %%" % (100.0 * pair[0] / pair[1]) if pair[1] else "     - "
print("%-20s %10s %10s %10s %10s" % ("folder", *kinds))
for folder, sums in folders.items():
    print("%-20s %10s %10s %10s %10s" % (folder, *(cell(sums[k]) for k in kinds)))
totals = data["totals"]
print("%-20s %10s %10s %10s %10s" % ("total", *(cell([totals[k]["covered"], totals[k]["count"]]) for k in kinds)))
PY

echo "coverage: report in $report/index.html, summary in $report/summary.txt"
if [ "$status" -ne 0 ]; then
  {
    echo
    echo "Tests that failed in this run (their coverage counts as far as they got):"
    echo "$failed" | sed 's/^/  /'
  } | tee -a "$report/summary-by-folder.txt"
fi
