#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# tests of the parallel paths under ThreadSanitizer, the window tests on the
# release build, each fuzz target for a short while, and then the Windows
# build: cross-built, its unit tests under Wine (plainly and under Wine's heap
# checking), a few heap-checked pre-checks and transfers compared with the
# Linux build's, and its window under Wine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests --windows
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WINDOW=OFF \
  -DCORVANE_TESTS=ON >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE window

# The tests of the parallel paths (label "parallel") once more under
# ThreadSanitizer; only their executables are built.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_WINDOW=OFF \
  -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target parallel_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L parallel \
  --no-tests=error

# The same build folder as run.sh, which leaves the tests out: switch them on.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WINDOW=ON \
  -DCORVANE_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -L window --no-tests=error

scripts/run-fuzz.sh "${FUZZ_SECONDS:-20}"

scripts/build-windows.sh -DCORVANE_TESTS=ON
scripts/test-windows.sh
