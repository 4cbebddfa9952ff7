#!/usr/bin/env bash
# Runs scripts/check-style.sh in a small git repository with the project's .clang-format and
# .clang-tidy: a formatted, tidy change passes; an unformatted file is listed but passes until the
# format is enforced, then fails, also when the change did not touch it (the format is checked on
# the whole tree); a clang-tidy finding fails naming its check, whether the file's flags are its
# own or its unity batch's; only the change's files are tidied (the last commit's, or everything
# since the merge base with an upstream that differs); past the cap the files left untidied are
# named.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$here/../..
freshTree() {
    mkdir -p "$1/scripts" "$1/src/core" "$1/build"
    cp "$repo/.clang-format" "$repo/.clang-tidy" "$1/"
    cp "$repo/scripts/check-style.sh" "$repo/scripts/style-files.sh" "$repo/scripts/format.sh" "$1/scripts/"
    cat > "$1/src/core/Name.cpp" <<'END'
#include <string>
#include <utility>

std::string keep(std::string name) {
    std::string kept = std::move(name);
    return kept;
}
END
    cat > "$1/src/core/Batch.cpp" <<'END'
#ifndef QVL_BATCH_FLAG
#error "compiled without its batch's flags"
#endif
int batched() { return 1; }
END
    # The game's unity batches: Batch.cpp is compiled only through unity_1.cxx, with a flag.
    mkdir -p "$1/build/Unity"
    printf '#include "%s/src/core/Batch.cpp"\n' "$1" > "$1/build/Unity/unity_1.cxx"
    cat > "$1/build/compile_commands.json" <<END
[
{"directory": "$1/build", "file": "$1/src/core/Name.cpp",
 "command": "/usr/bin/c++ -std=c++20 -Wall -o Name.o -c $1/src/core/Name.cpp"},
{"directory": "$1/build", "file": "$1/build/Unity/unity_1.cxx",
 "command": "/usr/bin/c++ -std=c++20 -DQVL_BATCH_FLAG -Wstringop-overread -o u.o -c $1/build/Unity/unity_1.cxx"}
]
END
    (cd "$1" && git init -q && git config user.email t@t && git config user.name t &&
        git add -A && git commit -qm first && git branch -q start)
}
commitAll() { git add -A && git commit -qm change; }
useAfterMove=$'std::string twice(std::string a) {\n    std::string b = std::move(a);\n    return a + b;\n}'

# A case's setup runs in a subshell: settings for the check go into the tree's .check-env.
setting() { echo "$1" >> .check-env; }
runCheck() { (cd "$1" && touch .check-env && env QVL_TIDY_JOBS=2 $(cat .check-env) scripts/check-style.sh); }
source "$here/../scripts/check-cases.sh"

case_ "a formatted, tidy change passes" 0 "clang-tidy on 2 files" ":"
case_ "an unformatted file fails naming it" 1 "  src/core/Name.cpp" \
    'echo "int  spaced ( ) { return 2; }" >> src/core/Name.cpp && commitAll'
case_ "an unformatted file the last commit did not touch fails naming it" 1 "  src/core/Name.cpp" \
    'echo "int  spaced ( ) { return 2; }" >> src/core/Name.cpp && commitAll &&
     echo "int more() { return 3; }" >> src/core/Batch.cpp && commitAll'
case_ "with the format not enforced an unformatted file is listed and passes" 0 \
    "1 files not formatted (not enforced" \
    'echo "int  spaced ( ) { return 2; }" >> src/core/Name.cpp && commitAll && setting QVL_FORMAT_ENFORCED=0'
case_ "a clang-tidy finding fails naming its check" 1 "[bugprone-use-after-move" \
    'echo "$useAfterMove" >> src/core/Name.cpp && commitAll'
case_ "a file of a unity batch is tidied with the batch's flags" 1 "[readability-duplicate-include" \
    'sed -i "4i #include <string>\n#include <string>" src/core/Batch.cpp && commitAll'
case_ "a finding in a file the last commit did not touch is not looked at" 0 "1 C++ files in the files of the last commit" \
    'echo "$useAfterMove" >> src/core/Name.cpp && commitAll && echo "int more() { return 3; }" >> src/core/Batch.cpp && commitAll'
case_ "with an upstream that differs, every file since the merge base is checked" 1 "[bugprone-use-after-move" \
    'git checkout -q -b work --track start && echo "$useAfterMove" >> src/core/Name.cpp && commitAll &&
     echo "int more() { return 3; }" >> src/core/Batch.cpp && commitAll'
case_ "past the cap the files left untidied are named" 0 "1 more changed .cpp files not tidied" \
    'setting QVL_TIDY_MAX_FILES=1'

finishCases
