#!/usr/bin/env bash
# Formats C++ files in the house style of .clang-format.
# Usage: scripts/format.sh --apply [FILE...]   formats the files in place (none named: the tree)
#        scripts/format.sh --check [FILE...]   lists the files that are not formatted, fails if any
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/style-files.sh
mode=${1:-}
[ "$mode" = --apply ] || [ "$mode" = --check ] || { sed -n '2,4p' "$0" >&2; exit 2; }
shift
command -v clang-format > /dev/null || { echo "format: clang-format is missing (scripts/install-deps.sh)" >&2; exit 1; }
if [ $# -gt 0 ]; then
    # Only the house style's C++ files: a shell script or a fixture named among them is left as
    # it is (clang-format would rewrite a script as if it were C++).
    files=()
    for f in "$@"; do
        if isStyledFile "$f"; then files+=("$f"); else echo "format: $f is no C++ file of the house style; left as it is" >&2; fi
    done
else
    mapfile -t files < <(allStyledFiles)
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ "$mode" = --apply ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
    echo "format: formatted ${#files[@]} files"
    exit 0
fi
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
    'clang-format --dry-run -Werror "$1" > /dev/null 2>&1 || echo "$1"' sh | LC_ALL=C sort)
if [ -n "$unformatted" ]; then
    echo "format: $(wc -l <<<"$unformatted") of ${#files[@]} files are not formatted (scripts/format.sh --apply FILE formats one):"
    sed 's/^/  /' <<<"$unformatted"
    exit 1
fi
echo "format: all ${#files[@]} files formatted"
