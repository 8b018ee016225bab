#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package, installed
# by dpkg into a fresh root of its own (its own database, nothing else in it),
# Ardour's headless test run once against the bundles at their installed
# paths inside that root, then removed and purged with nothing left behind.
#   installed_package.sh BUILD_DIR WORK_DIR ROOT [ARDOUR_TEST_BINARY]
# The binaries run with this machine's libraries, so apt must find every
# dependency the package declares already installed here.
# Exit 77 (reported as skipped) when a tool it needs is missing.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=$1 work=$2 root=$3 ardour=${4:-}

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[[ -n "$ardour" && -x "$ardour" ]] || skip "Ardour 7 is not installed (scripts/bootstrap installs it)"
for tool in dpkg dpkg-deb dpkg-query apt-get; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# dpkg installs as root; without root, fakeroot lets it write a root the
# user owns (there are no maintainer scripts to run).
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v fakeroot >/dev/null 2>&1 || skip "neither root nor fakeroot (scripts/bootstrap installs fakeroot)"
  as_root=(fakeroot)
fi

rm -rf "$work" "$root"
mkdir -p "$work"
rc=0
deb=$(scripts/package --no-build --build "$build" --output "$work") || rc=$?
((rc == 77)) && skip "scripts/package cannot run here"
((rc == 0)) || fail "scripts/package exited with $rc"

# Every dependency resolves, and to packages already on this machine.
plan=$(apt-get --simulate --no-install-recommends install "$deb" 2>&1) || fail "apt cannot install it: $plan"
others=$(grep '^Inst ' <<<"$plan" | grep -v '^Inst quiren-eq ' || true)
[[ -z "$others" ]] || fail "dependencies missing on this machine:
$others"

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
touch "$root/var/lib/dpkg/status"
# The machine's dpkg configuration may leave out documentation (minimal
# containers do): everything is included here, since every file is checked.
# dpkg looks for ldconfig and start-stop-daemon, which a user's PATH may lack.
dpkg=(env "PATH=/usr/sbin:/sbin:$PATH" "${as_root[@]}" dpkg "--root=$root" "--log=$root/var/log/dpkg.log" --force-script-chrootless "--path-include=*")
((${#as_root[@]})) && dpkg+=(--force-not-root)
# The root holds nothing but this package: its dependencies are this machine's.
HOME=$work "${dpkg[@]}" --force-depends --install "$deb" >"$work/install.log" 2>&1 ||
  fail "dpkg --install: $(cat "$work/install.log")"
status=$(dpkg-query "--admindir=$root/var/lib/dpkg" -W -f='${Status}' quiren-eq)
[[ "$status" == "install ok installed" ]] || fail "status after install: $status"

mapfile -t listed < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's#^\./##; s#/$##' | grep -v '^$')
for path in "${listed[@]}"; do
  [[ -e "$root/$path" ]] || fail "$path is in the package but not installed"
done
for dir in usr/lib/lv2/QuirenEQ.lv2 usr/lib/vst3/QuirenEQ.vst3/Contents/x86_64-linux usr/libexec/quiren-eq; do
  [[ -x "$root/$dir/dorvieq-webview" ]] || fail "no editor helper beside the binary in /$dir"
done
version=$(sed -n 's/^project(QuirenEQ VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
info=$("$root/usr/bin/quiren-eq" info) || fail "the installed quiren-eq does not run: $info"
grep -qx "version	$version" <<<"$info" || fail "the installed quiren-eq is not version $version: $info"
# The installed launcher, started by name from PATH in another folder, hands
# the application its full path (the helper is looked up beside it). A
# stand-in that prints its own path takes the application's place.
fake=$work/launcher
mkdir -p "$fake/usr/bin" "$fake/usr/libexec/quiren-eq" "$fake/elsewhere" "$fake/path"
cp "$root/usr/bin/quiren-eq-standalone" "$fake/usr/bin/"
printf '#!/bin/sh\necho "$0"\n' >"$fake/usr/libexec/quiren-eq/QuirenEQ"
chmod +x "$fake/usr/libexec/quiren-eq/QuirenEQ"
ln -s "$fake/usr/bin/quiren-eq-standalone" "$fake/path/quiren-eq-standalone"
started=$(cd "$fake/elsewhere" && PATH="$fake/path:/usr/bin:/bin" quiren-eq-standalone)
[[ "$started" == "$(readlink -f "$fake/usr/libexec/quiren-eq/QuirenEQ")" ]] ||
  fail "the launcher started the application as \"$started\""

# Ardour, headless, loads the installed LV2 and VST3 (the test binary was
# built with these paths) and renders through them.
# Ardour's headless tools now and then crash in Ardour itself, with no
# plug-in of ours involved; the suite's own Ardour tests (run once, every
# time) hold our side. Here a failed run is shown and tried once more.
if ! "$ardour" --gtest_brief=1; then
  echo "the Ardour test against the installed bundles failed (output above); once more"
  "$ardour" --gtest_brief=1 || fail "the Ardour test against the installed bundles"
fi

# Removal leaves none of the package's files, and purging none of its records.
HOME=$work "${dpkg[@]}" --remove quiren-eq >"$work/remove.log" 2>&1 || fail "dpkg --remove: $(cat "$work/remove.log")"
for path in "${listed[@]}"; do
  [[ ! -e "$root/$path" ]] || fail "$path is left after removal"
done
HOME=$work "${dpkg[@]}" --purge quiren-eq >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$work/purge.log")"
left=$(cd "$root" && find . -mindepth 1 \
  ! -path ./var ! -path ./var/lib ! -path ./var/lib/dpkg ! -path './var/lib/dpkg/*' \
  ! -path ./var/log ! -path ./var/log/dpkg.log)
[[ -z "$left" ]] || fail "left behind after purge:
$left"
if compgen -G "$root/var/lib/dpkg/info/quiren-eq.*" >/dev/null; then fail "dpkg's records of the package are left"; fi
status=$(dpkg-query "--admindir=$root/var/lib/dpkg" -W -f='${Status}' quiren-eq 2>/dev/null || true)
[[ -z "$status" || "$status" == "unknown ok not-installed" ]] || fail "status after purge: $status"
rm -rf "$root"
echo "installed, run by Ardour from the installed paths, removed and purged: nothing left"
