#!/bin/sh
# Installs the build and test dependencies, then configures and builds into
# build/ (or the directory given, with further cmake options after it), with
# warnings as errors. `--target NAME` first builds only that target (and what
# it needs), e.g. `scripts/build.sh --target velquor-register-tool`.
set -eu
cd "$(dirname "$0")/.."
target=
if [ "${1:-}" = --target ]; then
  target=$2
  shift 2
fi
./scripts/install-deps.sh
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUOR_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${target:+--target "$target"}
