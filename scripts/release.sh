#!/bin/sh
# Starts release VERSION: refuses unless the tree is clean and VERSION is
# above the latest release in debian/changelog, then adds the frame of
# VERSION's entry on top of debian/changelog and puts VERSION into the man
# page's footer and date and into the README. Prints the commits since the
# latest release was cut, to write the entry from. Commits nothing: the
# maintainer writes the entry (scripts/version-check.sh refuses the frame
# until then), commits, and publishes with scripts/apt-repo.sh.
#
#   scripts/release.sh VERSION      (X.Y.Z)
set -eu
cd "$(dirname "$0")/.."

fail() {
  echo "release: $*" >&2
  exit 1
}

[ $# = 1 ] || { echo "usage: ${0##*/} VERSION" >&2; exit 2; }
new=$1
echo "$new" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || fail "$new is not a version X.Y.Z"
[ -z "$(git status --porcelain)" ] || fail "the tree is not clean: commit or remove what git status shows"
last=$(sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p' debian/changelog)
[ -n "$last" ] || fail "debian/changelog's first line names no version"
dpkg --compare-versions "$new" gt "$last" || fail "$new is not above the latest release, $last"

# The commit that put the latest release on top of the changelog.
cut=$(git log --first-parent --format=%H -F -S "velquor-register-tool ($last) " \
  -- debian/changelog | tail -n 1)

maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
{
  printf 'velquor-register-tool (%s) unstable; urgency=medium\n\n' "$new"
  printf '  * (to be written: what changed since %s, for an administrator:\n' "$last"
  printf '    behaviour, texts, package.)\n\n'
  printf ' -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -R)"
  cat debian/changelog
} >debian/changelog.new
mv debian/changelog.new debian/changelog

page=velquor-register-tool/velquor-register-tool.8
sed -i -e "s/^\.Os .*/.Os velquor-register-tool $new/" \
  -e "s/^\.Dd .*/.Dd $(LC_ALL=C date '+%B %-d, %Y')/" "$page"
sed -i "s/^The current release is [^;]*;/The current release is $new;/" README.md
./scripts/version-check.sh --frame-ok >/dev/null

echo "release: debian/changelog has the frame of $new; $page and README.md say $new."
if [ -n "$cut" ]; then
  echo "release: the commits since $last was cut ($(git log -1 --format=%h "$cut")):"
  git log --no-merges --format='  %h %s' "$cut..HEAD"
fi
echo "release: write the entry in debian/changelog, then commit."
