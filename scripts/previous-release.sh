#!/bin/sh
# The previous release (the entry of debian/changelog below the latest),
# from the commit whose tree is that release (scripts/release-commit.sh).
#
#   scripts/previous-release.sh DIR              builds its binary package
#                                                into DIR with
#                                                dpkg-buildpackage
#   scripts/previous-release.sh --source OUT.tar writes its source tree (git
#                                                archive), for a build where
#                                                there is no git history
#   scripts/previous-release.sh --from TAR DIR   builds it from such a tar
#
# A build leaves DIR/velquor-register-tool_VERSION_ARCH.deb and prints
# "VERSION from commit COMMIT" (or "from TAR"); --source prints
# "VERSION COMMIT". Needs the git history (a full clone) unless --from is
# given.
set -eu
usage() {
  echo "usage: ${0##*/} DIR | --source OUT.tar | --from TAR DIR" >&2
  exit 2
}
source_out=
from=
case ${1:-} in
  --source) [ $# = 2 ] || usage; source_out=$(realpath -m -- "$2") ;;
  --from) [ $# = 3 ] || usage; from=$(realpath -- "$2"); dir=$(realpath -m -- "$3") ;;
  -* | '') usage ;;
  *) [ $# = 1 ] || usage; dir=$(realpath -m -- "$1") ;;
esac
cd "$(dirname "$0")/.."
package=velquor-register-tool

fail() {
  echo "previous-release: $*" >&2
  exit 1
}

# The version on top of debian/changelog in the file given.
top_version() {
  sed -n "1s/^$package (\([^)]*\)) .*/\1/p" "$1"
}
latest=$(top_version debian/changelog)
previous=$(sed -n "2,\$s/^$package (\([^)]*\)) .*/\1/p" debian/changelog | head -n 1)
[ -n "$previous" ] || fail "debian/changelog names no release below $latest"

if [ -z "$from" ]; then
  commit=$(./scripts/release-commit.sh "$previous")
  if [ -n "$source_out" ]; then
    git archive --format=tar --prefix="$package/" -o "$source_out" "$commit"
    echo "$previous $commit"
    exit 0
  fi
  from_what="from commit $commit"
else
  from_what="from ${from##*/}"
fi

[ ! -e "$dir/$package" ] || fail "$dir/$package is there already"
mkdir -p "$dir"
if [ -z "$from" ]; then
  from=$dir/$package.tar
  git archive --format=tar --prefix="$package/" -o "$from" "$commit"
fi
tar -xf "$from" -C "$dir"
said=$(top_version "$dir/$package/debian/changelog")
[ "$said" = "$previous" ] || fail "the tree $from_what is release $said, not $previous"
if ! (cd "$dir/$package" && dpkg-buildpackage -us -uc -b) >"$dir/build.log" 2>&1; then
  tail -n 60 "$dir/build.log" >&2
  fail "dpkg-buildpackage of $previous failed (its output: $dir/build.log)"
fi
deb=${package}_${previous}_$(dpkg-architecture -q DEB_HOST_ARCH).deb
[ -f "$dir/$deb" ] || fail "no $deb after the build of $previous"
echo "$previous $from_what"
