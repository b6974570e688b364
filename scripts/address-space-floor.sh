#!/bin/sh
# The smallest address-space limit (ulimit -v) under which a search succeeds,
# with the CA store as installed and with a 20 MB bundle added: builds into
# build-bench/ (RelWithDebInfo, as shipped) unless BUILD_DIR names another
# build, then runs bench/sandbox-address-space-floor.sh inside the test sandbox.
#
#   scripts/address-space-floor.sh [TOOL...]    also measures other builds' binaries
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=bench/build-bench.sh
. bench/build-bench.sh
bench_build address-space-floor.sh velquor-register-tool credential_program
exec tests/sandbox/sandbox.sh bench/sandbox-address-space-floor.sh "$dir" "$@"
