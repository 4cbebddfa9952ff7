#!/usr/bin/env bash
# scripts/slowest-tests.sh on a ctest log as long as a whole suite's: it prints exactly the
# slowest, slowest first, and succeeds (a reader that stops early breaks the pipe, which fails
# the script under pipefail once the sorted list outgrows the pipe's buffer).
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/slowest-tests.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/LastTest.log
for i in $(seq 1 20000); do
  printf '%d/20000 Test: Suite.TestNumber%05dWithALongEnoughNameToFillThePipe\nTest time =   %d.%02d sec\n' \
    "$i" "$i" $((i / 100)) $((i % 100))
done >"$log"
output=$("$script" 3 "$log")
status=$?
if [ $status -ne 0 ]; then
  echo "slowest-tests.sh failed with status $status on a long log" >&2
  exit 1
fi
expected="   200.00 s  Suite.TestNumber20000WithALongEnoughNameToFillThePipe"
if [ "$(printf '%s\n' "$output" | wc -l)" -ne 3 ] || [ "$(printf '%s\n' "$output" | head -n 1)" != "$expected" ]; then
  printf 'unexpected list:\n%s\n' "$output" >&2
  exit 1
fi
echo "slowest-tests: ok"
