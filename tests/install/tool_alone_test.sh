#!/usr/bin/env bash
# `make run` on a machine without GoogleTest: the tool alone configures,
# builds and extracts the sample.  Usage: tool_alone_test.sh SOURCE_DIR
set -uo pipefail
src=$(realpath "$1") || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pondrel-alone.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! make -C "$src" run BUILD="$tmp/build" RUN_DIR="$tmp/out" JOBS=2 \
    CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON </dev/null >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  echo "FAIL: make run without GoogleTest failed"
  exit 1
fi
failed=0
grep -q "^PONDREL_TESTS:BOOL=OFF" "$tmp/build/CMakeCache.txt" || { echo "FAIL: tests were configured"; failed=1; }
[ -e "$tmp/build/tests/pondrel_tests" ] && { echo "FAIL: make run built the tests"; failed=1; }
[ -f "$tmp/out/etc/hostname" ] || { cat "$tmp/log"; echo "FAIL: the sample was not extracted"; failed=1; }
[ $failed -eq 0 ] && echo "make run built and ran the tool alone"
exit $failed
