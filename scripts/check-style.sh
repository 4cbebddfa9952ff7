#!/usr/bin/env bash
# Checks the house style: clang-format (.clang-format) on every C++ file of the tree
# (scripts/format.sh --check, about 30 s), so that no file drifts from it unseen, and clang-tidy
# (.clang-tidy) on every .cpp file a change touches.
# The change: the files that differ from the merge base with the branch's upstream when it has
# one that differs; else the files of the last commit (HEAD^1..HEAD, so that a merge shows the
# files its branch brought). QVL_STYLE_BASE=REF checks the files that differ from REF instead.
# Deleted files and the fixture trees of the checks' tests are left out.
# clang-tidy takes each file's flags from the compile database of build/ (QVL_STYLE_BUILD=DIR),
# configuring it when it has none; in a unity build a file's flags are those of its batch.
# Tidying costs about 8 s a file on one core: QVL_TIDY_JOBS (the cores) files are tidied at once,
# and at most QVL_TIDY_MAX_FILES (8 for each job, so about a minute whatever the cores; 0 for no
# limit) of them, those under src/ first; the others are named as left out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/style-files.sh

# An unformatted file fails the check; QVL_FORMAT_ENFORCED=0 lists them without failing (for a
# branch made before the tree was formatted).
format_enforced=${QVL_FORMAT_ENFORCED:-1}
build=${QVL_STYLE_BUILD:-build}
jobs=${QVL_TIDY_JOBS:-$(nproc)}
max_tidy=${QVL_TIDY_MAX_FILES:-$((jobs * 8))}

