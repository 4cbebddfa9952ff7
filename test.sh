#!/usr/bin/env bash
# Installs what is missing, checks that the folders include only down their layers, that no
# request or packet id is typed outside its table (in the sources, tests, benchmarks or
# fuzzers) and that the changed C++ files keep the house style (.clang-format, .clang-tidy),
# builds with warnings as errors, and runs every test: unit and net directly, gl and e2e under
# xvfb-run with Mesa's software OpenGL.
# Benchmarks (label bench) are not run here.
set -euo pipefail
cd "$(dirname "$0")"
echo "== checking Debian packages"
scripts/install-deps.sh
echo "== checking that includes run down the layers"
scripts/check-layers.sh
echo "== checking that request and packet ids are named from their one table"
# The sources, and the tests, benchmarks and fuzzers that build messages byte by byte.
scripts/check-protocol-ids.sh src tests bench fuzz
echo "== checking the changed C++ files against .clang-format and .clang-tidy"
scripts/check-style.sh
# Warnings are errors here (QVL_WERROR): a change that warns fails CI instead of adding one more
# line to every later build's output.
scripts/build.sh -DQVL_WERROR=ON
jobs=$(nproc)
# More tests than cores: most unit and net tests wait on loopback traffic and timers rather than
# compute (a run spends about a tenth of the sum of their wall times on a processor), and the gl
# and e2e tests wait on processes starting and on each other's frames part of the time. On two
# cores, 8 and 4 at once passed in 2 and 6 minutes.
wait_jobs=$((jobs + 6))
draw_jobs=$((jobs + 2))
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1
# ctest hands its standard input to every test. Here that is always a terminal that nobody types
# on, wherever the suite runs: a test that reads standard input hangs (and times out) on CI as it
# would in a developer's terminal, instead of passing there on an empty input.
idle_terminal=scripts/on-idle-terminal.py
echo "== unit and net tests"
"$idle_terminal" ctest --test-dir build -L 'unit|net' -j "$wait_jobs" --output-on-failure --no-tests=ignore
echo "== slowest unit and net tests"
scripts/slowest-tests.sh || true
echo "== gl and e2e tests (xvfb-run)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$idle_terminal" ctest --test-dir build -L 'gl|e2e' -j "$draw_jobs" --output-on-failure --no-tests=ignore
echo "== slowest gl and e2e tests"
scripts/slowest-tests.sh || true
echo "== all tests passed"
