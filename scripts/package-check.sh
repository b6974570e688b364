#!/bin/sh
# Builds the Debian package with dpkg-buildpackage, twice, from two copies of
# the source tree in different places (the tree itself stays clean), and
# checks it the way an administrator meets it: lintian without errors,
# warnings or pedantic tags, the two builds byte for byte the same,
# hardening-check on the installed command, every linked library from a
# package in Depends, the man page, `-h` with status 0, log rotation, a search
# by the installed command against slapd in the sandbox
# (tests/sandbox/sandbox-demo), then dpkg -r keeping the log and dpkg --purge
# removing it with its directory, leaving /etc, /opt, /usr and /var as they
# were before the install (type, mode, owner and group of every path, and the
# packages dpkg knows); again with the platform's own /var/opt/halvex/log
# made before the install, which the purge keeps. Then the package's own
# tests (debian/tests) under autopkgtest against it installed, a purge again
# and the same comparison.
# Last, the way a fleet gets it: the first build is scripts/apt-repo.sh's,
# which also builds the source package and writes a signed apt repository
# (a throwaway key) holding it and the previous release, built from its
# release commit (scripts/previous-release.sh); apt installs the previous
# release from there, the site edits the logrotate configuration, apt
# upgrades (the edit, the log and its directory kept), and purge leaves the
# file system as before, or, after a previous release that kept no record of
# the directories it made (0.1.0), keeps exactly those; a purge past a busy
# mount point; apt refusing the repository once an index or Release is
# changed after signing, or when another key signed it. Then publishing:
# keys refused before anything is built (expired, expiring, revoked, weak,
# ambiguous), a failed publish leaving the repository byte for byte as it
# was, each architecture's index, Valid-Until, and a client that read the
# previous InRelease while a publish switched.
# The .deb is left in build-deb/ (or the directory given).
#
#   scripts/package-check.sh [--previous-release TAR] [OUT]
#
# The previous release's source comes from git (scripts/previous-release.sh)
# or, outside a clone, from TAR as `scripts/previous-release.sh --source`
# writes it.
#
# Needs root; refuses to run while the package is installed or a log is
# there, so that it never removes a package or a log it did not add.
set -eu
previous_tar=
if [ "${1:-}" = --previous-release ]; then
  [ $# -ge 2 ] || { echo "usage: ${0##*/} [--previous-release TAR] [OUT]" >&2; exit 2; }
  previous_tar=$(realpath "$2")
  shift 2
fi
cd "$(dirname "$0")/.."
out=${1:-build-deb}
package=velquor-register-tool
installed=/usr/sbin/velquor-register-tool
logdir=/var/opt/halvex/log/telemetry
log=$logdir/telemetry-velquor.log

fail() {
  echo "package-check: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run it as root: it installs the package"
case $(dpkg-query -W -f '${Status}' "$package" 2>/dev/null || true) in
  '' | *not-installed) ;;
  *) fail "$package is installed or its configuration is; remove it first (dpkg --purge $package)" ;;
esac
[ ! -e "$log" ] || fail "$log exists; purging the package would delete it"
./scripts/install-deps.sh

work=$(mktemp -d /tmp/package-check.XXXXXX)
# apt's sandbox user reads the repository under it.
chmod 755 "$work"
added=
platform_made=
server=
export GNUPGHOME="$work/gnupg"
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$added" ] || dpkg --purge "$package" >/dev/null 2>&1 || true
  # shellcheck disable=SC2086  # one word per directory, deepest first
  [ -z "$platform_made" ] || rmdir $platform_made 2>/dev/null || true
  # gpg started an agent for each throwaway keyring; they end with them.
  for home in "$GNUPGHOME" "$work/other-gnupg" "$work/keys-gnupg"; do
    [ ! -d "$home" ] || GNUPGHOME=$home gpgconf --kill gpg-agent 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What piuparts compares: every path under /etc, /opt, /usr and /var, one a
# line as "PATH<TAB>TYPE MODE OWNER:GROUP [LINK TARGET]", sorted, into FILE,
# and the packages dpkg knows with their versions and states into FILE.dpkg.
# Left out, as they change with any dpkg run or on their own:
#   /var/lib/dpkg   dpkg's database (status, file lists, triggers); what it
#                   says about packages is compared through dpkg-query
#   /var/lib/apt    apt's package lists (autopkgtest updates them) and its
#                   marks of what was installed by hand
#   /var/cache/apt  apt's downloaded packages and its binary caches, which
#                   apt makes afresh when they are missing
#   /var/cache/man  man-db's index, which its trigger builds, the first time
#                   included, when a man page comes or goes
#   /var/lib/swcatalog, /var/cache/swcatalog, /var/lib/app-info
#                   AppStream's catalogue (Debian 13), which its apt hook
#                   rebuilds from the package lists on every apt update
#   /var/log        logs, dpkg's and apt's among them
#   /var/tmp        any program's scratch space
# Contents and times are not compared: a file rewritten in place (a log, a
# state file) is the same path with the same type, mode and owner.
snapshot() {
  find /etc /opt /usr /var \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt \
    -o -path /var/cache/man -o -path /var/log -o -path /var/tmp \
    -o -path /var/lib/swcatalog -o -path /var/cache/swcatalog -o -path /var/lib/app-info \) \
    -prune \
    -o -printf '%p\t%y %#m %u:%g %l\n' | LC_ALL=C sort >"$1"
  dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' | LC_ALL=C sort >"$1.dpkg"
}

# Prints what differs between the snapshots BEFORE and AFTER, one line each:
# "added", "removed" or "changed" and the path; nothing when they agree.
snapshot_diff() {
  LC_ALL=C awk -F '\t' '
    FNR == NR { before[$1] = $2; next }
    !($1 in before) { print "added    " $1 "  (" $2 ")"; next }
    before[$1] != $2 { print "changed  " $1 "  (" before[$1] " -> " $2 ")" }
    { delete before[$1] }
    END { for (path in before) print "removed  " path "  (" before[path] ")" }
  ' "$1" "$2" | LC_ALL=C sort -k 2
  LC_ALL=C diff "$1.dpkg" "$2.dpkg" | sed -n 's/^< /dpkg knew  /p; s/^> /dpkg knows /p'
}

