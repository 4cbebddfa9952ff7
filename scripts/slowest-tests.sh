#!/usr/bin/env bash
# Prints the slowest tests of the last ctest run in build/ (default 15), slowest first, from
# ctest's own log: where the suite's time goes, to keep a cold two-core run short.
# Usage: scripts/slowest-tests.sh [count] [ctest log, default build/Testing/Temporary/LastTest.log]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-15}
log=${2:-build/Testing/Temporary/LastTest.log}
[ -f "$log" ] || { echo "slowest-tests: no $log" >&2; exit 0; }
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /^Test time = / && name != "" { printf "%9.2f s  %s\n", $4, name; name = "" }' "$log" |
  sort -rn | awk -v count="$count" 'NR <= count'  # reads to the end: head would break the pipe
