#!/bin/bash
# One search broken into its phases, run inside the test sandbox
# (scripts/phase-bench.sh starts it there): slapd and the record as for
# bench/sandbox-bench.sh, a check that the tool's search finds the address,
# then bench/phase_bench, whose table it prints with the machine's load.
#
#   sandbox-phase-bench.sh BUILD_DIR [RUNS]        RUNS of each kind, default 30
set -euo pipefail

build=$(cd "$1" && pwd)
runs=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/velquor-register-tool/velquor-register-tool
credential_program=$build/bench/credential_program
# shellcheck source=bench/sandbox-setup.sh
. "$here/sandbox-setup.sh"

found=$("$tool" -search </dev/null) || { echo "sandbox-phase-bench: the search failed" >&2; exit 1; }
[ "$found" = 10.1.2.3:19000 ] || { echo "sandbox-phase-bench: the search found '$found'" >&2; exit 1; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
table=$("$build/bench/phase_bench" -n "$runs" -w 3)
echo "$runs runs of each kind after 3 warm-up runs, alternating; load average $load_before" \
  "before, $(cut -d' ' -f1-3 /proc/loadavg) after; $(nproc) cores"
echo
echo "$table"
