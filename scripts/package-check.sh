#!/bin/sh
# Builds the Debian package in build/ (or the directory given), checks its
# fields, installs it with dpkg, runs the installed command and reads its man
# page, then removes the package again. Needs root; refuses to run while the
# package is already installed, so that it never removes one it did not add.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
package=velquor-register-tool
installed=/usr/sbin/velquor-register-tool

fail() {
  echo "package-check: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run it as root: it installs the package"
if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  fail "$package is already installed; remove it first (dpkg -r $package)"
fi
./scripts/build.sh "$dir"
rm -f "$dir/${package}"_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir/${package}"_*.deb)
echo "== $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends

# The version is the project's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$dir/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version), project version $version"

# The package that holds a file; with /usr merged, dpkg may know it under
# /lib or under /usr/lib, as a link or as its target.
owner_of() {
  real=$(readlink -f "$1")
  for candidate in "$1" "$real" "${real#/usr}" "/usr${1#/usr}"; do
    dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/[:,].*//p' | grep . && return 0
  done
  return 1
}

# Every library the binary links directly comes from a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
binary="$dir/velquor-register-tool/velquor-register-tool"
for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # "soname => path", or the dynamic loader listed by its path alone.
  path=$(ldd "$binary" | awk -v lib="$soname" '
    $1 == lib { print $3; exit }
    { n = split($1, part, "/"); if (n > 1 && part[n] == lib) { print $1; exit } }')
  [ -n "$path" ] || fail "$soname: not found by ldd"
  owner=$(owner_of "$path") || fail "$soname ($path): no package holds it"
  echo "$depends" | sed 's/[,|]/\n/g' | awk '{ print $1 }' | grep -qxF "$owner" ||
    fail "$soname comes from $owner, which Depends lacks: $depends"
  echo "  $soname from $owner: in Depends"
done

echo "== dpkg -i"
trap 'dpkg -r "$package" >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
[ -x "$installed" ] || fail "$installed is missing after dpkg -i"
page=$(dpkg -L "$package" | grep '/man8/velquor-register-tool\.8')
[ -n "$page" ] || fail "no man page in section 8"
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page $page: $warnings"
echo "  $installed and $page installed; the page formats without warnings"

# The tool opens its log before anything else, help included, so it runs in a
# private mount namespace where the log directory exists.
echo "== $installed -h"
out=$(mktemp)
err=$(mktemp)
trap 'dpkg -r "$package" >/dev/null 2>&1 || true; rm -f "$out" "$err"' EXIT
status=0
# shellcheck disable=SC2016  # "$0" is the installed path, expanded by the inner shell
unshare --mount sh -c 'mount -t tmpfs package-check /var/opt &&
  mkdir -p /var/opt/halvex/log/telemetry && exec "$0" -h' "$installed" >"$out" 2>"$err" ||
  status=$?
cat "$err"
[ "$status" -eq 0 ] || fail "$installed -h exited with status $status"
[ ! -s "$out" ] || fail "$installed -h wrote to standard output: $(cat "$out")"
[ "$(head -n 1 "$err")" = "Usage of $installed:" ] || fail "no usage text on standard error"
grep -q '^  -register$' "$err" || fail "the usage text lacks -register"

echo "== dpkg -r"
dpkg -r "$package" >/dev/null
[ ! -e "$installed" ] || fail "$installed is still there after dpkg -r"
echo "package-check: passed"
