#!/bin/sh
# Installs the Debian packages needed to build, test, demo and package the
# tool (debhelper, fakeroot, bash-completion and lintian for the package,
# autopkgtest and apt-utils for its own tests run against it installed and for
# its apt repository, gnupg to sign that and gpgv to check the signatures
# before publishing, busybox whose httpd serves that to apt over HTTP in the
# package check, devscripts for hardening-check, man-db and logrotate to
# check what the package installs, systemd for the test against the real
# systemctl, clang-format and clang-tidy for scripts/lint.sh, nftables for the
# network fault drills, 389-ds-base for the interop run).
# Says nothing when every package is already there. Otherwise it says how many
# it installs and keeps apt's output in a file, named when apt fails.
# apt waits for a dpkg lock held by another apt run instead of failing.
set -eu
export DEBIAN_FRONTEND=noninteractive

packages="build-essential cmake pkg-config
  debhelper fakeroot bash-completion lintian devscripts logrotate autopkgtest apt-utils gnupg gpgv busybox
  libssl-dev libldap-dev libgtest-dev
  slapd ldap-utils iproute2 nftables openssl util-linux procps
  dpkg-dev file man-db valgrind systemd clang-format clang-tidy
  389-ds-base"

missing=
for pkg in $packages; do
  case $(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null) in
    ii*) ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -n "$missing" ] || exit 0

set -- $missing
[ $# = 1 ] && noun=package || noun=packages
log=$(mktemp /tmp/velquor-install-deps.XXXXXX.log)
echo "install-deps: installing $# Debian $noun:$missing (apt's output: $log)" >&2
apt_get() {
  apt-get -o DPkg::Lock::Timeout=900 "$@" >>"$log" 2>&1 && return 0
  echo "install-deps: apt-get $1 failed; its output is in $log" >&2
  exit 1
}
apt_get update
# slapd asks questions on install; preseed them away and keep its own instance stopped.
echo "slapd slapd/no_configuration boolean true" | debconf-set-selections
apt_get install -y --no-install-recommends "$@"
rm -f "$log"
echo "install-deps: done" >&2
