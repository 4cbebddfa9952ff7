#!/usr/bin/env bash
# ./run.sh            installs what is missing, builds, starts the game client in game/
# ./run.sh dedicated  the same, but runs the dedicated server in game/
# Further arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
echo "== checking Debian packages"
scripts/install-deps.sh
scripts/build.sh
echo "== starting quorvale $* in game/"
exec ./build/quorvale "$@" folder game
