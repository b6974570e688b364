#!/bin/sh
# Writes the source tree of the previous release (the entry of
# debian/changelog below the latest) to OUT as a tar archive (git archive),
# as it stood in the last commit before the version moved on: the first
# parent of the commit that put the latest entry on top. Needs the git
# history (a full clone). Prints the release's version and commit.
#
#   scripts/previous-release.sh OUT.tar
set -eu
[ $# = 1 ] || { echo "usage: ${0##*/} OUT.tar" >&2; exit 2; }
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."

fail() {
  echo "previous-release: $*" >&2
  exit 1
}

latest=$(sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p' debian/changelog)
previous=$(sed -n '2,$s/^velquor-register-tool (\([^)]*\)) .*/\1/p' debian/changelog | head -n 1)
[ -n "$previous" ] || fail "debian/changelog names no release below $latest"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "not a git clone: the previous release is taken from its history"
# Along the first parents, so that on a merged branch the move is the merge.
moved=$(git log --first-parent --format=%H -F -S "velquor-register-tool ($latest) " \
  -- debian/changelog | tail -n 1)
[ -n "$moved" ] || fail "no commit puts $latest on top of debian/changelog (a shallow clone?)"
commit=$(git rev-parse --verify -q "$moved^1") || fail "the commit that moved to $latest has no parent"
said=$(git show "$commit:debian/changelog" | sed -n '1s/^velquor-register-tool (\([^)]*\)) .*/\1/p')
[ "$said" = "$previous" ] || fail "commit $commit names $said on top of debian/changelog, not $previous"
git archive --format=tar --prefix=velquor-register-tool/ -o "$out" "$commit"
echo "$previous $commit"
