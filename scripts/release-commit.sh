#!/bin/sh
# Prints the commit whose tree is release VERSION: the commit "Release
# VERSION" that scripts/release.sh --commit made, found in the history of
# HEAD as the one that added VERSION's entry to debian/changelog. Releases
# older than that command are named here. Needs the git history (a full
# clone).
#
#   scripts/release-commit.sh VERSION
set -eu
[ $# = 1 ] || { echo "usage: ${0##*/} VERSION" >&2; exit 2; }
version=$1
cd "$(dirname "$0")/.."

fail() {
  echo "release-commit: $*" >&2
  exit 1
}

git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "not a git clone: a release is found in its history"
case $version in
  # 0.1.0 was never cut: its commit is the last one whose postinst kept no
  # record of the directories it made.
  0.1.0) commit=6ce9d6c780f92aa6138ad50fb3d745e01c5f010c ;;
  *)
    # Merges show no change of their own here, so a release made on a
    # branch is found as the commit that made it.
    commit=$(git log --format='%H %s' -F -S "velquor-register-tool ($version) " -- debian/changelog |
      awk -v subject="Release $version" '{ hash = $1; sub(/^[^ ]* /, "") } $0 == subject { print hash }')
    [ -n "$commit" ] ||
      fail "no commit \"Release $version\" adds $version's entry to debian/changelog (made by scripts/release.sh --commit; a shallow clone lacks it; older releases are named in ${0##*/})"
    [ "$(echo "$commit" | wc -l)" = 1 ] ||
      fail "more than one commit \"Release $version\" adds its entry: $(echo "$commit" | tr '\n' ' ')"
    ;;
esac
git cat-file -e "$commit^{commit}" 2>/dev/null || fail "$version's commit $commit is not in this clone"
git merge-base --is-ancestor "$commit" HEAD || fail "$version's commit $commit is not in the history of HEAD"
said=$(git show "$commit:debian/changelog" | sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p')
[ "$said" = "$version" ] || fail "commit $commit names $said on top of debian/changelog, not $version"
echo "$commit"
