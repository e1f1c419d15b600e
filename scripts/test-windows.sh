#!/usr/bin/env bash
# Runs the Windows build's tests (build/windows, made by scripts/build-windows.sh
# with -DCORVANE_TESTS=ON) under Wine: the unit tests, plainly and under
# Wine's heap checking, a few heap-checked pre-checks and transfers
# (scripts/heap-loop-windows.sh, HEAP_LOOP_RUNS of them, default 3), then the
# window test. A Wine "Unhandled" fault fails the run even where the exit code was 0.
# One wineserver serves the whole run, in a Wine prefix inside the build
# folder; without it every test process would start and stop a server of its own.
# Runs in the same build folder wait for each other (only this script holds
# the lock, not the processes it starts). Further arguments go to every ctest
# run.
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
# Wine reports a fault it ended a thread or process for with an "Unhandled
# exception" line (from its debugger) or "Unhandled page fault" (from the
# process), which may come after a test has passed: any such line in the
# output of the tests just run (ctest keeps it all in LastTest.log) fails the run.
no_unhandled() {
  local log=$build/Testing/Temporary/LastTest.log
  if grep -nE 'wine: Unhandled|Unhandled (exception|page fault)' "$log"; then
    echo "Wine reported an unhandled exception ($1); the whole output is in $log" >&2
    exit 1
  fi
}
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE window "$@" 9>&-
no_unhandled "unit tests"
# The unit tests once more under Wine's heap checking, which fills freed
# blocks so that a use of freed memory faults (the tests of the parallel
# paths, label "parallel", are the ones that met such faults).
CORVANE_WINEDEBUG=warn+heap ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE window "$@" 9>&-
no_unhandled "unit tests under heap checking"
# Pre-checks and transfers of a small generated pair, each in a new process,
# under heap checking; the target worlds must equal the Linux build's.
scripts/heap-loop-windows.sh "${HEAP_LOOP_RUNS:-3}" 9>&-
ctest --test-dir "$build" --output-on-failure -L window --no-tests=error "$@" 9>&-
no_unhandled "window test"
