#!/usr/bin/env bash
# Runs the native end-to-end suite against pondrel.exe under Wine, leaving out
# the tests listed in posix_only.txt.  Usage: run_suite.sh BUILD_DIR EXE [JOBS]
set -euo pipefail
build=$1
exe=$(realpath "$2")
jobs=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}

# A prefix of our own beside the .exe; no display, no debug chatter, and no
# offer to install the .NET or HTML runtimes on first start.
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix}
export WINEDEBUG=-all
# Wine gives wide names to Linux in the locale's character set, and takes the
# ANSI code page from the locale: UTF-8 holds every name, and 1252 is the page
# the tests of names that are no UTF-8 expect.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX (once, about 10 s)"
  setsid -w "$wine" wineboot -i </dev/null >/dev/null 2>&1
  timeout 60 "$wineserver" -w || true  # lets the first server save the prefix and end
fi
# One server kept for the whole run saves most of each start. A server still
# up from an earlier run or from making the prefix refuses -p (status 2) and
# would end after its few idle seconds, between two tests: a test starting just
# then meets a server going away. This prefix is the suite's own, so end that
# server and start ours.
rc=0; "$wineserver" -p 2>/dev/null || rc=$?
if [ "$rc" -eq 2 ]; then
  "$wineserver" -k 2>/dev/null || true
  rc=0; "$wineserver" -p 2>/dev/null || rc=$?
fi
[ "$rc" -eq 0 ] || { echo "== wineserver -p failed (status $rc) for $WINEPREFIX"; exit 1; }
trap '"$wineserver" -k || true' EXIT
# The first start in a server brings up Wine's own services; do it once here,
# not in several tests at the same moment.
setsid -w "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# One pattern a line; text after "#" says why the test cannot run here.
exclude=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$here/posix_only.txt" | grep -v '^$' | paste -sd'|')

PONDREL_TEST_EXE=$exe PONDREL_TEST_WRAPPER=$wine \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$exclude"
