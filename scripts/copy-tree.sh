#!/bin/sh
# Copies the project's tree to DIR (made if missing): the files git knows,
# committed or not, or, outside a clone, the tree without .git and build
# directories. Used where the tree must be built somewhere else.
#
#   scripts/copy-tree.sh DIR
set -eu
[ $# = 1 ] || { echo "usage: ${0##*/} DIR" >&2; exit 2; }
dest=$1
cd "$(dirname "$0")/.."
mkdir -p "$dest"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # shellcheck disable=SC2016  # "$f" is expanded by the inner shell
  git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ ! -e "$f" ] || printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | tar -xf - -C "$dest"
else
  tar --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$dest"
fi