# Takes the snapshot NAME and fails, printing the differences, unless it is
# the one taken before the install (or the snapshot BASE); WHAT names what
# happened in between.
same_as_before() {
  snapshot "$work/$1"
  snapshot_diff "$work/${3:-before}" "$work/$1" >"$work/$1.differences"
  if [ -s "$work/$1.differences" ]; then
    sed 's/^/  /' "$work/$1.differences"
    fail "$2 left the file system changed"
  fi
  echo "  the same $(wc -l <"$work/$1") paths, types, modes and owners; the same packages"
}

# dpkg-buildpackage in SOURCE; the .deb lands beside it.
build() {
  ./scripts/copy-tree.sh "$1"
  if ! (cd "$1" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage in $1 failed"
  fi
}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb_name=${package}_${version}_$arch.deb

# Prints how long the step begun at $step_start took.
took() {
  echo "  ($(($(date +%s) - step_start)) s)"
}

# The version agrees everywhere.
./scripts/version-check.sh

echo "== the previous release, built from its release commit"
step_start=$(date +%s)
if [ -z "$previous_tar" ]; then
  release=$(./scripts/previous-release.sh "$work/previous")
else
  release=$(./scripts/previous-release.sh --from "$previous_tar" "$work/previous")
fi
previous_version=${release%% *}
dpkg --compare-versions "$previous_version" lt "$version" ||
  fail "the previous release, $previous_version, is not below $version"
previous_deb=$work/previous/${package}_${previous_version}_$arch.deb
[ -f "$previous_deb" ] || fail "no ${previous_deb##*/} after the build of $previous_version"
echo "  ${previous_deb##*/}, $release"
took

echo "== scripts/apt-repo.sh: source and binary packages, a repository signed by a throwaway key"
step_start=$(date +%s)
mkdir -m 700 "$GNUPGHOME"
# apt-repo.sh refuses a key that expires within 30 days.
gpg --batch --quiet --passphrase '' --quick-gen-key \
  "velquor-register-tool package check <package-check@example.invalid>" default default 1y 2>/dev/null
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$key" ] || fail "gpg made no key"
repo=$work/repo
./scripts/apt-repo.sh --build-dir "$work/one" "$key" "$repo" "$previous_deb" >"$work/apt-repo.log" ||
  { cat "$work/apt-repo.log"; fail "scripts/apt-repo.sh failed"; }
sed 's/^/  /' "$work/apt-repo.log"
# The keyring a fleet names in Signed-By: the key that signs, nothing else.
exported=$(gpg --batch --with-colons --show-keys "$repo/$package-archive-keyring.gpg" 2>/dev/null |
  awk -F: '$1 == "pub" { keys++; if ($5 != substr(key, 25)) other = 1 } $1 == "sub" { subs++ }
    END { print keys + 0, subs + 0, other + 0 }' key="$key")
[ "$exported" = "1 0 0" ] ||
  fail "the keyring holds other keys than $key (keys, subkeys, others: $exported)"
echo "  $package-archive-keyring.gpg: $key alone"
deb=$work/one/$deb_name
[ -f "$deb" ] || fail "no $deb_name after the build: $(ls "$work/one")"
# dists/SUITE is a link to the suite's generation in use.
suite=$(find "$repo/dists" -mindepth 1 -maxdepth 1 -type l -printf '%f\n')
case $suite in
  '' | *"
"*) fail "not one suite in $repo/dists: $suite" ;;
esac
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{ print "  " $1, $2, $6 }'
took

echo "== lintian: the source package and the binary packages"
lintian --pedantic --fail-on error,warning,pedantic --display-info \
  "$work/one/${package}_${version}_$arch.changes" ||
  fail "lintian reports errors, warnings or pedantic tags"
echo "  no errors, no warnings, no pedantic tags"

echo "== a second build, elsewhere, gives the same bytes"
build "$work/two/elsewhere/$package"
for built in "$work/one"/*.deb "$work/one"/*.ddeb; do
  [ -e "$built" ] || continue
  name=${built##*/}
  cmp "$built" "$work/two/elsewhere/$name" || fail "$name differs between the two builds"
  echo "  $name: identical"
done
mkdir -p "$out"
rm -f "$out/${package}"_*.deb
cp "$deb" "$out/"

echo "== the file system before the install"
# On a fresh Debian /var/opt is there and empty: base-files makes it in its
# maintainer script, and no package's file list holds it.
if [ -d /var/opt ]; then
  echo "  /var/opt: $(find /var/opt -mindepth 1 -maxdepth 1 | wc -l) entries, owned by $(dpkg-query -S /var/opt 2>/dev/null || echo 'no package')"
else
  # postinst would make it and purge keep it: the comparison below would fail
  # without saying why.
  fail "/var/opt is missing; the check needs it as Debian's base-files leaves it"
fi
snapshot "$work/before"
echo "  $(wc -l <"$work/before") paths under /etc, /opt, /usr and /var, $(wc -l <"$work/before.dpkg") packages"

echo "== dpkg -i"
added=yes
dpkg -i "$deb" >/dev/null
[ -x "$installed" ] || fail "$installed is missing after dpkg -i"
# A directory in the package's data would make dpkg count /var/opt and every
# directory below it as the package's own, and remove them on purge.
ours=$(dpkg -L "$package" | grep '^/var' || true)
[ -z "$ours" ] || fail "the package ships paths under /var: $ours"
# Control-flow protection cannot be had on Debian 12: its C start-up files
# (crt1.o, crti.o, crtn.o) lack the IBT and SHSTK marks, so the linker drops
# them from every program.
unwanted=--nocfprotection
# Debian 13's hardening-check looks for branch protection (AArch64's BTI and
# PAC) on every architecture; x86-64 has none.
if [ "$(dpkg-architecture -q DEB_HOST_ARCH)" = amd64 ] &&
  hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
  unwanted="$unwanted --nobranchprotection"
fi
# shellcheck disable=SC2086  # one word per option
hardening-check $unwanted "$installed" ||
  fail "hardening-check: $installed lacks a protection"

# The package that holds a file; with /usr merged, dpkg may know it under
# /lib or under /usr/lib, as a link or as its target, and list the diversions
# made for the merge ("diversion by libc6 from: ...") before any owner.
owner_of() {
  real=$(readlink -f "$1")
  for candidate in "$1" "$real" "${real#/usr}" "/usr${1#/usr}"; do
    dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion by ' |
      sed -n '1s/[:,].*//p' | grep . && return 0
  done
  return 1
}

# Every library the command links directly comes from a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
for soname in $(readelf -d "$installed" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # "soname => path", or the dynamic loader listed by its path alone.
  path=$(ldd "$installed" | awk -v lib="$soname" '
    $1 == lib { print $3; exit }
    { n = split($1, part, "/"); if (n > 1 && part[n] == lib) { print $1; exit } }')
  [ -n "$path" ] || fail "$soname: not found by ldd"
  owner=$(owner_of "$path") || fail "$soname ($path): no package holds it"
  echo "$depends" | sed 's/[,|]/\n/g' | awk '{ print $1 }' | grep -qxF "$owner" ||
    fail "$soname comes from $owner, which Depends lacks: $depends"
  echo "  $soname from $owner: in Depends"
done

# One TLS stack: neither libldap nor the GnuTLS and SASL libraries it would bring.
others=$(ldd "$installed" | grep -E 'libldap|libgnutls|libsasl2' || true)
[ -z "$others" ] || fail "the command loads libraries it must not: $others"
echo "  no libldap, libgnutls or libsasl2 loaded"

page=$(dpkg -L "$package" | grep '/man8/velquor-register-tool\.8')
[ -n "$page" ] || fail "no man page in section 8"
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page $page: $warnings"
echo "  $page formats without warnings"

for dir in /var/opt/halvex /var/opt/halvex/log "$logdir"; do
  [ -d "$dir" ] || fail "the package did not make $dir"
  [ "$(stat -c '%U:%G %a' "$dir")" = "root:root 755" ] ||
    fail "$dir: $(stat -c '%U:%G %a' "$dir"), not root:root 755"
done
echo "  $logdir made by the package's postinst, root:root 755"

# The administrator's documents, each told by one of its headings.
for doc in 'README.md:Install from the repository' 'operating.md:After a failure'; do
  path=$(dpkg -L "$package" | grep -x "/usr/share/doc/$package/${doc%%:*}.gz" || true)
  if [ -z "$path" ] || ! zcat "$path" | grep -q "^#* ${doc#*:}\$"; then
    fail "no ${doc%%:*} in /usr/share/doc/$package"
  fi
  echo "  $path"
done
completion=/usr/share/bash-completion/completions/$package
# shellcheck disable=SC2016  # expanded by bash
offered=$(bash -c '. "$1"; COMP_WORDS=("$2" -dere); COMP_CWORD=1; _velquor_register_tool
  echo "${COMPREPLY[*]}"' bash "$completion" "$package" 2>&1) || true
[ "$offered" = -deregister ] || fail "$completion completes -dere as '$offered'"
echo "  $completion completes -dere as -deregister"

echo "== $installed -h"
status=0
"$installed" -h >"$work/stdout" 2>"$work/stderr" || status=$?
cat "$work/stderr"
[ "$status" -eq 0 ] || fail "$installed -h exited with status $status"
[ ! -s "$work/stdout" ] || fail "$installed -h wrote to standard output: $(cat "$work/stdout")"
[ "$(head -n 1 "$work/stderr")" = "Usage of $installed:" ] || fail "no usage text on standard error"
grep -q '^  -register$' "$work/stderr" || fail "the usage text lacks -register"
[ -f "$log" ] || fail "$installed -h made no $log"

echo "== logrotate"
# A run that logs a line (register without its parameters fails at once), so
# that the log is not empty and gets rotated.
status=0
env -u ADMIN_PASSWD "$installed" -register >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "$installed -register without parameters exited with status $status"
grep -q ' Missing parameters$' "$log" || fail "$log lacks the line of the failed register"
logrotate --force --state "$work/logrotate.state" "/etc/logrotate.d/$package" ||
  fail "logrotate failed"
if [ ! -f "$log.1" ] || [ -e "$log" ]; then
  fail "logrotate did not rename $log to $log.1"
fi
"$installed" -h 2>/dev/null || fail "$installed -h failed after the rotation"
[ -f "$log" ] || fail "$installed -h made no new $log after the rotation"
echo "  ${log##*/} renamed to ${log##*/}.1; the next run starts a new one"

echo "== $installed in the sandbox: register, search, deregister against slapd"
if ! tests/sandbox/sandbox.sh tests/sandbox/sandbox-demo "$installed" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  fail "the installed command failed in the sandbox"
fi
grep -A 2 -F -- "\$ $installed -search" "$work/demo.log" | head -n 3
tail -n 1 "$work/demo.log"

echo "== dpkg -r"
dpkg -r "$package" >/dev/null 2>"$work/remove.log" || { cat "$work/remove.log"; fail "dpkg -r failed"; }
[ ! -e "$installed" ] || fail "$installed is still there after dpkg -r"
[ -f "$log" ] || fail "dpkg -r removed $log"
[ -f "$log.1" ] || fail "dpkg -r removed $log.1"
echo "  $installed gone, $log kept"

echo "== dpkg --purge"
dpkg --purge "$package" >/dev/null
added=
[ ! -e "$logdir" ] || fail "$logdir is still there after dpkg --purge: $(ls -A "$logdir")"
[ ! -e "/etc/logrotate.d/$package" ] || fail "/etc/logrotate.d/$package is still there"
echo "  $logdir and /etc/logrotate.d/$package gone"

echo "== the file system after the purge, against before the install"
same_as_before after "install, run and purge"

echo "== a platform that made /var/opt/halvex/log before the install"
# Purge removes only the directories postinst made: the platform's own stay,
# even when empty.
for dir in /var/opt/halvex /var/opt/halvex/log; do
  [ ! -d "$dir" ] || continue
  mkdir -m 0755 "$dir"
  platform_made="$dir $platform_made"
done
snapshot "$work/before-platform"
added=yes
dpkg -i "$deb" >/dev/null
[ -d "$logdir" ] || fail "the package did not make $logdir"
recorded=$(cat "/var/lib/$package/made-directories" 2>/dev/null || true)
[ "$recorded" = "$logdir" ] ||
  fail "postinst recorded as made: '$recorded', expected only $logdir"
dpkg --purge "$package" >/dev/null
added=
[ ! -e "$logdir" ] || fail "$logdir, which postinst made, is still there after dpkg --purge"
[ -d /var/opt/halvex/log ] || fail "dpkg --purge removed the platform's /var/opt/halvex/log"
echo "  $logdir gone; the platform's /var/opt/halvex/log kept"
same_as_before after-platform "install and purge with the platform's directories" before-platform
# shellcheck disable=SC2086  # one word per directory, deepest first
[ -z "$platform_made" ] || rmdir $platform_made
platform_made=

echo "== autopkgtest: debian/tests against the installed package"
# From a clean copy of the tree: the tests run there. apt, which autopkgtest
# runs to install the package and the tests' Depends, waits for a dpkg lock
# held by another apt run instead of failing. The null runner is this machine
# itself, which the test may change as the restriction isolation-machine
# asks (the file system is compared after it); Debian 13's no longer says so.
# autopkgtest's own Python writes no byte code under /usr/share/autopkgtest.
./scripts/copy-tree.sh "$work/dep8/$package"
printf 'DPkg::Lock::Timeout "900";\n' >"$work/apt.conf"
added=yes
status=0
APT_CONFIG=$work/apt.conf PYTHONDONTWRITEBYTECODE=1 \
  autopkgtest --ignore-restrictions isolation-machine \
  --output-dir "$work/dep8-output" "$deb" "$work/dep8/$package/" -- null \
  >"$work/dep8.log" 2>&1 || status=$?
dpkg --purge "$package" >/dev/null
added=
if [ "$status" -ne 0 ]; then
  cat "$work/dep8.log"
  fail "autopkgtest exited with status $status"
fi
sed -n '/^register-search-deregister /p' "$work/dep8-output/summary" | sed 's/^/  /'
grep -q '^register-search-deregister *PASS' "$work/dep8-output/summary" || fail "no PASS in the summary"

echo "== the file system after autopkgtest and a purge, against before the install"
same_as_before after-dep8 "autopkgtest and purge"

echo "== a purge past a busy mount point"
# The log directory a mount point in use (in a mount namespace of the
# purge's own): purge says so and goes on, and the record keeps what is left,
# so that the next purge, once the mount is gone, removes it.
step_start=$(date +%s)
added=yes
dpkg -i "$deb" >/dev/null
status=0
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --propagation private sh -c 'mount -t tmpfs busy "$1" && exec dpkg --purge "$2"' \
  sh "$logdir" "$package" >/dev/null 2>"$work/busy.log" || status=$?
[ "$status" -eq 0 ] || { cat "$work/busy.log"; fail "dpkg --purge failed on a busy $logdir"; }
grep -q "$logdir left in place" "$work/busy.log" ||
  fail "purge did not say it left $logdir: $(cat "$work/busy.log")"
sed 's/^/  /' "$work/busy.log"
recorded=$(LC_ALL=C sort "/var/lib/$package/made-directories" 2>/dev/null | tr '\n' ' ')
[ "$recorded" = "/var/opt/halvex /var/opt/halvex/log $logdir " ] ||
  fail "the record after the purge holds '$recorded', not the three directories left"
dpkg -i "$deb" >/dev/null
dpkg --purge "$package" >/dev/null
added=
same_as_before after-busy "a purge past a busy mount point, then install and purge"
took

# ---- The package's record of the directories it made, and a purge that
# follows no link. Each case ends with the file system as before the install.
made=/var/lib/$package/made-directories

# Fails unless the record holds exactly the directories given.
record_is() {
  recorded=$(LC_ALL=C sort "$made" 2>/dev/null | tr '\n' ' ')
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
  [ "$recorded" = "$expected" ] || fail "the record holds '$recorded', not '$expected'"
}

record_cases() {
  echo "== an install cut between recording a directory and making it"
  step_start=$(date +%s)
  added=yes
  dpkg --unpack "$deb" >/dev/null
  # A mkdir that kills postinst, as a kill or a crash would, right after
  # the first directory is recorded.
  mkdir -p "$work/killing-mkdir"
  # shellcheck disable=SC2016  # expanded by the shim
  printf '#!/bin/sh\ncase "$*" in */var/opt/halvex*) kill -9 $PPID ;; esac\nexec /bin/mkdir "$@"\n' \
    >"$work/killing-mkdir/mkdir"
  chmod 755 "$work/killing-mkdir/mkdir"
  status=0
  PATH=$work/killing-mkdir:$PATH "/var/lib/dpkg/info/$package.postinst" configure \
    >/dev/null 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "postinst went on past a killed mkdir"
  [ ! -e /var/opt/halvex ] || fail "the cut install made /var/opt/halvex"
  record_is /var/opt/halvex
  dpkg --configure "$package" >/dev/null
  record_is /var/opt/halvex /var/opt/halvex/log "$logdir"
  dpkg --purge "$package" >/dev/null
  added=
  echo "  recorded and not made, then made by the next configure; purge removes all"
  same_as_before after-cut "an install cut before its mkdir, configured again and purged"

  echo "== a mkdir that fails takes its directory out of the record"
  mkdir -m 0755 /var/opt/halvex
  platform_made=/var/opt/halvex
  : >/var/opt/halvex/log
  added=yes
  status=0
  dpkg -i "$deb" >/dev/null 2>"$work/mkdir-fails.log" || status=$?
  [ "$status" -ne 0 ] || fail "dpkg -i succeeded with a file where the log's parent goes"
  [ ! -s "$made" ] || fail "the record holds what no mkdir made: $(cat "$made")"
  rm /var/opt/halvex/log
  dpkg --configure "$package" >/dev/null
  record_is /var/opt/halvex/log "$logdir"
  dpkg --purge "$package" >/dev/null
  added=
  [ -d /var/opt/halvex ] || fail "purge removed /var/opt/halvex, which it did not make"
  rmdir /var/opt/halvex
  platform_made=
  echo "  the failed directory unrecorded; the ones made later recorded and removed"
  same_as_before after-mkdir-fails "a failed mkdir, then configure and purge"

  echo "== postinst warns of a log directory another user owns"
  mkdir -m 0755 /var/opt/halvex /var/opt/halvex/log
  platform_made="/var/opt/halvex/log /var/opt/halvex"
  chown 4242:4242 /var/opt/halvex/log
  added=yes
  dpkg -i "$deb" >/dev/null 2>"$work/warned.log"
  grep -qx "velquor-register-tool: warning: /var/opt/halvex/log is owned by uid 4242: .*" \
    "$work/warned.log" || fail "postinst did not warn: $(cat "$work/warned.log")"
  [ "$(grep -c . "$work/warned.log")" = 1 ] || fail "more than one line: $(cat "$work/warned.log")"
  [ -d "$logdir" ] || fail "postinst stopped at the warning"
  sed 's/^/  /' "$work/warned.log"
  dpkg --purge "$package" >/dev/null
  added=
  rmdir /var/opt/halvex/log /var/opt/halvex
  platform_made=
  same_as_before after-warned "an install below another user's directory, then purge"

  echo "== purge removes dated and numbered rotations, and links as links"
  added=yes
  dpkg -i "$deb" >/dev/null
  for name in log-20261211 log-20261204.gz log.2.gz; do
    : >"$logdir/telemetry-velquor.$name"
  done
  # A site that moved its log and a rotated copy elsewhere.
  mkdir -p "$work/elsewhere"
  for name in log log.1; do
    printf 'kept\n' >"$work/elsewhere/$name"
    ln -s "$work/elsewhere/$name" "$logdir/telemetry-velquor.$name"
  done
  dpkg --purge "$package" >/dev/null
  added=
  [ ! -e "$logdir" ] || fail "$logdir is still there after the purge: $(ls -A "$logdir")"
  for name in log log.1; do
    [ "$(cat "$work/elsewhere/$name")" = kept ] || fail "purge changed $work/elsewhere/$name"
  done
  echo "  -YYYYMMDD, -YYYYMMDD.gz, .N and .N.gz removed; the targets of links kept"
  same_as_before after-rotations "dated rotations and links, purged"

  echo "== purge past a log directory replaced by a link"
  added=yes
  dpkg -i "$deb" >/dev/null
  mkdir -p "$work/linked"
  printf 'kept\n' >"$work/linked/telemetry-velquor.log"
  printf 'kept\n' >"$work/linked/telemetry-velquor.log.1"
  rmdir "$logdir"
  ln -s "$work/linked" "$logdir"
  dpkg --purge "$package" >/dev/null 2>"$work/linked.log"
  added=
  grep -qx "velquor-register-tool: $logdir left in place: a symbolic link; $made keeps it" \
    "$work/linked.log" || fail "purge did not say it left the link: $(cat "$work/linked.log")"
  sed 's/^/  /' "$work/linked.log"
  [ -L "$logdir" ] || fail "purge removed the link $logdir"
  for name in telemetry-velquor.log telemetry-velquor.log.1; do
    [ "$(cat "$work/linked/$name")" = kept ] || fail "purge went through the link to $name"
  done
  record_is /var/opt/halvex /var/opt/halvex/log "$logdir"
  rm "$logdir"
  added=yes
  dpkg -i "$deb" >/dev/null
  dpkg --purge "$package" >/dev/null
  added=
  same_as_before after-linked "a purge past a link, then install and purge"

  echo "== purge past a mount point that holds files; a record that cannot be rewritten stays"
  # In a mount namespace of the purge's own; the first time a directory
  # stands where the new record goes, so the purge fails and the old stays.
  added=yes
  dpkg -i "$deb" >/dev/null
  mkdir "$made.new"
  for attempt in blocked free; do
    status=0
    # shellcheck disable=SC2016  # expanded by the inner shell
    unshare --mount --propagation private sh -c \
      'mount -t tmpfs busy "$1" && : >"$1/other" && exec dpkg --purge "$2"' \
      sh "$logdir" "$package" >/dev/null 2>"$work/mounted.log" || status=$?
    grep -q "$logdir left in place: a mount point" "$work/mounted.log" ||
      fail "purge did not say it left the mount point: $(cat "$work/mounted.log")"
    record_is /var/opt/halvex /var/opt/halvex/log "$logdir"
    if [ "$attempt" = blocked ]; then
      [ "$status" -ne 0 ] || fail "purge succeeded without writing its record"
      echo "  the new record blocked: purge fails, the record keeps its three lines"
      rmdir "$made.new"
    else
      [ "$status" -eq 0 ] || { cat "$work/mounted.log"; fail "purge failed past a mount point"; }
      sed 's/^/  /' "$work/mounted.log"
    fi
  done
  dpkg -i "$deb" >/dev/null
  dpkg --purge "$package" >/dev/null
  added=
  same_as_before after-mounted "a purge past a mount point that holds files, then install and purge"
  took
}
record_cases

# apt with this check's own sources, lists and caches, so that no other apt
# run on the machine sees the repository, or fails on the broken ones below.
# The source is a deb822 stanza as docs/operating.md gives it, with the repository's
# key as its Signed-By.
mkdir -p "$work/apt/sources.list.d"
: >"$work/apt/sources.list"
{
  printf 'Dir::Etc::SourceList "%s";\n' "$work/apt/sources.list"
  printf 'Dir::Etc::SourceParts "%s";\n' "$work/apt/sources.list.d"
  printf 'Dir::State::Lists "%s";\n' "$work/apt/lists"
  printf 'Dir::Cache "%s";\n' "$work/apt/cache"
  printf 'DPkg::Lock::Timeout "900";\n'
  printf 'Acquire::http::Proxy::127.0.0.1 "DIRECT";\n'
} >"$work/apt/apt.conf"
# Points apt at the repository DIR, signed by the keyring KEYRING, with
# fresh lists.
use_repository() {
  case $1 in
    http://*) uri=$1 ;;
    *) uri=file:$1 ;;
  esac
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$uri" "$suite" "$2" >"$work/apt/sources.list.d/$package.sources"
  rm -rf "$work/apt/lists" "$work/apt/cache"
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
}
# Serves DIR over HTTP on a free loopback port, as base_url, until the
# check ends: waits up to 10 s for the server to answer, and tries another
# port when the one drawn is taken.
serve() {
  for _ in 1 2 3 4 5; do
    port=$(shuf -i 20000-60999 -n 1)
    busybox httpd -f -p "127.0.0.1:$port" -h "$1" &
    server=$!
    for _ in $(seq 100); do
      # Any answer will do: DIR has no index page.
      if busybox wget -S -O /dev/null "http://127.0.0.1:$port/" 2>&1 | grep -q '^ *HTTP/'; then
        base_url=http://127.0.0.1:$port
        return
      fi
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    kill "$server" 2>/dev/null || true
    server=
  done
  fail "busybox httpd did not serve $1 on 127.0.0.1"
}
# apt-get as an unattended upgrade runs it: no question, a conffile the site
# changed kept.
apt_get() {
  APT_CONFIG=$work/apt/apt.conf DEBIAN_FRONTEND=noninteractive \
    apt-get -q -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}
installed_version() {
  dpkg-query -W -f '${Version}' "$package" 2>/dev/null || true
}

# Installs the previous release with apt, runs it, and edits the logrotate
# configuration as a site would.
install_previous() {
  apt_get install "$package=$previous_version" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install $package=$previous_version failed"; }
  [ "$(installed_version)" = "$previous_version" ] ||
    fail "apt installed '$(installed_version)', not $previous_version"
  status=0
  env -u ADMIN_PASSWD "$installed" -register >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$previous_version: -register without parameters exited with status $status"
  grep -q ' Missing parameters$' "$log" || fail "$previous_version logged no line to $log"
  sed -i 's/^\trotate 8$/\trotate 52/' "/etc/logrotate.d/$package"
  grep -q '^.rotate 52$' "/etc/logrotate.d/$package" || fail "the site's edit did not take"
}

# Upgrades to this release with apt and checks what the upgrade kept.
upgrade() {
  lines=$(wc -l <"$log")
  apt_get install "$package" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install $package (the upgrade) failed"; }
  [ "$(installed_version)" = "$version" ] || fail "apt upgraded to '$(installed_version)', not $version"
  grep -q '^.rotate 52$' "/etc/logrotate.d/$package" ||
    fail "the upgrade lost the site's edit of /etc/logrotate.d/$package"
  [ "$(stat -c '%U:%G %a' "$logdir")" = "root:root 755" ] ||
    fail "$logdir is gone or changed after the upgrade"
  [ "$(wc -l <"$log")" = "$lines" ] || fail "$log changed in the upgrade"
  "$installed" -h 2>/dev/null || fail "$installed -h failed after the upgrade"
}

echo "== upgrade through apt: $previous_version, then $version, from the signed repository ($suite)"
step_start=$(date +%s)
use_repository "$repo" "$repo/$package-archive-keyring.gpg"
apt_get update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed"; }
APT_CONFIG=$work/apt/apt.conf apt-cache policy "$package" | sed -n '3,$p' | sed 's/^ */  /'
added=yes
install_previous
record=/var/lib/$package/made-directories
recorded=
[ ! -e "$record" ] || recorded=yes
echo "  $previous_version installed and run (${recorded:+a record of the directories it made}${recorded:-no record of the directories it made}); /etc/logrotate.d/$package edited (rotate 52)"
upgrade
echo "  $version: the edit, $logdir and its log kept; -h works"
if ! tests/sandbox/sandbox.sh tests/sandbox/sandbox-demo "$installed" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  fail "the upgraded command failed in the sandbox"
fi
echo "  $(tail -n 1 "$work/demo.log")"
if [ -n "$recorded" ]; then
  [ -s "$record" ] || fail "the upgrade lost the record of the directories $previous_version made"
  apt_get purge "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
  added=
  same_as_before after-upgrade "install $previous_version, upgrade to $version and purge"
else
  # Nothing tells the directories such a release made from a platform's:
  # purge keeps them all, and says so.
  [ ! -e "$record" ] || fail "the upgrade recorded directories it did not make"
  apt_get purge "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
  added=
  grep -q "$logdir left in place: no record" "$work/apt.log" || fail "purge did not say it kept $logdir"
  [ -z "$(ls -A "$logdir")" ] || fail "purge left files in $logdir: $(ls -A "$logdir")"
  snapshot "$work/after-unrecorded"
  snapshot_diff "$work/before" "$work/after-unrecorded" | awk '{ print $1, $2 }' >"$work/unrecorded.differences"
  printf 'added %s\n' /var/opt/halvex /var/opt/halvex/log "$logdir" >"$work/unrecorded.expected"
  if ! cmp -s "$work/unrecorded.differences" "$work/unrecorded.expected"; then
    sed 's/^/  /' "$work/unrecorded.differences"
    fail "purge without a record changed more or less than keeping the three directories"
  fi
  echo "  purge kept $logdir and its parents, empty, and said so; nothing else changed"
  rmdir "$logdir" /var/opt/halvex/log /var/opt/halvex
  same_as_before after-upgrade "install $previous_version, upgrade to $version, purge, and the three directories removed by hand"
fi
took

echo "== apt refuses the repository when what it gets does not match the signature"
step_start=$(date +%s)
mkdir -m 700 "$work/other-gnupg"
GNUPGHOME=$work/other-gnupg gpg --batch --quiet --passphrase '' --quick-gen-key \
  "someone else <someone@example.invalid>" default default 1d 2>/dev/null
packages=dists/$suite/main/binary-$arch/Packages
# Each case changes a copy of the repository after signing.
for case in packages release other-key; do
  rm -rf "$work/bad"
  cp -a "$repo" "$work/bad"
  case $case in
    packages)
      what="one byte of Packages, in every copy apt may fetch (Packages.gz made from it, by-hash/)"
      sed -i '0,/^Version: /s/^Version: 0/Version: 9/' "$work/bad/$packages"
      ! cmp -s "$repo/$packages" "$work/bad/$packages" || fail "Packages unchanged"
      gzip -9n -c "$work/bad/$packages" >"$work/bad/$packages.gz"
      for copy in "$work/bad/${packages%/*}"/by-hash/*/*; do
        for form in "$packages" "$packages.gz"; do
          ! cmp -s "$copy" "$repo/$form" || cp "$work/bad/$form" "$copy"
        done
      done
      ;;
    release)
      what="one byte of the signed text of InRelease, and of Release"
      sed -i '0,/^Label: /s/^Label: v/Label: w/' \
        "$work/bad/dists/$suite/InRelease" "$work/bad/dists/$suite/Release"
      ;;
    other-key)
      what="Release signed anew by a key that Signed-By does not name"
      rm "$work/bad/dists/$suite/InRelease" "$work/bad/dists/$suite/Release.gpg"
      GNUPGHOME=$work/other-gnupg gpg --batch --quiet --digest-algo SHA512 --clearsign \
        --output "$work/bad/dists/$suite/InRelease" "$work/bad/dists/$suite/Release"
      GNUPGHOME=$work/other-gnupg gpg --batch --quiet --digest-algo SHA512 --armor \
        --detach-sign --output "$work/bad/dists/$suite/Release.gpg" "$work/bad/dists/$suite/Release"
      ;;
  esac
  use_repository "$work/bad" "$repo/$package-archive-keyring.gpg"
  status=0
  apt_get update >"$work/apt.log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || { cat "$work/apt.log"; fail "$what: apt-get update succeeded"; }
  grep -q -E "^(E|W|Error|Warning): .*file:$work/bad" "$work/apt.log" ||
    { cat "$work/apt.log"; fail "$what: apt-get update failed without naming the repository"; }
  candidate=$(APT_CONFIG=$work/apt/apt.conf apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
  [ -z "$candidate" ] || [ "$candidate" = "(none)" ] || fail "$what: apt offers $package $candidate"
  reason=$(grep -m 1 -o -E 'Hash Sum mismatch|BADSIG|NO_PUBKEY|[Nn]ot signed|Missing key' "$work/apt.log" ||
    echo "status $status")
  echo "  $what: apt-get update fails ($reason); nothing to install"
done
took

# What a repository holds, byte for byte: every path with its type, mode and
# link target, and the checksum of every file.
repository_listing() {
  (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k 2)
}
repository_listing "$repo" >"$work/repo.listing"

echo "== publishing: keys refused before anything is built"
step_start=$(date +%s)
keys=$work/keys-gnupg
mkdir -m 700 "$keys"
# A throwaway key in $keys, made with the arguments given.
new_key() {
  GNUPGHOME=$keys gpg --batch --quiet --yes --passphrase '' "$@" 2>"$work/gpg.log" ||
    { cat "$work/gpg.log"; fail "gpg $*: failed"; }
}
fingerprint_of() {
  GNUPGHOME=$keys gpg --batch --with-colons --list-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
new_key --faked-system-time 20200101T000000 --quick-gen-key "expired <expired@example.invalid>" ed25519 default 1y
new_key --quick-gen-key "expiring <expiring@example.invalid>" ed25519 default 10d
new_key --quick-gen-key "revoked <revoked@example.invalid>" ed25519 default 1y
sed 's/^:-----BEGIN/-----BEGIN/' "$keys/openpgp-revocs.d/$(fingerprint_of revoked@example.invalid).rev" |
  GNUPGHOME=$keys gpg --batch --quiet --import 2>/dev/null
new_key --quick-gen-key "rsa2048 <rsa2048@example.invalid>" rsa2048 default 1y
new_key --quick-gen-key "dsa <dsa@example.invalid>" dsa2048 default 1y
new_key --quick-gen-key "weak subkey <weak-subkey@example.invalid>" ed25519 cert 1y
new_key --quick-add-key "$(fingerprint_of weak-subkey@example.invalid)" rsa2048 sign 1y
new_key --quick-gen-key "twin <twin@example.invalid>" ed25519 default 1y
new_key --quick-gen-key "twin <twin@example.invalid>" ed25519 default 1y
# Each line: the key as named, and what apt-repo.sh must say (an extended
# regular expression).
while IFS='|' read -r named said; do
  status=0
  GNUPGHOME=$keys ./scripts/apt-repo.sh --build-dir "$work/refused" "$named" "$repo" >"$work/refused.log" 2>&1 ||
    status=$?
  [ "$status" = 1 ] || { cat "$work/refused.log"; fail "$named: apt-repo.sh exited with status $status"; }
  grep -q -E "$said" "$work/refused.log" || { cat "$work/refused.log"; fail "$named: apt-repo.sh did not say: $said"; }
  [ ! -e "$work/refused" ] || fail "$named: apt-repo.sh built before refusing the key"
  echo "  $named: $(grep -m 1 -E "$said" "$work/refused.log" | sed 's/^apt-repo: //')"
done <<'END'
expired@example.invalid|its primary key expired on 2020-
expiring@example.invalid|its primary key expires on .*, within 30 days
revoked@example.invalid|its primary key is revoked
rsa2048@example.invalid|its primary key is RSA of 2048 bits: the key must be RSA of 3072 bits or more, or Ed25519
dsa@example.invalid|its primary key is DSA of 2048 bits
weak-subkey@example.invalid|its signing subkey [0-9A-F]{40} is RSA of 2048 bits
twin@example.invalid|'twin@example.invalid' names 2 secret keys; name one by its fingerprint
END
twins=$(GNUPGHOME=$keys gpg --batch --with-colons --list-keys twin@example.invalid | awk -F: '$1 == "fpr" { print $10 }')
for twin in $twins; do
  grep -q "^  $twin  twin <twin@example.invalid>$" "$work/refused.log" || fail "apt-repo.sh did not list $twin as a candidate"
done
repository_listing "$repo" | cmp -s - "$work/repo.listing" || fail "a refused key changed the repository"
echo "  the repository unchanged"
took

echo "== publishing: a publish that fails leaves the repository byte for byte as it was"
step_start=$(date +%s)
# Accepted, but it cannot sign without its passphrase: the agent that made
# it is stopped, and holds the passphrase no more.
GNUPGHOME=$keys gpg --batch --quiet --pinentry-mode loopback --passphrase secret \
  --quick-gen-key "passphrase <passphrase@example.invalid>" ed25519 default 1y 2>/dev/null
GNUPGHOME=$keys gpgconf --kill gpg-agent
# Packages of another architecture and of all, and one named like the
# published .deb, with other bytes.
other=arm64
[ "$arch" != arm64 ] || other=amd64
for probe in "package-check-probe $other" "package-check-probe-all all"; do
  mkdir -p "$work/probe/${probe% *}/DEBIAN"
  printf 'Package: %s\nVersion: 1.0\nArchitecture: %s\nMaintainer: package check <package-check@example.invalid>\nDescription: a probe of the repository\n' \
    "${probe% *}" "${probe#* }" >"$work/probe/${probe% *}/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/probe/${probe% *}" "$work/probe/${probe% *}_1.0_${probe#* }.deb" >/dev/null
done
probes="$work/probe/package-check-probe_1.0_$other.deb $work/probe/package-check-probe-all_1.0_all.deb"
mkdir "$work/probe/clash"
cp "$work/probe/package-check-probe_1.0_$other.deb" "$work/probe/clash/$deb_name"
# Each line: what goes wrong, the GNUPGHOME and key, the package files, and
# what apt-repo.sh must say first.
while IFS='|' read -r what home named files said; do
  status=0
  # shellcheck disable=SC2086  # one word per file
  GNUPGHOME=$home ./scripts/apt-repo.sh --no-build "$named" "$repo" $files >"$work/failed.log" 2>&1 || status=$?
  [ "$status" = 1 ] || { cat "$work/failed.log"; fail "$what: apt-repo.sh exited with status $status"; }
  grep -q -E "$said" "$work/failed.log" || { cat "$work/failed.log"; fail "$what: apt-repo.sh did not say: $said"; }
  case $what in
    *'after the indices were built')
      grep -q '^apt-repo: indices and Release of ' "$work/failed.log" ||
        { cat "$work/failed.log"; fail "$what: apt-repo.sh failed before the indices were built"; }
      ;;
  esac
  grep -qxF "apt-repo: nothing published; $repo is as it was" "$work/failed.log" ||
    { cat "$work/failed.log"; fail "$what: apt-repo.sh did not say the repository is as it was"; }
  repository_listing "$repo" | cmp -s - "$work/repo.listing" || fail "$what: the repository changed"
  echo "  $what: $(grep -m 1 -E "$said" "$work/failed.log" | sed 's/^apt-repo: //'); the repository unchanged"
done <<END
signing after the indices were built|$keys|passphrase@example.invalid|$probes|^apt-repo: signing Release with [0-9A-F]{40} failed\$
a file named like a published one|$GNUPGHOME|$key|$work/probe/clash/$deb_name|is published with other bytes
END
use_repository "$repo" "$repo/$package-archive-keyring.gpg"
apt_get update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed after the failed publishes"; }
candidate=$(APT_CONFIG=$work/apt/apt.conf apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
[ "$candidate" = "$version" ] || fail "after the failed publishes apt offers '$candidate', not $version"
echo "  apt-get update works; apt offers $package $candidate"
took

echo "== publishing again: each architecture's index, Valid-Until, a client between two generations"
step_start=$(date +%s)
cp -a "$repo" "$work/next"
cp "$repo/dists/$suite/InRelease" "$work/InRelease.before"
# shellcheck disable=SC2086  # one word per file
./scripts/apt-repo.sh --no-build --valid-for 7 "$key" "$work/next" $probes >"$work/apt-repo.log" 2>&1 ||
  { cat "$work/apt-repo.log"; fail "scripts/apt-repo.sh --no-build failed"; }
sed 's/^/  /' "$work/apt-repo.log"
next=$work/next/dists/$suite
[ -L "$next" ] || fail "dists/$suite is no symbolic link"
generations=$(find "$work/next/dists" -mindepth 1 -maxdepth 1 -type d | wc -l)
[ "$generations" = 1 ] || fail "dists holds $generations generations, not the one in use"
cmp -s "$work/next/$package-archive-keyring.gpg" "$repo/$package-archive-keyring.gpg" ||
  fail "publishing again with the same key changed the keyring"
architectures=$(printf '%s\n' "$arch" "$other" | LC_ALL=C sort | tr '\n' ' ')
[ "$(sed -n 's/^Architectures: //p' "$next/Release") " = "$architectures" ] ||
  fail "Release names the architectures '$(sed -n 's/^Architectures: //p' "$next/Release")', not '$architectures'"
# Each line: an architecture and the packages its index must list.
while read -r index_arch names; do
  index=$next/main/binary-$index_arch/Packages
  strays=$(sed -n 's/^Architecture: //p' "$index" | grep -vx -e "$index_arch" -e all || true)
  [ -z "$strays" ] || fail "binary-$index_arch/Packages lists packages of $(echo "$strays" | sort -u | tr '\n' ' ')"
  listed=$(sed -n 's/^Package: //p' "$index" | LC_ALL=C sort -u | tr '\n' ' ')
  [ "$listed" = "$names " ] || fail "binary-$index_arch/Packages lists $listed, not $names"
  echo "  binary-$index_arch/Packages: $listed"
done <<END
$arch package-check-probe-all $package
$other package-check-probe package-check-probe-all
END
released=$(date -d "$(sed -n 's/^Date: //p' "$next/Release")" +%s)
until=$(date -d "$(sed -n 's/^Valid-Until: //p' "$next/Release")" +%s)
[ $((until - released)) = $((7 * 86400)) ] || fail "Valid-Until is not 7 days after Date"
! grep -q '^Valid-Until: ' "$repo/dists/$suite/Release" || fail "a publish without --valid-for wrote Valid-Until"
echo "  Valid-Until: $(sed -n 's/^Valid-Until: //p' "$next/Release"), 7 days after Date"
# A client that read the previous InRelease before the switch fetches the
# indices it lists from the new generation: by-hash/ still holds them.
# A fleet reads the repository over HTTP, where apt asks for the by-hash
# path; served as a file: source, Debian 13's apt reads the plain index
# beside it instead.
mkdir "$work/served"
cp -a "$work/next" "$work/served/next"
cp -a "$work/next" "$work/served/between"
cp "$work/InRelease.before" "$work/served/between/dists/$suite/InRelease"
rm "$work/served/between/dists/$suite/Release" "$work/served/between/dists/$suite/Release.gpg"
serve "$work/served"
# Each line: the repository, what apt must offer of the probe of all and
# of the package.
while read -r copy probe_candidate package_candidate; do
  use_repository "$base_url/$copy" "$repo/$package-archive-keyring.gpg"
  apt_get update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "$copy: apt-get update failed"; }
  offered=
  for name in package-check-probe-all "$package"; do
    candidate=$(APT_CONFIG=$work/apt/apt.conf apt-cache policy "$name" | sed -n 's/^ *Candidate: //p')
    offered="$offered ${candidate:-none}"
  done
  [ "$offered" = " $probe_candidate $package_candidate" ] ||
    fail "$copy: apt offers package-check-probe-all and $package as$offered, not $probe_candidate $package_candidate"
  echo "  $copy: apt-get update works; apt offers package-check-probe-all ${offered# }"
done <<END
next 1.0 $version
between none $version
END
took
echo "package-check: passed ($out/$deb_name)"
