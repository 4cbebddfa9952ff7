#!/usr/bin/env bash
# Installs what is missing, checks that the folders include only down their layers, that no
# request or packet id is typed outside its table (in the sources, tests, benchmarks, fuzzers
# or tools) and that the C++ files keep the house style (every file .clang-format, the changed
# ones .clang-tidy), builds with warnings as errors, and runs every test: unit and net directly,
# gl and e2e under xvfb-run with Mesa's software OpenGL.
# Benchmarks (label bench) are compiled, so that none rots unseen, but not run here.
set -euo pipefail
cd "$(dirname "$0")"
echo "== checking Debian packages"
scripts/install-deps.sh
echo "== checking that includes run down the layers"
scripts/check-layers.sh
echo "== checking that request and packet ids are named from their one table"
# The sources, and the tests, benchmarks, fuzzers and tools (the test player) that build
# messages byte by byte.
scripts/check-protocol-ids.sh src tests bench fuzz tools
echo "== checking the format of the tree, and the changed C++ files against .clang-tidy"
scripts/check-style.sh
# Warnings are errors here (QVL_WERROR): a change that warns fails CI instead of adding one more
# line to every later build's output. The benchmarks are built beside the tests (QVL_BENCH), in
# the same build/, so they share its libraries.
scripts/build.sh -DQVL_WERROR=ON -DQVL_BENCH=ON
# Each label must hold tests: a label whose tests a build change lost would pass with none run.
for label in unit net gl e2e; do
    count=$(ctest --test-dir build -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
    [ "${count:-0}" -gt 0 ] || { echo "test: no test carries the label $label" >&2; exit 1; }
done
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
"$idle_terminal" ctest --test-dir build -L 'unit|net' -j "$wait_jobs" --output-on-failure --no-tests=error
echo "== slowest unit and net tests"
scripts/slowest-tests.sh || true
echo "== gl and e2e tests (xvfb-run)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$idle_terminal" ctest --test-dir build -L 'gl|e2e' -j "$draw_jobs" --output-on-failure --no-tests=error
echo "== slowest gl and e2e tests"
scripts/slowest-tests.sh || true
echo "== all tests passed"
