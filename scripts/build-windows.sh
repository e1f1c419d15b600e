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
# -O2 as in the Linux build: GCC 12 at -O3 warns falsely about overlapping
# copies inside std::string (-Wrestrict).
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCORVANE_WINDOWS_DEPS="$PWD/build/windows-deps/prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCORVANE_TESTS=OFF "$@" >/dev/null
cmake --build build/windows -j "$jobs"
file build/windows/corvane.exe
