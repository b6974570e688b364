#!/bin/sh
# Copies the project's tree to DIR (made if missing; a relative DIR is taken
# from the caller's directory): the files git knows, committed or not, or,
# outside a clone, the tree without .git and build directories. Used where
# the tree must be built somewhere else. With --tracked, in a clone, only the
# files git tracks (as they are in the working tree): what a source package
# ships. Fails when any step of the copy fails: the archive is written to a
# file and then unpacked, no pipe hides an error.
#
#   scripts/copy-tree.sh [--tracked] DIR
set -eu
usage() {
  echo "usage: ${0##*/} [--tracked] DIR" >&2
  exit 2
}
others=--others
if [ "${1:-}" = --tracked ]; then
  others=
  shift
fi
[ $# = 1 ] || usage
case $1 in
  /*) dest=$1 ;;
  *) dest=$PWD/$1 ;;
esac
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/copy-tree.XXXXXX)
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # $others is empty or one option.
  # shellcheck disable=SC2086
  git ls-files -z --cached $others --exclude-standard >"$work/known"
  # Files deleted but still in the index are left out.
  # shellcheck disable=SC2016  # "$f" is expanded by the inner shell
  xargs -0 sh -c 'for f; do [ ! -e "$f" ] || printf "%s\0" "$f"; done' sh \
    <"$work/known" >"$work/present"
  tar --null --verbatim-files-from -T "$work/present" -cf "$work/tree.tar"
else
  tar --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf "$work/tree.tar" .
fi
mkdir -p "$dest"
tar -xf "$work/tree.tar" -C "$dest"
