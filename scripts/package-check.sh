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
# made before the install, which the purge keeps. Last, the package's own tests (debian/tests) under
# autopkgtest against it installed, a purge again and the same comparison.
# The .deb is left in build-deb/ (or the directory given).
#
# Needs root; refuses to run while the package is installed or a log is
# there, so that it never removes a package or a log it did not add.
set -eu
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
added=
platform_made=
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  [ -z "$added" ] || dpkg --purge "$package" >/dev/null 2>&1 || true
  # shellcheck disable=SC2086  # one word per directory, deepest first
  [ -z "$platform_made" ] || rmdir $platform_made 2>/dev/null || true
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
deb_name=${package}_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb

echo "== dpkg-buildpackage -us -uc -b"
build "$work/one/$package"
deb=$work/one/$deb_name
[ -f "$deb" ] || fail "no $deb_name after the build: $(ls "$work/one")"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{ print "  " $1, $2, $6 }'

# The package's version is the project's.
project=$(sed -n 's/^project(velquor-register-tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] ||
  fail "debian/changelog says $version, CMakeLists.txt $project"

echo "== lintian"
lintian --pedantic --fail-on error,warning,pedantic --display-info "$deb" ||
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
echo "package-check: passed ($out/$deb_name)"
