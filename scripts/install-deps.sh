#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# This list is the only place packages are named; run.sh and test.sh call this script.
# Non-interactive, as root; packages already present are skipped. When another process holds
# apt's locks (an unattended upgrade, a second checkout installing at the same time) it waits for
# them, saying so, up to QVL_APT_LOCK_WAIT seconds (300) before it gives up.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # the linker: mold links the test programs in a fraction of the time of ld (lld when absent)
  mold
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
  # the test videos' generator, and the idle terminal that ./test.sh runs ctest on
  python3
  # client end-to-end tests: key presses and clicks on the test's own X display
  xdotool
  # the link hand-off check between real copies: its own network namespace with loopback up
  iproute2
  # fuzzing and benchmark yardstick
  clang libclang-rt-14-dev libboost-dev
  # the house style: scripts/check-style.sh and scripts/format.sh
  clang-format clang-tidy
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
lock_wait=${QVL_APT_LOCK_WAIT:-300}
lock_poll=${QVL_APT_LOCK_POLL:-5}

# apt-get install waits for the package lock itself (DPkg::Lock::Timeout); apt-get update fails
# at once while another process holds the lists lock, so it is tried again until the wait is up.
update_lists() {
  local started=$SECONDS output status
  while true; do
    status=0
    output=$(apt-get update -q -o DPkg::Lock::Timeout="$lock_wait" 2>&1) || status=$?
    if [ -n "$output" ]; then printf '%s\n' "$output"; fi
    if [ "$status" -eq 0 ]; then
      return 0
    fi
    if ! grep -q -e 'Could not get lock' -e 'Unable to lock' <<<"$output"; then
      return "$status"
    fi
    if [ $((SECONDS - started)) -ge "$lock_wait" ]; then
      echo "install-deps: apt's package lists are still locked by another process after ${lock_wait} s; giving up" >&2
      return "$status"
    fi
    echo "install-deps: another process holds apt's package lists lock; waiting ($((SECONDS - started)) of ${lock_wait} s)"
    sleep "$lock_poll"
  done
}

update_lists
echo "install-deps: waiting up to ${lock_wait} s for apt's package lock if another process holds it"
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}"
