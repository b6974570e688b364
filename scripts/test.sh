#!/bin/sh
# Builds and runs every test: the unit tests and the end-to-end tests, which
# run the real binary against a real slapd in private sandboxes (needs root).
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit` or
# `scripts/test.sh -LE slow`.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh build
cd build
# Each sandbox is a world of its own, so the tests run side by side. The ten
# slow drills spend their minutes on timers, not on the processor: a job for
# each of them, and a couple more for the tests that keep the cores busy.
ctest --output-on-failure -j"${VELQUOR_TEST_JOBS:-12}" "$@"
