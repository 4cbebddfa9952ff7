#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers into build-asan/ and runs
# every test label under them: unit and net directly, gl and e2e under xvfb-run with Mesa's
# software OpenGL. Any sanitizer report fails the run, also one from a child process (the game,
# the bot, the inspector) whose exit status a test does not look at: every report is written to a
# file of its own, and a run that leaves one behind fails and prints it. Not part of test.sh: the
# sanitized build and run take several times longer than the normal ones.
#   scripts/sanitize.sh [ctest arguments...]   e.g. scripts/sanitize.sh -R Brick
# QVL_SANITIZE_JOBS sets the parallel build and test jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-asan
jobs=${QVL_SANITIZE_JOBS:-2}

echo "== checking Debian packages"
scripts/install-deps.sh
echo "== configuring (build-asan/)"
cmake -S . -B "$build" -G Ninja -DQVL_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  > "$build-configure.log" 2>&1 || { cat "$build-configure.log"; exit 1; }
rm -f "$build-configure.log"
echo "== building"
cmake --build "$build" -j "$jobs"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# The build already makes undefined behaviour fatal (-fno-sanitize-recover=undefined); the options
# say it again so that a report can never be only a warning, and name the program in the file.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report:log_exe_name=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/report:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1
export LP_NUM_THREADS=2

status=0
echo "== unit and net tests (sanitized)"
# On a terminal that nobody types on, as ./test.sh runs them.
"$root/scripts/on-idle-terminal.py" ctest --test-dir "$build" -L 'unit|net' -j "$jobs" --output-on-failure --no-tests=ignore "$@" || status=1
echo "== gl and e2e tests (sanitized, xvfb-run)"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$root/scripts/on-idle-terminal.py" ctest --test-dir "$build" -L 'gl|e2e' -j "$jobs" --output-on-failure --no-tests=ignore "$@" || status=1

if compgen -G "$reports/report*" > /dev/null; then
  echo "== sanitizer reports"
  for file in "$reports"/report*; do
    echo "--- $file"
    cat "$file"
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "== the sanitized suite FAILED"
  exit 1
fi
echo "== the whole suite passed under the sanitizers"
