#!/bin/sh
# Checks that the CTest entries of the end-to-end tests run every test the e2e
# binary holds, each exactly once: lists the binary's tests, then the tests
# that each entry's --gtest_filter=... selects, and names every test that no
# entry runs or that more than one runs.
# Usage: check-e2e-filters.sh E2E_BINARY --gtest_filter=FILTER...
set -eu
binary=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# GoogleTest lists "Suite." lines, each followed by its "  Test" lines; either
# may carry a "  # GetParam() = ..." comment.
list_tests() {
  "$binary" --gtest_list_tests "$@" |
    awk '/^[^ ]/ { suite = $1; next } { print suite $1 }'
}

list_tests >"$tmp/all"
[ -s "$tmp/all" ] || { echo "check-e2e-filters: $binary lists no tests" >&2; exit 1; }
: >"$tmp/selected"
for filter in "$@"; do
  list_tests "$filter" >>"$tmp/selected"
done
sort "$tmp/all" >"$tmp/all.sorted"
sort "$tmp/selected" >"$tmp/selected.sorted"
sort -u "$tmp/selected" | comm -23 "$tmp/all.sorted" - >"$tmp/left-out"
uniq -d "$tmp/selected.sorted" >"$tmp/twice"
status=0
if [ -s "$tmp/left-out" ]; then
  echo "check-e2e-filters: no CTest entry runs these tests (see tests/CMakeLists.txt):" >&2
  sed 's/^/  /' "$tmp/left-out" >&2
  status=1
fi
if [ -s "$tmp/twice" ]; then
  echo "check-e2e-filters: more than one CTest entry runs these tests:" >&2
  sed 's/^/  /' "$tmp/twice" >&2
  status=1
fi
[ "$status" -ne 0 ] || echo "check-e2e-filters: $(wc -l <"$tmp/all") tests, each run once"
exit "$status"
