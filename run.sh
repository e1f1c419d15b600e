#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds the
# window alone and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# test.sh shares this build folder and switches the tests on; only the window
# is built here either way.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WINDOW=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/release --target corvane
echo "The window opens on the save folder $(pwd -P)/build/release/save; choose the game's save folder in the window."
exec build/release/corvane "$@"
