#!/bin/sh
# Builds the tool and the end-to-end tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/, or the directory given)
# and runs the whole end-to-end suite, the slow tests included, against that
# tool, side by side as scripts/test.sh does. A sanitizer report changes the
# tool's exit status and fills its standard error, so the test that ran it
# fails. Extra arguments go to ctest, e.g. -R DrillTest.
set -eu
cd "$(dirname "$0")/.."
dir=build-asan
case "${1:-}" in -*|'') ;; *) dir=$1; shift ;; esac
./scripts/build.sh "$dir" -DVELQUOR_SANITIZE=ON
# A status no run of the tool gives, so that a report never reads as a
# plain failure of the tool. Every leak counts: nothing is suppressed.
export ASAN_OPTIONS=detect_leaks=1:exitcode=99
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99
export VELQUOR_TOOL="$PWD/$dir/velquor-register-tool/velquor-register-tool"
cd "$dir"
exec ctest --output-on-failure -j"${VELQUOR_TEST_JOBS:-12}" -L e2e "$@"
