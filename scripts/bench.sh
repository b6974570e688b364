#!/bin/sh
# The benchmark against the directory's command-line tools: builds into
# build-bench/ (RelWithDebInfo, as shipped; the first time it installs the
# packages too) unless BUILD_DIR names another build, then runs
# bench/sandbox-bench.sh inside the test sandbox and prints its tables.
#
#   scripts/bench.sh [PAIRS]        measured pairs per comparison, default 20
#   BASELINE_TOOL=/abs/path/velquor-register-tool scripts/bench.sh 30
#                                   also the search against another build's
#
# Exits 1 when a command failed or a target was missed.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "bench.sh: run it as root: the sandbox makes namespaces" >&2
  exit 1
fi
dir=${BUILD_DIR:-build-bench}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  ./scripts/build.sh "$dir" -DBUILD_TESTING=OFF -DVELQUOR_BENCH=ON
else
  cmake -S . -B "$dir" -DVELQUOR_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target velquor-register-tool pair_bench empty_main \
    credential_program
fi
exec tests/sandbox/sandbox.sh bench/sandbox-bench.sh "$dir" "${1:-20}"
