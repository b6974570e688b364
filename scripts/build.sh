#!/bin/sh
# Installs the build and test dependencies, then configures and builds into
# build/ (or the directory given as the first argument, with further cmake
# options after it), with warnings as errors.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUOR_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
