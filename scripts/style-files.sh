# The C++ files the house style covers (sourced by format.sh and check-style.sh): sources, headers
# and tests under src/, tests/, bench/, fuzz/ and tools/, but not the fixture trees of the
# source-tree checks' tests, whose line numbers those tests name.
# isStyledFile PATH: true for such a path (relative to the repository).
isStyledFile() {
    case $1 in
        */fixture/*) return 1 ;;
        src/*.cpp | src/*.h | tests/*.cpp | tests/*.h | bench/*.cpp | bench/*.h | fuzz/*.cpp | fuzz/*.h | tools/*.cpp | tools/*.h) return 0 ;;
    esac
    return 1
}

# allStyledFiles: every such file in the work tree, one a line.
allStyledFiles() {
    local f
    git ls-files -- src tests bench fuzz tools | while IFS= read -r f; do
        if isStyledFile "$f" && [ -f "$f" ]; then printf '%s\n' "$f"; fi
    done
}
