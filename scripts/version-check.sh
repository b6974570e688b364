#!/bin/sh
# Checks that the version is the same everywhere: debian/changelog's latest
# entry holds it (CMake reads it from there), and the man page's footer
# (.Os) and the README's "The current release is X.Y.Z;" repeat it. Also
# fails while the latest entry is still the unwritten frame that
# scripts/release.sh adds, unless --frame-ok is given.
#
#   scripts/version-check.sh [--frame-ok]
set -eu
cd "$(dirname "$0")/.."
frame_ok=
[ "${1:-}" != --frame-ok ] || frame_ok=yes

fail() {
  echo "version-check: $*" >&2
  exit 1
}

version=$(sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p' debian/changelog)
echo "$version" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' ||
  fail "debian/changelog's first line names no X.Y.Z version: $(head -n 1 debian/changelog)"

page=velquor-register-tool/velquor-register-tool.8
footer=$(sed -n 's/^\.Os //p' "$page")
[ "$footer" = "velquor-register-tool $version" ] ||
  fail "$page says '.Os $footer', not '.Os velquor-register-tool $version'"

said=$(sed -n 's/^The current release is \([^;]*\);.*/\1/p' README.md)
[ "$said" = "$version" ] ||
  fail "README.md says the current release is '$said', debian/changelog $version"

# The latest entry: its lines up to the first trailer line.
if [ -z "$frame_ok" ] &&
  sed -n '1,/^ -- /p' debian/changelog | grep -qF '(to be written:'; then
  fail "debian/changelog: the entry for $version is still to be written"
fi
echo "version-check: $version in debian/changelog, the man page and the README"
