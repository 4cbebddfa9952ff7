#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present). Extra arguments go to cmake.
# QVL_BUILD_TARGETS (space-separated target names) builds only those, e.g. "programs" for the
# game and its tools without the test programs; unset, everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== configuring (build/)"
cmake -S . -B build -G Ninja "$@" > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
rm -f build-configure.log
read -r -a targets <<< "${QVL_BUILD_TARGETS:-}"
if [ ${#targets[@]} -gt 0 ]; then
  echo "== building ${targets[*]}"
  cmake --build build --target "${targets[@]}"
else
  echo "== building"
  cmake --build build
fi
