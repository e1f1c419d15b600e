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
# LINUX_BUILD and WINDOWS_BUILD name other build folders), in the Wine prefix WINEPREFIX
# (default build/windows/wine).
#
# HEAP_LOOP_JOBS runs go side by side (default 4).
#
# Usage: heap-loop-windows.sh [runs, default 50] [work folder, default a new temporary one]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
work=${2:-}
made_work=
if [ -z "$work" ]; then
  work=$(mktemp -d)
  made_work=1
fi
linux=${LINUX_BUILD:-build/asan}/transfer_pair
windows=${WINDOWS_BUILD:-build/windows}/transfer_pair.exe
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wine} WINEDLLOVERRIDES=mscoree,mshtml=
for program in "$linux" "$windows"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "missing $program" >&2; exit 2; }
done
mkdir -p "$work"
work=$(realpath "$work")
target_name=Fernmoor
parallel=${HEAP_LOOP_JOBS:-4}
# What Wine writes when it ends a thread or the process for a fault.
unhandled='wine: Unhandled|Unhandled (exception|page fault)'

# The pair, and the target world the Linux build makes of it.
rm -rf "$work/pair" "$work/linux"
"$linux" generate "$work/pair/save"
cp -r "$work/pair" "$work/linux"
"$linux" run "$work/linux/save" "$work/linux/state"

# One run in its own folder; its verdict in $work/verdict-N.
run_once() {
  local run=$1 dir=$work/run-$1 code=0 verdict=ok
  rm -rf "$dir"
  cp -r "$work/pair" "$dir"
  WINEDEBUG=warn+heap wine "$windows" run "$(winepath -w "$dir/save" 2>/dev/null)" "$(winepath -w "$dir/state" 2>/dev/null)" \
    >"$dir/wine.log" 2>&1 </dev/null || code=$?
  if [ "$code" != 0 ]; then
    verdict="exit code $code"
  elif grep -qE "$unhandled" "$dir/wine.log"; then
    verdict="Wine: $(grep -m1 -E "$unhandled" "$dir/wine.log")"
  elif ! diff -r "$work/linux/save/$target_name" "$dir/save/$target_name" >"$dir/diff.log" 2>&1; then
    verdict="target differs from the Linux build's"
  fi
  echo "run $run: $verdict" >"$work/verdict-$run"
  # A passed run's folder goes; a failed one's stays for its logs.
  if [ "$verdict" = ok ]; then rm -rf "$dir"; fi
}

# Runs side by side: a run under heap checking takes a minute or more.
rm -f "$work"/verdict-*
for run in $(seq "$runs"); do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_once "$run" &
done
wait
failed=0
for run in $(seq "$runs"); do
  cat "$work/verdict-$run"
  grep -q ': ok$' "$work/verdict-$run" || failed=$((failed + 1))
done
if [ "$failed" = 0 ]; then
  echo "$runs/$runs runs passed"
  [ -z "$made_work" ] || rm -rf "$work"
  exit 0
fi
echo "$((runs - failed))/$runs runs passed (folders of failed runs kept in $work)"
exit 1
