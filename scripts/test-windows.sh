#!/usr/bin/env bash
# Runs the Windows build's tests (build/windows, made by scripts/build-windows.sh
# with -DCORVANE_TESTS=ON) under Wine: the unit tests, then the window test.
# One wineserver serves the whole run, in a Wine prefix inside the build
# folder; without it every test process would start and stop a server of its own.
# Further arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/windows
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
# Makes the prefix the first time, and starts Wine's background services now,
# away from ctest's output pipes: a service started by a test would inherit
# them and keep ctest waiting for their end.
wine wineboot -i >/dev/null 2>&1 </dev/null
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE window "$@"
ctest --test-dir "$build" --output-on-failure -L window --no-tests=error "$@"
