#!/bin/bash
# The smallest address-space limit (ulimit -v, in KiB) under which a search
# still finds the telemetry server, run inside the test sandbox
# (scripts/address-space-floor.sh starts it there): slapd and the record as
# for bench/sandbox-bench.sh, then a bisection of the limit for the CA store
# as installed (the test CA) and for one that also holds a 20 MB bundle.
#
#   sandbox-address-space-floor.sh BUILD_DIR [TOOL...]
#
# Measures BUILD_DIR's tool and each further TOOL (another build's binary).
# Exits 1 when a search fails without a limit.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
tools=("$build/velquor-register-tool/velquor-register-tool" "$@")
credential_program=$build/bench/credential_program
cas=/etc/opt/halvex/certs
work=$SANDBOX_DIR/floor
mkdir -p "$work"
# shellcheck source=bench/sandbox-setup.sh
. "$here/sandbox-setup.sh"

fail() {
  echo "sandbox-address-space-floor: $*" >&2
  exit 1
}

# The test CA's certificate over and over, as a second file of the store.
bundle=$work/bundle.pem
ca=$(cat "$cas/ca.pem")
while [ "$(stat -c %s "$bundle" 2>/dev/null || echo 0)" -lt 20000000 ]; do
  for _ in $(seq 100); do printf '%s\n' "$ca"; done >>"$bundle"
done

# found TOOL KIB: whether the search finds the address under the limit.
found() {
  local out
  out=$(ulimit -v "$2" && exec "$1" -search </dev/null 2>/dev/null) || return 1
  [ "$out" = 10.1.2.3:19000 ]
}

# floor TOOL: the smallest limit in KiB that lets the search succeed, by
# bisection from 1 MiB (fails) to 1 GiB (succeeds); then a check that the
# next larger limits succeed too, since a bisection assumes they do.
floor() {
  local low=1024 high=1048576 middle step
  found "$1" "$high" || fail "$1 -search fails under a 1 GiB limit"
  ! found "$1" "$low" || fail "$1 -search succeeds under a 1 MiB limit"
  while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    if found "$1" "$middle"; then high=$middle; else low=$middle; fi
  done
  for step in 1 64 256 1024 4096; do
    found "$1" $((high + step)) || { echo "$high (fails again at +$step)"; return; }
  done
  echo "$high"
}

echo "| tool | CA store | smallest ulimit -v, KiB |"
echo "|---|---|---:|"
for tool in "${tools[@]}"; do
  rm -f "$cas/bundle.pem"
  printf '| %s | the test CA | %s |\n' "$tool" "$(floor "$tool")"
  ln -s "$bundle" "$cas/bundle.pem"
  printf '| %s | and a 20 MB bundle | %s |\n' "$tool" "$(floor "$tool")"
  rm -f "$cas/bundle.pem"
done
