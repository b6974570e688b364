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
# shellcheck source=bench/build-bench.sh
. bench/build-bench.sh
bench_build bench.sh velquor-register-tool pair_bench empty_main credential_program
exec tests/sandbox/sandbox.sh bench/sandbox-bench.sh "$dir" "${1:-20}"
