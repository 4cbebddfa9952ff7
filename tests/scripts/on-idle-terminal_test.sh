#!/usr/bin/env bash
# scripts/on-idle-terminal.py, which ./test.sh runs ctest under: whatever its own standard input is
# (a terminal, a pipe, /dev/null or none), the command's is a terminal on which a read waits and
# never sees an end of input; the output passes unchanged and the exit status is the command's.
set -uo pipefail
wrapper="$(cd "$(dirname "$0")/../.." && pwd)/scripts/on-idle-terminal.py"
failures=0
fail() { echo "on-idle-terminal: $*" >&2; failures=$((failures + 1)); }

# A read that gets nothing within the time ends with a status above 128; at an end of input it
# ends with 1 at once.
probe='test -t 0 || { echo "not a terminal"; exit 10; }; read -r -t 0.3 line; echo "read $?"'
for input in null closed pipe; do
  case $input in
    null) output=$("$wrapper" bash -c "$probe" </dev/null) ;;
    closed) output=$("$wrapper" bash -c "$probe" <&-) ;;
    pipe) output=$(echo "typed" | "$wrapper" bash -c "$probe") ;;
  esac
  [ "$output" = "read 142" ] || fail "stdin $input: the command saw '$output', not a terminal that waits"
done

output=$("$wrapper" printf 'a\nb\n' </dev/null | od -An -c | tr -s ' ')
[ "$output" = " a \n b \n" ] || fail "the output came out changed: '$output'"

"$wrapper" bash -c 'exit 3' </dev/null
status=$?
[ $status -eq 3 ] || fail "exit 3 came back as $status"
"$wrapper" bash -c 'kill -TERM $$' </dev/null
status=$?
[ $status -eq 143 ] || fail "a command ended by SIGTERM came back as $status, not 143"

[ $failures -eq 0 ] && echo "on-idle-terminal: ok"
exit $((failures > 0))
