#!/bin/sh
# Runs the interop tests (or any command) inside the test sandbox when 389
# Directory Server is installed; exits 77, CTest's skip code, when it is not.
#
#   tests/interop/interop.sh build/tests/interop_tests [--gtest_filter=...]
set -eu
for cmd in dscreate dsctl ns-slapd; do
  if ! command -v "$cmd" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$cmd" ]; then
    echo "${0##*/}: skipped: 389 Directory Server is not installed ($cmd missing)" >&2
    exit 77
  fi
done
exec "$(dirname "$0")/../sandbox/sandbox.sh" "$@"
