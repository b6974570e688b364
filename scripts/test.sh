#!/bin/sh
# Builds and runs every test: the unit tests and the end-to-end tests, which
# run the real binary against a real slapd in a private sandbox (needs root).
# Extra arguments go to ctest, e.g. `scripts/test.sh -R unit`.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh build
cd build
ctest --output-on-failure "$@"
