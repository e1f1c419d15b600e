#!/usr/bin/env bash
# Installs the Debian packages Corvane needs, when any is missing: those that
# building and running the window need, and with --tests also those that only
# the tests use (GoogleTest, Xvfb and scripted input for the window test,
# clang for the fuzz targets).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libzstd-dev libxxhash-dev libflatbuffers-dev libboost-json1.81-dev libssl-dev libfmt-dev
  libimgui-dev libglfw3-dev libfreetype-dev libgl-dev libgtk-3-dev fonts-wqy-microhei
  libgl1-mesa-dri
)
test_packages=(
  libgtest-dev
  xvfb xdotool imagemagick x11-utils dbus-daemon
  clang-14 libclang-rt-14-dev
)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
