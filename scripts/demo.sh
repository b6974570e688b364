#!/bin/sh
# The quick-start demo, as root on Debian: installs the packages, builds the tool into
# build/ (or the directory given), then registers, searches and deregisters
# against a throwaway slapd inside a private sandbox, showing each command,
# its output, exit status and log lines (tests/sandbox/sandbox-demo). Exits
# non-zero when a step did not do what it should or something was left behind.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "demo.sh: run it as root: it installs packages and makes namespaces" >&2
  exit 1
fi
dir=${1:-build}
./scripts/build.sh --target velquor-register-tool "$dir"

# The sandbox tells us its scratch directory, to make sure it is gone after.
note=$(mktemp)
trap 'rm -f "$note"' EXIT
status=0
DEMO_NOTE=$note tests/sandbox/sandbox.sh tests/sandbox/sandbox-demo \
  "$dir/velquor-register-tool/velquor-register-tool" || status=$?
scratch=$(cat "$note")
if [ -n "$scratch" ] && [ -e "$scratch" ]; then
  echo "demo.sh: the sandbox's scratch directory $scratch is still there" >&2
  status=1
fi
if [ -n "$scratch" ] && pgrep -f -- "$scratch" >/dev/null; then
  echo "demo.sh: a process started by the demo is still running" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "demo: FAILED (status $status)" >&2
  exit "$status"
fi
echo "demo: passed"
