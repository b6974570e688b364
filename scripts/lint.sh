#!/bin/sh
# Lint: every C++ file of the tree formatted as .clang-format says, and
# clang-tidy (.clang-tidy's checks, warnings as errors) on the library and
# the front end with the project's compile commands. Configures build-lint/
# (compile commands only, nothing is built) unless BUILD_DIR names a build.
# Exits non-zero on any finding.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

files=$(git ls-files '*.cpp' '*.h' | sort -u)
echo "lint: clang-format on $(echo "$files" | wc -l) files"
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files

dir=${BUILD_DIR:-build-lint}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUILD_TESTING=OFF >/dev/null
sources=$(git ls-files 'velquor/*.cpp' 'velquor-register-tool/*.cpp' | sort -u | grep -v '_test\.cpp$')
echo "lint: clang-tidy on $(echo "$sources" | wc -l) files"
# shellcheck disable=SC2086
run-clang-tidy -quiet -p "$dir" -j "$(nproc)" $sources >"$dir/clang-tidy.log" 2>&1 || {
  sed "s/\x1b\[[0-9;]*m//g" "$dir/clang-tidy.log" | grep -E "warning:|error:" | sort -u
  echo "lint: clang-tidy found the above (whole output in $dir/clang-tidy.log)" >&2
  exit 1
}
echo "lint: clean"
