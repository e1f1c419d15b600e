#!/usr/bin/env bash
# Runs the Windows build's tests (build/windows, made by scripts/build-windows.sh
# with -DCORVANE_TESTS=ON) under Wine: the unit tests, then the window test.
# One wineserver serves the whole run, in a Wine prefix inside the build
# folder; without it every test process would start and stop a server of its own.
# Runs in the same build folder wait for each other (only this script holds
# the lock, not the processes it starts). Further arguments go to both ctest
# runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/windows
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX"
exec 9>"$build/wine.lock"
flock 9
# A new prefix is made to its end first: a test started while Wine still
# sets it up can fail before it runs.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot -i >/dev/null 2>&1 </dev/null 9>&-
  wineserver -w 9>&-
fi
# A server already running for the prefix (started by hand) is used and left alone.
if wineserver -p 2>/dev/null 9>&-; then
  trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
fi
# Wine's background services start now, away from ctest's output pipes: a
# service started by a test would inherit them and keep ctest waiting for
# their end.
wine wineboot >/dev/null 2>&1 </dev/null 9>&-
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE window "$@" 9>&-
ctest --test-dir "$build" --output-on-failure -L window --no-tests=error "$@" 9>&-
