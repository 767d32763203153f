#!/usr/bin/env bash
# The Debian packages the builds and the tests need, in one list that the
# Makefile's targets and .ci/run all read. Missing ones are installed when run
# as root; otherwise the one apt-get line is printed and the run stops.
# Usage: tests/packages.sh build|test|windows|all|first-run
#   build: the tool alone (make run); test: make test; windows: make windows;
#   all: everything, make test-windows and .ci/run; first-run: the clean-root
#   check of make test-first-run.
set -euo pipefail

# The tool links the decompression libraries, found through pkg-config.
build=(cmake g++ make pkg-config zlib1g-dev libzstd-dev liblzma-dev liblz4-dev libbz2-dev liblzo2-dev libisal-dev)
# GoogleTest; GNU cpio, bsdtar and busybox make reference archives (GNU cpio
# the reference trees too) and the compressors make the packed fixtures;
# clang and its libFuzzer runtime build the fuzzer; groff, mandoc and man
# lint the manual page; dpkg-dev and lintian build and check the .deb.
test=(libgtest-dev cpio libarchive-tools busybox gzip zstd xz-utils lz4 bzip2 lzop clang libclang-rt-14-dev groff-base mandoc man-db
      dpkg-dev lintian)
# MinGW-w64 cross-compiles the Windows build, with its own zlib; apt-get
# source fetches the other libraries' Debian sources (checked against the
# archive's keys, unpacked by dpkg-source from dpkg-dev) to cross-build.
windows=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev debian-archive-keyring dpkg-dev)
# Wine runs the native suite against pondrel.exe.
wine=(wine64)
# debootstrap makes the clean Debian root the quick start is tried in.
first_run=(debootstrap)

case ${1:-} in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  # The Windows run drives the native suite, so it needs the test tools too.
  all) wanted=("${build[@]}" "${test[@]}" "${windows[@]}" "${wine[@]}") ;;
  first-run) wanted=("${first_run[@]}") ;;
  *) echo "usage: $0 build|test|windows|all|first-run" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# One name once, in the order first wanted.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

if [ "$(id -u)" -ne 0 ]; then
  echo "Debian packages needed here are not installed. Install them as root, then run make again:"
  echo "  apt-get install ${missing[*]}"
  echo "(put sudo in front where sudo is set up; on a system without it, run the line in a root shell from su -)"
  exit 1
fi
echo "== installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/pondrel-packages.XXXXXX")
if ! { apt-get update && apt-get install -y "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "apt-get failed; the whole log is $log"
  exit 1
fi
rm -f "$log"
