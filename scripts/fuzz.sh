#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each one for
# FUZZ_SECONDS seconds (default 30), starting from a copy of its seed corpus
# in fuzz/corpus/<target>/ so the repository's corpus stays as it is. Any
# crash, leak, sanitizer report, broken invariant, hang or running out of
# memory fails the script; the failing inputs and logs stay in
# build-fuzz/findings/. The tool itself is built there too, so that clang
# builds it without warnings as well.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
  --no-install-recommends clang libclang-rt-14-dev >/dev/null

seconds=${FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVELQUOR_FUZZ=ON \
  -DVELQUOR_WERROR=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets velquor-register-tool

findings=build-fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

failed=""
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  cp -R "$seeds" "$work/$name"
  echo "== fuzz $name (${seconds}s)"
  if ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -error_exitcode=77 \
    -timeout_exitcode=77 -timeout=10 -detect_leaks=1 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work/$name" >"$findings/$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$findings/$name.log" || true
  else
    echo "fuzz $name: FAILED (log and input in $findings/)"
    tail -n 40 "$findings/$name.log"
    failed="$failed $name"
  fi
done

if [ -n "$failed" ]; then
  echo "== fuzzing found problems in:$failed"
  exit 1
fi
echo "== fuzzing found nothing"
