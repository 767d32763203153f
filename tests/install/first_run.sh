#!/usr/bin/env bash
# The README's quick start on a clean Debian system: a fresh debootstrap root
# gets a copy of this tree, where `make run` as a user must name the packages
# and stop, then as root `make run` and `make test` must work with nothing
# installed by hand but make. WINDOWS=1 runs `make windows` before them, on
# the bare root. Slow (a base
# system, the packages, two full suites): `make test-first-run` runs it,
# `make test` does not. Skipped where no chroot can be made.
# Usage: first_run.sh SOURCE_DIR WORK_DIR [JOBS]
set -uo pipefail
src=$(realpath "$1") || exit 1
mkdir -p "$2" && work=$(realpath "$2") || exit 1
jobs=${3:-2}
suite=${SUITE:-bookworm}
mirror=http://deb.debian.org/debian
root=$work/root
failed=0

skip() { echo "SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*"; failed=1; }

[ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
"$src/tests/packages.sh" first-run || skip "debootstrap is not installed"

# Everything mounted beneath the root goes before the root itself, so that
# nothing of the host is ever removed with it.
unmount_all() {
  local m
  while read -r m; do umount -l "$m" 2>/dev/null; done < <(awk -v r="$root" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/mounts | sort -r)
}
trap unmount_all EXIT
unmount_all
if awk -v r="$root" '$2 == r || index($2, r "/") == 1 {found = 1} END {exit !found}' /proc/mounts; then
  echo "FAIL: $root still has mounts; left alone"
  exit 1
fi
rm -rf --one-file-system "$root"

# The packages of a base system are fetched once and kept beside the root.
base=$work/debian-$suite-base.tgz
if [ ! -f "$base" ]; then
  echo "== fetching a $suite base system (once) into $base"
  debootstrap --make-tarball="$base.part" "$suite" "$work/tarball" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    skip "debootstrap could not fetch a base system (see $work/debootstrap.log)"
  mv "$base.part" "$base"
fi
echo "== making a clean $suite root in $root"
debootstrap --unpack-tarball="$base" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  skip "debootstrap could not make a root (see $work/debootstrap.log)"
mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" &&
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ||
  skip "could not mount /proc, /sys and /dev in the chroot"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The tree as it stands, without build folders: the files git knows, as edited.
mkdir -p "$root/home/user/pondrel"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -c --no-recursion -f - 2>/dev/null) |
  tar -x -C "$root/home/user/pondrel" || { echo "FAIL: could not copy the tree"; exit 1; }
chroot "$root" useradd -M -d /home/user user
chroot "$root" chown -R user: /home/user

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb "$@"; }

# The base system has no make; that one package is the reader's to install.
echo "== apt-get install make"
in_root sh -c 'apt-get update && apt-get install -y make' >"$work/make.log" 2>&1 || { echo "FAIL: make"; exit 1; }

echo "== make run, as a user without the packages"
in_root su user -s /bin/sh -c "cd /home/user/pondrel && make run JOBS=$jobs" </dev/null >"$work/user-run.log" 2>&1
status=$?
cat "$work/user-run.log"
[ $status -ne 0 ] || fail "make run as a user without the packages ended with 0"
grep -q "^  apt-get install .*cmake" "$work/user-run.log" || fail "make run did not print the install line"
[ ! -e "$root/home/user/pondrel/build/pondrel" ] || fail "make run as a user built without the packages"

if [ "${WINDOWS:-0}" = 1 ]; then
  echo "== make windows, as root (the whole log is $work/root-windows.log)"
  in_root sh -c "cd /home/user/pondrel && make windows JOBS=$jobs" </dev/null >"$work/root-windows.log" 2>&1
  status=$?
  [ $status -eq 0 ] || { tail -n 40 "$work/root-windows.log"; fail "make windows as root ended with $status"; }
  [ -f "$root/home/user/pondrel/build-windows/pondrel.exe" ] || fail "make windows made no pondrel.exe"
fi

echo "== make run, as root"
in_root sh -c "cd /home/user/pondrel && make run JOBS=$jobs" </dev/null >"$work/root-run.log" 2>&1
status=$?
cat "$work/root-run.log"
[ $status -eq 0 ] || fail "make run as root ended with $status"
grep -q "^Note: Exiting pondrel" "$work/root-run.log" || fail "make run did not run the tool to its end"
[ -f "$root/home/user/pondrel/build/run-output/etc/hostname" ] || fail "make run did not extract the sample"
grep -q "Entering directory\|Leaving directory" "$work/root-run.log" && fail "make run printed make's directory lines"

echo "== make test, as root (the whole log is $work/root-test.log)"
in_root sh -c "cd /home/user/pondrel && make test JOBS=$jobs" </dev/null >"$work/root-test.log" 2>&1
status=$?
grep -E "tests passed|tests failed|^FAIL|Error [0-9]|^make.*Error|stat::number_of_executed_units" "$work/root-test.log"
[ $status -eq 0 ] || { tail -n 40 "$work/root-test.log"; fail "make test as root ended with $status"; }

# A root that passed is of no more use (some GiB); one that failed stays to be looked at.
if [ $failed -eq 0 ]; then
  unmount_all
  rm -rf --one-file-system "$root"
  echo "the quick start works on a clean $suite root"
fi
exit $failed
