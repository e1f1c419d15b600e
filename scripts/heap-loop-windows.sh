#!/usr/bin/env bash
# Pre-checks and transfers a small generated world pair again and again
# through the Windows build under Wine's heap checking (WINEDEBUG=warn+heap,
# which fills freed blocks so that a use of freed memory faults), each run a
# new process on a fresh copy of the pair. Every run must end with exit code
# 0, without a Wine "Unhandled" line (a fault Wine ended a thread or the
# process for), and leave a target world identical to the one the Linux build
# makes from the same pair. Prints one line per run and a summary; fails when
# any run failed.
#
# Uses build/windows/transfer_pair.exe and build/asan/transfer_pair (made by
# scripts/build-windows.sh -DCORVANE_TESTS=ON and the test build of test.sh;
# LINUX_BUILD names another Linux build folder), in the Wine prefix WINEPREFIX
# (default build/windows/wine).
#
# Usage: heap-loop-windows.sh [runs, default 50] [work folder, default a new temporary one]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
work=${2:-$(mktemp -d)}
linux=${LINUX_BUILD:-build/asan}/transfer_pair
windows=build/windows/transfer_pair.exe
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wine} WINEDLLOVERRIDES=mscoree,mshtml=
for program in "$linux" "$windows"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "missing $program" >&2; exit 2; }
done
mkdir -p "$work"
work=$(realpath "$work")
target_name=Fernmoor

# The pair, and the target world the Linux build makes of it.
rm -rf "$work/pair" "$work/linux"
"$linux" generate "$work/pair/save"
cp -r "$work/pair" "$work/linux"
"$linux" run "$work/linux/save" "$work/linux/state"

failed=0
for run in $(seq "$runs"); do
  rm -rf "$work/run"
  cp -r "$work/pair" "$work/run"
  code=0
  WINEDEBUG=warn+heap wine "$windows" run "$(winepath -w "$work/run/save")" "$(winepath -w "$work/run/state")" \
    >"$work/run.log" 2>&1 </dev/null || code=$?
  verdict=ok
  if [ "$code" != 0 ]; then
    verdict="exit code $code"
  elif grep -q 'Unhandled' "$work/run.log"; then
    verdict="Wine: $(grep -m1 'Unhandled' "$work/run.log")"
  elif ! diff -r "$work/linux/save/$target_name" "$work/run/save/$target_name" >"$work/diff.log" 2>&1; then
    verdict="target differs from the Linux build's"
  fi
  echo "run $run: $verdict"
  if [ "$verdict" != ok ]; then
    failed=$((failed + 1))
    cp "$work/run.log" "$work/run-$run.log"
  fi
done
echo "$((runs - failed))/$runs runs passed (logs of failed runs in $work)"
[ "$failed" = 0 ]
