#!/bin/sh
# Builds the binary package from the source package in a clean Debian root,
# with nothing installed but what `apt-get build-dep` installs for the
# source's Build-Depends (and build-essential, which every build may
# assume), so that a build dependency missing from debian/control fails the
# build. The source package (.dsc and tarball) is made from this tree first,
# with dpkg-source from dpkg-dev, itself part of build-essential.
#
# Meant for a fresh `debootstrap --variant=minbase` root: debian13-check.sh
# runs it in its trixie root before anything else is installed there, and
#   scripts/debian13-check.sh --release bookworm ./scripts/source-build-check.sh
# in a bookworm one. Refuses to run where debhelper is installed already.
# Prints how long each step took.
set -eu
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
package=velquor-register-tool

fail() {
  echo "source-build-check: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run it as root: it installs the build dependencies"
case $(dpkg-query -W -f '${db:Status-Abbrev}' debhelper 2>/dev/null || true) in
  ii*) fail "debhelper is installed: this is no clean root, and a missing Build-Depends would go unseen" ;;
esac

work=$(mktemp -d /tmp/source-build-check.XXXXXX)
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$(date +%s)
step_start=$started
# Prints how long the step took.
step_done() {
  now=$(date +%s)
  echo "  $1: $((now - step_start)) s"
  step_start=$now
}
# apt-get, its output kept in a file shown when it fails.
apt_get() {
  apt-get -o DPkg::Lock::Timeout=900 -q -y "$@" >"$work/apt.log" 2>&1 ||
    { tail -n 40 "$work/apt.log"; fail "apt-get $1 failed"; }
}

apt_get update
apt_get install --no-install-recommends dpkg-dev
./scripts/copy-tree.sh "$work/$package"
(cd "$work" && dpkg-source --build "$package" >/dev/null)
version=$(cd "$work/$package" && dpkg-parsechangelog -S Version)
dsc=$work/${package}_$version.dsc
[ -f "$dsc" ] || fail "dpkg-source made no ${dsc##*/}"
rm -rf "${work:?}/$package"
step_done "the source package ${dsc##*/}"

apt_get build-dep --no-install-recommends "$dsc"
step_done "apt-get build-dep: $(grep -c '^Setting up ' "$work/apt.log") packages"

(cd "$work" && dpkg-source --extract "$dsc" build >/dev/null 2>&1)
if ! (cd "$work/build" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  fail "dpkg-buildpackage failed with only the Build-Depends installed"
fi
deb=${package}_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb
[ -f "$work/$deb" ] || fail "no $deb after the build"
# A debhelper add-on missing from Build-Depends fails no build, it only
# leaves its files out.
dpkg-deb -c "$work/$deb" >"$work/contents"
for path in usr/sbin/$package usr/share/man/man8/$package.8.gz \
  usr/share/bash-completion/completions/$package usr/share/doc/$package/README.md.gz \
  usr/share/doc/$package/operating.md.gz; do
  grep -q " \./$path\$" "$work/contents" || fail "$deb lacks /$path"
done
step_done "dpkg-buildpackage: $deb, with the command, its man page, completion, README and operating.md"
echo "source-build-check: built from the source package with only its Build-Depends, in $(($(date +%s) - started)) s"
