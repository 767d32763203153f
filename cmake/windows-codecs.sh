#!/usr/bin/env bash
# Static MinGW-w64 builds of the decoders' libraries (zstd, xz, lz4, bzip2,
# lzo2) for pondrel.exe, made from Debian's own source packages, since Debian
# ships them built for Linux only. Sources, apt's state and the results all
# stay under DIR; a second run with the same script and toolchain does nothing.
# Usage: windows-codecs.sh DIR [JOBS]
#   DIR/prefix/include and DIR/prefix/lib get the headers and the .a files.
set -euo pipefail
mkdir -p "$1"
dir=$(cd "$1" && pwd)
jobs=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
prefix=$dir/prefix
host=x86_64-w64-mingw32

# Source package names: zstd's is libzstd.
packages=(libzstd xz-utils lz4 bzip2 lzo2)

# What the libraries were built by; any change to it builds them again.
recipe=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/built" ] && [ "$(cat "$prefix/built")" = "$recipe" ]; then
  exit 0
fi

log=$dir/build.log
: >"$log"
fail() {
  tail -n 40 "$log" >&2
  echo "windows-codecs: $1 failed; the whole log is $log" >&2
  exit 1
}
step() { echo "== $1 ($(date +%T))" >>"$log"; }

# Debian's sources of the release this machine runs (bookworm elsewhere),
# through a sources list and apt state of our own: the system's are not touched.
codename=bookworm
if [ -r /etc/os-release ] && grep -qx 'ID=debian' /etc/os-release; then
  release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  [ -n "$release" ] && codename=$release
fi
apt=$dir/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main" \
  >"$apt/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
  -o "APT::Sandbox::User=$(id -un)")

echo "== fetching Debian's sources of ${packages[*]} ($codename) into $dir/sources"
step "apt-get update"
apt-get "${apt_options[@]}" update >>"$log" 2>&1 || fail "apt-get update"
rm -rf "$dir/sources" "$dir/work" "$prefix"
mkdir -p "$dir/sources" "$prefix/include" "$prefix/lib"
step "apt-get source"
(cd "$dir/sources" && apt-get "${apt_options[@]}" source "${packages[@]}") >>"$log" 2>&1 ||
  fail "apt-get source"

# The unpacked tree of source package $1 (NAME-VERSION).
source_of() {
  local found
  found=$(find "$dir/sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$found" ] || fail "finding the sources of $1"
  echo "$found"
}

# Configures and builds one CMake target with pondrel's own toolchain file.
cmake_target() {
  local name=$1 source=$2 target=$3
  shift 3
  step "build $name"
  cmake -S "$source" -B "$dir/work/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >>"$log" 2>&1 || fail "configuring $name"
  cmake --build "$dir/work/$name" -j "$jobs" --target "$target" >>"$log" 2>&1 || fail "building $name"
}

echo "== cross-building static MinGW-w64 libraries into $prefix"
src=$(source_of libzstd)
cmake_target zstd "$src/build/cmake" libzstd_static -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
cp "$src"/lib/zstd.h "$src"/lib/zstd_errors.h "$src"/lib/zdict.h "$prefix/include/"
cp "$dir/work/zstd/lib/libzstd.a" "$prefix/lib/"

src=$(source_of xz-utils)
cmake_target xz "$src" liblzma
cp -r "$src"/src/liblzma/api/lzma.h "$src"/src/liblzma/api/lzma "$prefix/include/"
cp "$dir/work/xz/liblzma.a" "$prefix/lib/"

src=$(source_of lz4)
cmake_target lz4 "$src/build/cmake" lz4_static -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF \
  -DBUILD_STATIC_LIBS=ON
cp "$src"/lib/lz4*.h "$prefix/include/"
cp "$dir/work/lz4/liblz4.a" "$prefix/lib/"

src=$(source_of lzo2)
cmake_target lzo2 "$src" lzo_static_lib -DENABLE_SHARED=OFF -DENABLE_STATIC=ON
cp -r "$src/include/lzo" "$prefix/include/"
cp "$dir/work/lzo2/liblzo2.a" "$prefix/lib/"

# bzip2 has only its Makefile. BZ_EXPORT makes bzlib.h declare functions
# rather than pointers to load from a DLL; pondrel defines it too.
src=$(source_of bzip2)
step "build bzip2"
make -C "$src" -j "$jobs" libbz2.a CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
  CFLAGS="-O2 -DBZ_EXPORT -D_FILE_OFFSET_BITS=64" >>"$log" 2>&1 || fail "building bzip2"
cp "$src/bzlib.h" "$prefix/include/"
cp "$src/libbz2.a" "$prefix/lib/"

echo "$recipe" >"$prefix/built"
