#!/usr/bin/env bash
# Builds corvane.exe for 64-bit Windows on this Debian machine: installs what is
# missing, fetches and cross-builds the third-party libraries (kept in
# build/windows-deps, built once), then builds build/windows/corvane.exe, one
# static executable with the font inside. Further arguments go to CMake's
# configuration (test.sh passes -DCORVANE_TESTS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
scripts/fetch-windows-sources.sh build/windows-deps
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCORVANE_WINDOWS_DEPS="$PWD/build/windows-deps/prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_TESTS=OFF "$@" >/dev/null
cmake --build build/windows -j "$jobs"
file build/windows/corvane.exe
