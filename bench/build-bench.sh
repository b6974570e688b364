# shellcheck shell=sh
# Sourced by the benchmark scripts in scripts/, from the top of the tree:
# bench_build NAME TARGET... refuses to go on unless run as root (the sandbox
# makes namespaces), then sets dir to BUILD_DIR or build-bench/ and builds
# TARGET... there (RelWithDebInfo, as shipped; a first build makes the whole
# tree and installs the packages it needs).
bench_build() {
  name=$1
  shift
  if [ "$(id -u)" != 0 ]; then
    echo "$name: run it as root: the sandbox makes namespaces" >&2
    exit 1
  fi
  dir=${BUILD_DIR:-build-bench}
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    ./scripts/build.sh "$dir" -DBUILD_TESTING=OFF -DVELQUOR_BENCH=ON
  else
    cmake -S . -B "$dir" -DVELQUOR_BENCH=ON >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
  fi
}
