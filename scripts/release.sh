#!/bin/sh
# Cuts a release in two steps, so that one commit's tree is the release.
#
#   scripts/release.sh VERSION      (X.Y.Z)
#
# refuses unless the tree is clean and VERSION is above the latest release
# in debian/changelog, then adds the frame of VERSION's entry on top of
# debian/changelog and puts VERSION into the man page's footer and date and
# into the README. Prints the commits since the latest release, to write the
# entry from (scripts/version-check.sh refuses the frame until then).
#
#   scripts/release.sh --commit
#
# once the entry is written: refuses unless the files the first step changed
# are the only changes and scripts/version-check.sh passes, then commits
# them as "Release VERSION", the commit scripts/release-commit.sh finds.
# Publish that commit with scripts/apt-repo.sh once CI has passed on it.
set -eu
cd "$(dirname "$0")/.."

fail() {
  echo "release: $*" >&2
  exit 1
}

page=velquor-register-tool/velquor-register-tool.8
# What the first step changes, and the release commit holds.
release_files="debian/changelog $page README.md"
top_version() {
  sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p'
}

[ $# = 1 ] || { echo "usage: ${0##*/} VERSION | --commit" >&2; exit 2; }

if [ "$1" = --commit ]; then
  new=$(top_version <debian/changelog)
  last=$(git show HEAD:debian/changelog | top_version)
  dpkg --compare-versions "$new" gt "$last" 2>/dev/null ||
    fail "no release started: debian/changelog's latest entry, $last, is committed already (scripts/release.sh VERSION starts one)"
  # shellcheck disable=SC2086  # one word per file
  others=$({ git diff --name-only HEAD && git ls-files --others --exclude-standard; } |
    grep -vxF "$(echo $release_files | tr ' ' '\n')" || true)
  [ -z "$others" ] ||
    fail "changes besides the release's own ($release_files): $(echo "$others" | tr '\n' ' ')- commit or remove them first"
  ./scripts/version-check.sh >/dev/null
  # shellcheck disable=SC2086
  git commit -q -m "Release $new" -- $release_files
  echo "release: $new is commit $(git rev-parse HEAD); once CI passes on it, publish it with scripts/apt-repo.sh"
  exit 0
fi

new=$1
echo "$new" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || fail "$new is not a version X.Y.Z"
[ -z "$(git status --porcelain)" ] || fail "the tree is not clean: commit or remove what git status shows"
last=$(top_version <debian/changelog)
[ -n "$last" ] || fail "debian/changelog's first line names no version"
dpkg --compare-versions "$new" gt "$last" || fail "$new is not above the latest release, $last"

maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
{
  printf 'velquor-register-tool (%s) unstable; urgency=medium\n\n' "$new"
  printf '  * (to be written: what changed since %s, for an administrator:\n' "$last"
  printf '    behaviour, texts, package.)\n\n'
  printf ' -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -R)"
  cat debian/changelog
} >debian/changelog.new
mv debian/changelog.new debian/changelog

sed -i -e "s/^\.Os .*/.Os velquor-register-tool $new/" \
  -e "s/^\.Dd .*/.Dd $(LC_ALL=C date '+%B %-d, %Y')/" "$page"
sed -i "s/^The current release is [^;]*;/The current release is $new;/" README.md
./scripts/version-check.sh --frame-ok >/dev/null

echo "release: debian/changelog has the frame of $new; $page and README.md say $new."
if cut=$(./scripts/release-commit.sh "$last" 2>&1); then
  echo "release: the commits since $last ($(git log -1 --format=%h "$cut")):"
  git log --no-merges --format='  %h %s' "$cut..HEAD"
else
  echo "release: no list of the commits since $last: ${cut#release-commit: }"
fi
echo "release: write the entry in debian/changelog, then run scripts/release.sh --commit."
