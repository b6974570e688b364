#!/bin/sh
# The tool on Debian 13 (trixie), checked from this Debian machine: makes a
# trixie root with `debootstrap --variant=minbase` from the machine's own
# Debian mirror (the first enabled one in /etc/apt/sources.list.d/debian.sources),
# copies the tree into it, and runs there, first, while the root holds
# nothing else, the build of the source package with only its Build-Depends
# (./scripts/source-build-check.sh), then what a newcomer on Debian 13 would:
# the README's test command (./scripts/test.sh), then
# ./scripts/package-check.sh (given the previous release's source, which
# needs git and so is taken here). Prints how long each stage took.
#
#   scripts/debian13-check.sh [--release NAME]              all the checks
#   scripts/debian13-check.sh [--release NAME] CMD [ARGS]   CMD instead, in
#                                     the copied tree of the fresh root
#                                     (e.g. ./scripts/test.sh -R unit)
#
# --release makes a root of another Debian release (e.g. bookworm) instead.
#
# Every command, debootstrap included, runs in private mount and pid
# namespaces, the root's through chroot: what is mounted for them (/proc,
# /sys, /dev, /tmp, ...) is seen by no one else, and whatever they start
# ends with them, at once on an interrupt, and also when this script is
# killed. The root is bind-mounted onto itself first, so that it is a mount
# of its own and the sandbox inside can make its namespaces. On every exit
# the mounts are undone and the root (under /var/tmp, a few GB while it
# lives) removed.
#
# Needs root; installs debootstrap when it is missing.
set -eu
cd "$(dirname "$0")/.."
release=trixie

fail() {
  echo "debian13-check: $*" >&2
  exit 1
}

# Inside the namespaces: `--inside ROOT CMD...` mounts what the commands need,
# runs CMD in the root's copy of the tree, and unmounts on the way out.
if [ "${1:-}" = --inside ]; then
  # Only as the first process of the pid namespace that in_root makes: run
  # by hand it would mount over ROOT and unmount all below it, / included.
  [ "$$" = 1 ] || fail "--inside is this script's own step: it runs only as the first process of a pid namespace of its own"
  root=$2
  shift 2
  # shellcheck disable=SC2317  # run by the EXIT trap
  unmount() { umount -R "$root" 2>/dev/null || umount -R -l "$root" || true; }
  trap unmount EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  status=0
  chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    sh -c 'cd /src/velquor-register-tool && exec "$@"' sh "$@" || status=$?
  exit "$status"
fi

if [ "${1:-}" = --release ]; then
  [ $# -ge 2 ] || fail "--release needs a Debian release's name"
  release=$2
  shift 2
fi
[ "$(id -u)" = 0 ] || fail "run it as root: it makes a Debian root and enters it"

# The first mirror of the main archive (not of the security archive) in a
# stanza that is not switched off with "Enabled: no".
sources=/etc/apt/sources.list.d/debian.sources
[ -r "$sources" ] || fail "no $sources to take the Debian mirror from"
mirror=$(awk '
  function stanza_end() {
    if (uri != "" && !security && enabled && !found) { print uri; found = 1 }
    uri = ""; security = 0; enabled = 1
  }
  BEGIN { enabled = 1 }
  /^[ \t]*$/ { stanza_end(); next }
  tolower($1) == "uris:" { uri = $2 }
  tolower($1) == "suites:" && /-security/ { security = 1 }
  tolower($1) == "enabled:" && tolower($2) ~ /^(no|false)$/ { enabled = 0 }
  END { stanza_end() }' "$sources")
[ -n "$mirror" ] || fail "no enabled Debian mirror (URIs:) in $sources"

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends debootstrap >/dev/null
fi

work=$(mktemp -d /var/tmp/debian13-check.XXXXXX)
root=$work/root
inner=
# shellcheck disable=SC2317  # run by the traps
stop_inner() {
  # unshare holds back INT and TERM while it waits; killed, it takes the
  # namespaces' first process, and so all of them, with it.
  [ -z "$inner" ] || kill -KILL "$inner" 2>/dev/null || true
  inner=
}
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  stop_inner
  wait
  # The mounts live in the namespaces, which are gone by now; were one still
  # seen here, removing the root would reach into it.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "debian13-check: still mounted under $work; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'stop_inner; exit 130' INT
trap 'stop_inner; exit 143' TERM

started=$(date +%s)
stage_start=$started
# Prints how long the stage took, and since the start.
stage_done() {
  now=$(date +%s)
  printf '== %s: %d:%02d (%d:%02d in all)\n' "$1" $(((now - stage_start) / 60)) \
    $(((now - stage_start) % 60)) $(((now - started) / 60)) $(((now - started) % 60))
  stage_start=$now
}

# Runs CMD in private mount and pid namespaces, in the background so that a
# signal reaches the traps at once rather than after CMD. unshare gets
# SIGKILL when this shell dies, however it dies, and takes the namespaces'
# first process, and so all of them, with it.
contained() {
  setpriv --pdeathsig KILL \
    unshare --mount --pid --fork --propagation private --kill-child=SIGKILL "$@" &
  inner=$!
  status=0
  wait "$inner" || status=$?
  inner=
  return "$status"
}

echo "== debootstrap --variant=minbase $release from $mirror"
# What it mounts in the root goes with its mount namespace.
if ! contained debootstrap --variant=minbase "$release" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log"
  fail "debootstrap failed"
fi
# No service of a package installed in the root starts: there is no init in it.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
grep -E '^(PRETTY_NAME|VERSION)=' "$root/etc/os-release" | sed 's/^/  /'
stage_done debootstrap

# The tree, as package-check.sh copies it.
tree=$root/src/velquor-register-tool
./scripts/copy-tree.sh "$tree"

# Runs CMD in the root's tree.
in_root() {
  contained ./scripts/debian13-check.sh --inside "$root" "$@"
}

if [ $# -gt 0 ]; then
  in_root "$@"
  stage_done "$*"
  exit 0
fi

echo "== ./scripts/source-build-check.sh: the source package built in the clean root"
in_root ./scripts/source-build-check.sh
stage_done "source package"
# The previous release for the package check's upgrade, from git here.
./scripts/previous-release.sh --source "$root/src/previous-release.tar" >/dev/null
echo "== scripts/install-deps.sh"
in_root ./scripts/install-deps.sh
stage_done "packages"
echo "== scripts/build.sh"
in_root ./scripts/build.sh build
stage_done "build"
echo "== ./scripts/test.sh"
in_root ./scripts/test.sh
stage_done "tests"
echo "== ./scripts/package-check.sh"
in_root ./scripts/package-check.sh --previous-release /src/previous-release.tar
stage_done "package check"
echo "debian13-check: passed on $(sed -n 's/^PRETTY_NAME="\(.*\)"/\1/p' "$root/etc/os-release")"
