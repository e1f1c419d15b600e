#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WINDOW=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/release
exec build/release/corvane "$@"
