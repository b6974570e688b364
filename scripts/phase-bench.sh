#!/bin/sh
# One search broken into its phases (bench/phase_bench): builds into
# build-bench/ (RelWithDebInfo, as shipped) unless BUILD_DIR names another
# build, then runs bench/sandbox-phase-bench.sh inside the test sandbox.
#
#   scripts/phase-bench.sh [RUNS]        runs of each kind, default 30
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=bench/build-bench.sh
. bench/build-bench.sh
bench_build phase-bench.sh velquor-register-tool phase_bench credential_program
exec tests/sandbox/sandbox.sh bench/sandbox-phase-bench.sh "$dir" "${1:-30}"