for tool in clang-format clang-tidy; do
    command -v "$tool" > /dev/null || { echo "check-style: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# The change: its base and what it is called.
base="" upstream=""
if [ -n "${QVL_STYLE_BASE:-}" ]; then
    base=$QVL_STYLE_BASE
    what="the files that differ from $base"
elif upstream=$(git rev-parse --abbrev-ref --symbolic-full-name '@{upstream}' 2> /dev/null) &&
    base=$(git merge-base HEAD "$upstream" 2> /dev/null) &&
    [ -n "$(git diff --name-only "$base" -- | head -n 1)" ]; then
    what="the files that differ from $upstream"
elif git rev-parse -q --verify HEAD^1 > /dev/null; then
    base=HEAD^1
    what="the files of the last commit"
else
    base=$(git hash-object -t tree /dev/null)
    what="the files of the only commit"
fi
if [ "$base" = HEAD^1 ]; then
    mapfile -t listed < <(git diff --name-only --diff-filter=d HEAD^1 HEAD --)
else
    mapfile -t listed < <(git diff --name-only --diff-filter=d "$base" --)
fi
files=()
for f in "${listed[@]}"; do
    if isStyledFile "$f" && [ -f "$f" ]; then files+=("$f"); fi
done
failed=0

# Formatting, of the whole tree.
if format_report=$(scripts/format.sh --check 2>&1); then
    echo "check-style: ${format_report#format: }, as .clang-format says"
else
    mapfile -t unformatted < <(sed -n 's/^  //p' <<< "$format_report")
    [ ${#unformatted[@]} -gt 0 ] || { echo "$format_report" >&2; exit 1; }
    if [ "$format_enforced" = 1 ]; then
        echo "check-style: ${#unformatted[@]} files are not formatted as .clang-format says (scripts/format.sh --apply FILE... formats them):" >&2
        shown=0
        for f in "${unformatted[@]}"; do
            echo "  $f" >&2
            # What clang-format would change, for the first few files.
            if [ "$shown" -lt 10 ]; then
                clang-format --dry-run "$f" 2>&1 | head -n 6 | sed 's/^/    /' >&2
                shown=$((shown + 1))
            fi
        done
        failed=1
    else
        echo "check-style: ${#unformatted[@]} files not formatted (not enforced: QVL_FORMAT_ENFORCED=0)"
    fi
fi

echo "check-style: ${#files[@]} C++ files in $what"
if [ ${#files[@]} -eq 0 ]; then
    [ "$failed" = 0 ] && echo "check-style: passed"
    exit "$failed"
fi

# clang-tidy on the .cpp files.
sources=()
for f in "${files[@]}"; do
    case $f in *.cpp) sources+=("$f") ;; esac
done
if [ ${#sources[@]} -eq 0 ]; then
    [ "$failed" = 0 ] && echo "check-style: passed"
    exit "$failed"
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-style: configuring $build/ for its compile database"
    cmake -S . -B "$build" -G Ninja > "$build-configure.log" 2>&1 || { cat "$build-configure.log"; exit 1; }
    rm -f "$build-configure.log"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A database of the files to tidy, each with the flags it is compiled with (those of its unity
# batch when it is compiled in one), without the precompiled header: clang cannot read GCC's, and
# the file must compile from its own includes anyway. Files the build does not compile are named
# on standard error and left out.
mapper=$(cat << 'EOF'
import json, os, re, shlex, sys
build, out = sys.argv[1], sys.argv[2]
entries = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if "/Unity/" in path and os.path.exists(path):
        for line in open(path):
            included = re.match(r'\s*#include "(.*)"', line)
            if included:
                entries.setdefault(os.path.normpath(included.group(1)), entry)
    else:
        entries.setdefault(path, entry)
database = []
for name in sys.stdin.read().split("\n"):
    if not name:
        continue
    path = os.path.abspath(name)
    entry = entries.get(path)
    if entry is None:
        print(f"check-style: {name} is not compiled by the build; not tidied", file=sys.stderr)
        continue
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    flags, skip = [], False
    for i, word in enumerate(words):
        if skip:
            skip = False
        elif word in ("-o", "-c"):
            skip = True
        elif word == "-include" and i + 1 < len(words) and words[i + 1].endswith("cmake_pch.hxx"):
            skip = True
        elif word != "-Winvalid-pch":
            flags.append(word)
    database.append({"directory": entry["directory"], "file": path,
                     "arguments": flags + ["-Wno-unknown-warning-option", "-c", path]})
    print(name)
json.dump(database, open(os.path.join(out, "compile_commands.json"), "w"), indent=1)
EOF
)
mapfile -t tidy < <(printf '%s\n' "${sources[@]}" | LC_ALL=C sort |
    awk '/^src\// { print 0, $0; next } { print 1, $0 }' | sort -k1,1n -s | cut -d' ' -f2- |
    python3 -c "$mapper" "$build" "$work")
left=()
if [ "$max_tidy" -gt 0 ] && [ ${#tidy[@]} -gt "$max_tidy" ]; then
    left=("${tidy[@]:$max_tidy}")
    tidy=("${tidy[@]:0:$max_tidy}")
fi
started=$SECONDS
[ ${#tidy[@]} -eq 0 ] || printf '%s\0' "${tidy[@]}" | xargs -0 -n 1 -P "$jobs" sh -c \
    'log="$0/$(printf %s "$1" | tr / _).log"; clang-tidy -p "$0" --quiet "$1" > "$log" 2>&1 || mv "$log" "$log.failed"' "$work" || true
for log in "$work"/*.failed; do
    [ -e "$log" ] || continue
    grep -v -e '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' -e '^Error while processing' \
        -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter' "$log" >&2 || true
    failed=1
done
echo "check-style: clang-tidy on ${#tidy[@]} files in $((SECONDS - started)) s ($jobs at once)"
if [ ${#left[@]} -gt 0 ]; then
    echo "check-style: ${#left[@]} more changed .cpp files not tidied (QVL_TIDY_MAX_FILES=$max_tidy; 0 tidies all):"
    printf '  %s\n' "${left[@]}"
fi
if [ "$failed" = 0 ]; then
    echo "check-style: passed"
else
    echo "check-style: failed" >&2
fi
exit "$failed"
