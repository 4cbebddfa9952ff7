# The case runner of the source-tree checks' tests (sourced). The test defines freshTree DIR,
# which makes the tree to check in DIR, and runCheck DIR, which checks it; then each
#   case_ NAME EXPECTED-STATUS EXPECTED-TEXT SETUP
# runs SETUP in a fresh tree and the check on it: the status must be EXPECTED-STATUS (0 or 1)
# and the output hold EXPECTED-TEXT. finishCases exits with the number of failed cases.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

case_() {
    local name=$1 expected=$2 text=$3 setup=$4
    rm -rf "$work/tree" && freshTree "$work/tree"
    (cd "$work/tree" && eval "$setup")
    local output status
    output=$(runCheck "$work/tree" 2>&1)
    status=$?
    [ "$status" -gt 1 ] && status=1
    if [ "$status" != "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
        echo "FAILED: $name (status $status, expected $expected; wanted \"$text\")"
        echo "$output" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

finishCases() {
    [ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
}
