#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/release
if [ -x build/release/corvane ]; then
  exec build/release/corvane "$@"
else
  echo "The window is not built yet: the libraries and benchmarks are built in build/release."
fi
