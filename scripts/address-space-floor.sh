#!/bin/sh
# The smallest address-space limit (ulimit -v) under which a search succeeds,
# with the CA store as installed and with a 20 MB bundle added: builds into
# build-bench/ (RelWithDebInfo, as shipped) unless BUILD_DIR names another
# build, then runs bench/sandbox-address-space-floor.sh inside the test sandbox.
#
#   scripts/address-space-floor.sh [TOOL...]    also measures other builds' binaries
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "address-space-floor.sh: run it as root: the sandbox makes namespaces" >&2
  exit 1
fi
dir=${BUILD_DIR:-build-bench}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  ./scripts/build.sh "$dir" -DBUILD_TESTING=OFF -DVELQUOR_BENCH=ON
else
  cmake -S . -B "$dir" -DVELQUOR_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target velquor-register-tool credential_program
fi
exec tests/sandbox/sandbox.sh bench/sandbox-address-space-floor.sh "$dir" "$@"
