#!/bin/sh
# One search broken into its phases (bench/phase_bench): builds into
# build-bench/ (RelWithDebInfo, as shipped) unless BUILD_DIR names another
# build, then runs bench/sandbox-phase-bench.sh inside the test sandbox.
#
#   scripts/phase-bench.sh [RUNS]        runs of each kind, default 30
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "phase-bench.sh: run it as root: the sandbox makes namespaces" >&2
  exit 1
fi
dir=${BUILD_DIR:-build-bench}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  ./scripts/build.sh "$dir" -DBUILD_TESTING=OFF -DVELQUOR_BENCH=ON
else
  cmake -S . -B "$dir" -DVELQUOR_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target velquor-register-tool phase_bench \
    credential_program
fi
exec tests/sandbox/sandbox.sh bench/sandbox-phase-bench.sh "$dir" "${1:-30}"
