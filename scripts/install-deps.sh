#!/usr/bin/env bash
# Installs the Debian packages Corvane builds, tests and runs with, when any is missing.
# With --windows, also what the Windows cross-build and its tests under Wine need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libzstd-dev libxxhash-dev libflatbuffers-dev libboost-json1.81-dev libssl-dev libfmt-dev
  libgtest-dev
  libimgui-dev libglfw3-dev libfreetype-dev libgl-dev libgtk-3-dev fonts-wqy-microhei
  xvfb libgl1-mesa-dri xdotool imagemagick x11-utils dbus-daemon
  clang-14 libclang-rt-14-dev
)
if [ "${1:-}" = --windows ]; then
  # The cross compiler, Wine to run the tests and the window, the sources of
  # GoogleTest, dpkg-source to unpack the fetched source packages, and the
  # header-only libraries' -dev packages (already in the list above).
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev
    xz-utils xclip file)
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
