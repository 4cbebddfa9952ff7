#!/bin/sh
# Redraws the client's stored frame picture (tests/data/pictures/frame_low_320x180.png) when the
# look of the frame changed on purpose: runs the picture test, which writes what it draws over the
# kept picture instead of comparing. Look at the new picture before committing it.
# Usage: tools/pictures/redraw_stored_picture.sh [BUILD_FOLDER]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" -j 2 --target qvl_gl_tests
QVL_REDRAW_STORED_PICTURE=1 ALSOFT_DRIVERS=null LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/qvl_gl_tests" --gtest_filter='StoredPicture.*'
echo "Redrawn: $root/tests/data/pictures/frame_low_320x180.png"
