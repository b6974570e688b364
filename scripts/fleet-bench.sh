#!/bin/sh
# The fleet benchmark: bursts of simultaneous searches against one slapd,
# beside the same bursts of ldapsearch, and one slapd core's capacity. Builds
# into build-bench/ (RelWithDebInfo, as shipped; the first time it installs
# the packages too) unless BUILD_DIR names another build, then runs
# bench/sandbox-fleet-bench.sh inside the test sandbox.
#
#   scripts/fleet-bench.sh [N...]         burst sizes; default 100 200 400 800 1600
#   scripts/fleet-bench.sh --capacity     the capacity run only, no bursts
#
# KEY_TYPE is slapd's certificate key: rsa (RSA-2048, the default, as the
# sandbox's) or ecdsa (P-256). CAPACITY_CLIENTS (16) and CAPACITY_SECONDS (20)
# shape the capacity run; BURST_LIMIT (600) ends any run of a burst still
# going after that many seconds. Takes a few minutes on 2 cores; a
# measurement, it asserts nothing.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=bench/build-bench.sh
. bench/build-bench.sh
bench_build fleet-bench.sh velquor-register-tool burst search_load
exec tests/sandbox/sandbox.sh bench/sandbox-fleet-bench.sh "$dir" "$@"
