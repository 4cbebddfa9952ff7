#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# This list is the only place packages are named; run.sh and test.sh call this script.
# Non-interactive, as root; packages already present are skipped.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # window, GL, UI
  libsdl2-dev libglew-dev libgl-dev libimgui-dev
  # simulation, network, scripting
  libbullet-dev libenet-dev liblua5.4-dev
  # online services, hashing, compression
  libcurl4-openssl-dev ca-certificates libssl-dev zlib1g-dev
  # content
  libassimp-dev libstb-dev libglm-dev
  # sound and video
  libopenal-dev libopus-dev libmpg123-dev libvpx-dev
  # test videos: vpxenc encodes the clips the video tests read
  vpx-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libgl1-mesa-dri zip unzip
  # client end-to-end tests: key presses and clicks on the test's own X display
  xdotool
  # fuzzing and benchmark yardstick
  clang libclang-rt-14-dev libboost-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages and not root; install them with apt-get" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
