#!/usr/bin/env bash
# Fetches the Debian source packages of the libraries that have no Windows
# build among Debian's packages (zstd, Dear ImGui, FreeType, GLFW), at the
# versions the Linux build uses, and cross-builds them with the project's
# mingw-w64 toolchain into a prefix. GoogleTest is built from the sources the
# `googletest` package installs; the header-only libraries (Boost.JSON, fmt,
# xxHash, FlexBuffers) are staged from their installed -dev packages.
#
# Everything goes into the folder given (default build/windows-deps), which
# also keeps apt's source lists and caches of its own: the machine's apt state
# is left as it is. A library already built is not built again.
#
# Usage: fetch-windows-sources.sh [deps folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$(realpath -m "${1:-build/windows-deps}")
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
prefix=$deps/prefix
srcdir=$deps/src
aptdir=$deps/apt
mkdir -p "$prefix/include" "$srcdir" "$aptdir/sources.list.d" "$aptdir/lists/partial" \
  "$aptdir/cache/archives/partial"

# The Debian source package and version that a binary package was built from.
source_of() { dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"; }

apt_opts=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache" -o "APT::Sandbox::User=root")

# deb-src entries: the machine's own apt sources with their type changed, so
# the source packages come from where the binary ones came from.
write_source_lists() {
  : >"$aptdir/sources.list"
  rm -f "$aptdir/sources.list.d"/*
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$aptdir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas, separated by blank lines; keep those that list binary
    # packages, as source stanzas.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
      "$f" >"$aptdir/sources.list.d/$(basename "$f")"
  done
}

# Unpacks the source package of the installed binary package $2 into
# $srcdir/$1; the same upstream version at a newer or older Debian revision is
# taken when the exact one cannot be fetched.
lists_updated=
fetch_source() {
  local name=$1 binary=$2 pkg version
  read -r pkg version < <(source_of "$binary")
  # Fetched before for the version installed now: nothing to do.
  [ "$(cat "$srcdir/$name/.wanted" 2>/dev/null)" = "$pkg $version" ] && return 0
  if [ -z "$lists_updated" ]; then
    write_source_lists
    apt-get "${apt_opts[@]}" update -qq
    lists_updated=1
  fi
  local upstream=${version%-*} candidates v
  candidates=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u |
    awk -v want="$version" -v up="$upstream" '$0 != want && index($0, up "-") == 1')
  rm -rf "$srcdir/$name" "$srcdir/.download"
  mkdir -p "$srcdir/.download"
  for v in "$version" $(printf '%s\n' $candidates | sort -r -V); do
    if (cd "$srcdir/.download" && apt-get "${apt_opts[@]}" source -qq --download-only "$pkg=$v" >/dev/null 2>&1); then
      [ "$v" = "$version" ] || echo "note: $pkg $version cannot be fetched; using $v"
      dpkg-source --no-check -x "$srcdir/.download/${pkg}_${v#*:}.dsc" "$srcdir/$name" >/dev/null
      echo "$pkg $v" >"$srcdir/$name/.fetched"
      echo "$pkg $version" >"$srcdir/$name/.wanted"
      rm -rf "$srcdir/.download"
      return 0
    fi
    rm -f "$srcdir/.download"/*
  done
  echo "cannot fetch the source package $pkg $version" >&2
  exit 1
}

toolchain=$root/cmake/mingw-w64.cmake
# Configures, builds and installs the CMake project in folder $2 into the
# prefix, unless it was built from the same sources (named by $3) before;
# further arguments are cache settings.
build_cmake() {
  local name=$1 sub=$2 from=$3
  shift 3
  [ "$(cat "$deps/built/$name" 2>/dev/null)" = "$from" ] && return 0
  echo "cross-building $name"
  rm -rf "$deps/obj/$name"
  mkdir -p "$deps/obj"
  cmake -S "$sub" -B "$deps/obj/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCORVANE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/obj/$name.log" 2>&1 ||
    { cat "$deps/obj/$name.log"; exit 1; }
  cmake --build "$deps/obj/$name" -j "$jobs" >>"$deps/obj/$name.log" 2>&1 &&
    cmake --install "$deps/obj/$name" >>"$deps/obj/$name.log" 2>&1 ||
    { tail -n 60 "$deps/obj/$name.log"; exit 1; }
  mkdir -p "$deps/built"
  echo "$from" >"$deps/built/$name"
}

fetch_source zstd libzstd-dev
fetch_source imgui libimgui-dev
fetch_source freetype libfreetype-dev
fetch_source glfw libglfw3-dev

fetched() { cat "$srcdir/$1/.fetched"; }
build_cmake zstd "$srcdir/zstd/build/cmake" "$(fetched zstd)" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
# The font collection is plain TrueType: none of the optional codecs is needed.
build_cmake freetype "$srcdir/freetype" "$(fetched freetype)" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
build_cmake glfw "$srcdir/glfw" "$(fetched glfw)" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
build_cmake googletest /usr/src/googletest "$(dpkg-query -W -f='googletest ${Version}' googletest)" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

# Dear ImGui has no build system of its own: the project compiles its sources
# (see src/desktop/window/CMakeLists.txt), found through this link.
ln -sfn "$srcdir/imgui" "$prefix/imgui"

# Header-only libraries, from their Linux -dev packages (the headers are the
# same for every target system).
for h in boost fmt flatbuffers xxhash.h; do
  [ -e "/usr/include/$h" ] || { echo "missing /usr/include/$h" >&2; exit 1; }
  ln -sfn "/usr/include/$h" "$prefix/include/$h"
done
