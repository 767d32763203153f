#!/usr/bin/env bash
# Builds the .deb from a finished build, unpacks it into a scratch root and
# runs the installed binary on the sample; also checks `cmake --install`.
# Usage: package_test.sh BUILD_DIR SAMPLE_ARCHIVE MAN_PAGE
set -uo pipefail
build=$(realpath "$1") sample=$(realpath "$2") page=$(realpath "$3") || exit 1
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps setsid lintian; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (install dpkg-dev and lintian)"; exit 1; }
done

# Everything goes to a private directory, so parallel runs never meet.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pondrel-package.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pondrel ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Computed by dpkg-shlibdeps: a versioned libc6, and the C++ runtime whenever
# the binary links it.
depends=$(field Depends)
[[ $depends == *"libc6 (>= "* ]] || fail "Depends is '$depends'"
if readelf -d "$build/pondrel" 2>/dev/null | grep -q 'NEEDED.*libstdc++'; then
  [[ $depends == *libstdc++6* ]] || fail "binary needs libstdc++ but Depends is '$depends'"
fi

# Exactly the binary, the gzip'd manual page and the two documents Debian
# wants of every package; no test programs or build leftovers.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected_files='./usr/bin/pondrel
./usr/share/doc/pondrel/changelog.gz
./usr/share/doc/pondrel/copyright
./usr/share/man/man1/pondrel.1.gz'
[ "$files" = "$expected_files" ] || fail "package files:"$'\n'"$files"

# Errors are what Debian would refuse the package for.
if ! lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  fail "lintian reports errors"
fi

dpkg -x "$deb" "$tmp/root" || { echo "FAIL: dpkg -x failed"; exit 1; }
gzip -dc "$tmp/root/usr/share/man/man1/pondrel.1.gz" | cmp -s - "$page" ||
  fail "packaged manual page differs from $page"

# The sample holds these directories and files, byte for byte.
expected_tree='./bin
./bin/hello.sh
./docs
./docs/README.txt
./docs/notes
./docs/notes/todo.txt
./etc
./etc/hostname
./etc/motd'
check_tree() {  # DIR LABEL
  local dir=$1 label=$2 tree
  tree=$(cd "$dir" && find . -mindepth 1 | sort)
  [ "$tree" = "$expected_tree" ] || fail "$label extracted tree:"$'\n'"$tree"
  same() { [ "$(cat "$dir/$1" 2>/dev/null; echo x)" = "$2"x ] || fail "$label: $1 does not hold the sample's bytes"; }
  same docs/README.txt $'This tree came out of a newc archive.\n'
  same docs/notes/todo.txt $'- check the firmware image\n- compare with the backup\n'
  same etc/hostname $'pondrel-sample\n'
  same etc/motd $'Welcome.\nWelcome.\nWelcome.\n'
  same bin/hello.sh $'#!/bin/sh\necho hello\n'
}

run_installed() {  # BINARY DIR LABEL
  local binary=$1 dir=$2 label=$3 status
  mkdir "$dir"
  (cd "$dir" && timeout 60 setsid -w "$binary" "$sample" </dev/null >"$dir.log" 2>&1)
  status=$?
  [ $status -eq 0 ] || { cat "$dir.log"; fail "$label exited with $status"; }
  grep -qx 'Note: TRAILER!!! signature found near the end of file' "$dir.log" || fail "$label: no trailer note"
  [ "$(tail -n 1 "$dir.log")" = "Note: Exiting pondrel " ] || fail "$label: last line '$(tail -n 1 "$dir.log")'"
  check_tree "$dir" "$label"
}

run_installed "$tmp/root/usr/bin/pondrel" "$tmp/out-deb" "packaged binary"

# The same install rules behind `make install PREFIX=...`.
if cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
  [ -f "$tmp/prefix/share/man/man1/pondrel.1.gz" ] || fail "cmake --install put no share/man/man1/pondrel.1.gz"
  run_installed "$tmp/prefix/bin/pondrel" "$tmp/out-prefix" "cmake --install binary"
else
  cat "$tmp/install.log"
  fail "cmake --install failed"
fi

[ $failed -eq 0 ] && echo "package and install checks passed"
exit $failed
