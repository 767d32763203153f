#!/usr/bin/env bash
# The Debian packages the build and the tests need, in one list that `make test`,
# `make test-windows` and .ci/run all read. Missing ones are installed when run
# as root; otherwise the one apt-get line is printed and the run stops.
# Usage: tests/packages.sh test|windows|all
set -euo pipefail

# The tool links the decompression libraries, found through pkg-config.
build=(cmake g++ make pkg-config zlib1g-dev libzstd-dev liblzma-dev liblz4-dev libbz2-dev liblzo2-dev)
# GoogleTest; GNU cpio, bsdtar and busybox make reference archives (GNU cpio
# the reference trees too) and the compressors make the packed fixtures;
# clang and its libFuzzer runtime build the fuzzer; groff, mandoc and man
# lint the manual page; dpkg-dev and lintian build and check the .deb.
test=(libgtest-dev cpio libarchive-tools busybox gzip zstd xz-utils lz4 bzip2 lzop clang libclang-rt-14-dev groff-base mandoc man-db
      dpkg-dev lintian)
# MinGW-w64 cross-compiles the Windows build, with its own zlib, and Wine
# runs its tests.
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)

case ${1:-} in
  test) wanted=("${build[@]}" "${test[@]}") ;;
  # The Windows run drives the native suite, so it needs the test tools too.
  windows | all) wanted=("${build[@]}" "${test[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 test|windows|all" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "The tests need Debian packages that are not installed. Install them with:"
  echo "  sudo apt-get install ${missing[*]}"
  exit 1
fi
echo "== installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
