#!/usr/bin/env bash
# `make run` on a machine without GoogleTest: the tool alone configures,
# builds and extracts the sample, with none of make's directory lines; and a
# configure that fails shows why.  Usage: tool_alone_test.sh SOURCE_DIR
set -uo pipefail
src=$(realpath "$1") || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pondrel-alone.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! (cd "$src" && make run BUILD="$tmp/build" RUN_DIR="$tmp/out" JOBS=2 \
    CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) </dev/null >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  echo "FAIL: make run without GoogleTest failed"
  exit 1
fi
failed=0
grep -q "^PONDREL_TESTS:BOOL=OFF" "$tmp/build/CMakeCache.txt" || { echo "FAIL: tests were configured"; failed=1; }
[ -e "$tmp/build/tests/pondrel_tests" ] && { echo "FAIL: make run built the tests"; failed=1; }
[ -f "$tmp/out/etc/hostname" ] || { cat "$tmp/log"; echo "FAIL: the sample was not extracted"; failed=1; }
grep -q "Entering directory\|Leaving directory" "$tmp/log" && { cat "$tmp/log"; echo "FAIL: make's directory lines"; failed=1; }

# A configure that fails shows CMake's own words, not only make's error.
if make -C "$src" binary BUILD="$tmp/broken" JOBS=2 CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_BZip2=ON \
    </dev/null >"$tmp/broken.log" 2>&1; then
  echo "FAIL: configuring without bzip2 succeeded"; failed=1
fi
grep -q "CMake Error at cmake/codecs.cmake.*find_package" "$tmp/broken.log" && grep -q "BZip2" "$tmp/broken.log" ||
  { cat "$tmp/broken.log"; echo "FAIL: the failed configure did not show CMake's message"; failed=1; }
[ $failed -eq 0 ] && echo "make run built and ran the tool alone; a failed configure shows CMake's message"
exit $failed
