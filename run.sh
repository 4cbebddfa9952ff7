#!/usr/bin/env bash
# ./run.sh            installs what is missing, builds, starts the game client in game/
# ./run.sh dedicated  the same, but runs the dedicated server in game/
# Further arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
echo "== checking Debian packages"
scripts/install-deps.sh
# Only what runs: the game and its tools; ./test.sh builds the test programs into the same
# build/ and ccache with the same options (warnings as errors), so nothing built here is built
# twice.
QVL_BUILD_TARGETS=programs scripts/build.sh -DQVL_WERROR=ON
echo "== starting quorvale $* in game/"
exec ./build/quorvale "$@" folder game
