#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# unit tests once more under ThreadSanitizer, the window tests on the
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

# Root reads every file, so there the test of a file that cannot be read skips:
# run it once more as an unprivileged user, from a folder of that user's own,
# and require that it ran and passed.
if [ "$(id -u)" = 0 ]; then
  unprivileged=$(mktemp -d)
  cp build/asan/world_tree_test "$unprivileged/"
  chown -R nobody:nogroup "$unprivileged"
  out=$(TMPDIR="$unprivileged" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$unprivileged/world_tree_test" --gtest_filter=WorldTree.CopyOfAFileThatCannotBeReadNamesIt 2>&1) ||
    { echo "$out"; exit 1; }
  rm -rf "$unprivileged"
  grep -q '^\[  PASSED  \] 1 test' <<<"$out" || { echo "$out"; exit 1; }
fi

# The whole unit suite once more under ThreadSanitizer, so that every test of
# code that runs on several threads is covered without a list to keep.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_WINDOW=OFF \
  -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -LE window \
  --no-tests=error

# The same build folder as run.sh, which leaves the tests out: switch them on.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WINDOW=ON \
  -DCORVANE_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -L window --no-tests=error

scripts/run-fuzz.sh "${FUZZ_SECONDS:-20}"

scripts/build-windows.sh -DCORVANE_TESTS=ON
scripts/test-windows.sh
