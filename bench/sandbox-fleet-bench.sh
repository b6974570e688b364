#!/bin/bash
# The fleet benchmark, run inside the test sandbox (scripts/fleet-bench.sh
# starts it there) against one slapd:
#
#   sandbox-fleet-bench.sh BUILD_DIR [N...]      N: burst sizes, default 100 200 400 800 1600
#   sandbox-fleet-bench.sh BUILD_DIR --capacity  the capacity run only
#
# slapd's certificate (CN and SAN ldap.velquor.test, from the sandbox's CA)
# has the key KEY_TYPE names: rsa (RSA-2048, the default) or ecdsa (P-256).
#
# 1. Bursts: for each N, N simultaneous `velquor-register-tool -search` runs
#    (bench/burst), then N simultaneous ldapsearch runs (LDAPS, simple bind,
#    one base search); for each burst the successes, p50/p99 latency, wall
#    time, client and slapd CPU per run, and how many tool runs fell back to
#    StartTLS. Every run is ended after BURST_LIMIT seconds (default 600).
# 2. Capacity: slapd pinned to CPU 0, bench/search_load on CPU 1 repeating
#    the tool's search (connection, bind, four base searches) from
#    CAPACITY_CLIENTS processes (default 16) for CAPACITY_SECONDS (default 20).
#
# Prints Markdown tables with the machine's load before and after. Measures
# only; it fails only when something cannot run at all.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
sizes=("$@")
if [ "${1:-}" = --capacity ]; then
  sizes=()
elif [ ${#sizes[@]} -eq 0 ]; then
  sizes=(100 200 400 800 1600)
fi
tool=$build/velquor-register-tool/velquor-register-tool
burst=$build/bench/burst
search_load=$build/bench/search_load
log=/var/opt/halvex/log/telemetry/telemetry-velquor.log
clients=${CAPACITY_CLIENTS:-16}
limit=${BURST_LIMIT:-600}
seconds=${CAPACITY_SECONDS:-20}
key_type=${KEY_TYPE:-rsa}

fail() {
  echo "sandbox-fleet-bench: $*" >&2
  exit 1
}

case $key_type in
  rsa) sandbox-slapd start ;;
  ecdsa)
    mapfile -t cert_and_key < <(sandbox-pki server fleet-ecdsa --cn "$SANDBOX_HOST" \
      --san "DNS:$SANDBOX_HOST,DNS:localhost,IP:127.0.0.1" --new-key --ec)
    sandbox-slapd start --cert "${cert_and_key[0]}" --key "${cert_and_key[1]}"
    ;;
  *) fail "KEY_TYPE is rsa or ecdsa, not $key_type" ;;
esac
# The key of the certificate slapd serves, as "rsaEncryption (2048 bit)".
served_key=$(openssl s_client -connect "$SANDBOX_HOST:636" -servername "$SANDBOX_HOST" </dev/null 2>/dev/null |
  openssl x509 -noout -text | sed -n 's/^ *Public Key Algorithm: //p; s/^ *Public-Key: / /p' | paste -sd '' -)
# The record on o=org: each search reads this server's object, ou=web and
# o=org, then the telemetry server's object, as in bench/sandbox-bench.sh.
sandbox-ldap modify >/dev/null <<LDIF
dn: o=org
changetype: modify
replace: telemetry-server-info
telemetry-server-info: cn=telemetry1,ou=db,o=org
LDIF
slapd_pid=$(cat "$SANDBOX_DIR/run/slapd.pid")
export LDAPTLS_CACERT=$SANDBOX_DIR/pki/ca.pem
# No "-o nettimeout": with it, ldapsearch polls without sleeping while the
# server has not answered, and a burst of it measures that (3 times the CPU
# per run at N = 200). burst's time limit bounds every run instead.
ldapsearch_one=(/usr/bin/ldapsearch -x -H "ldaps://$SANDBOX_HOST"
  -D "$SANDBOX_PROXY_DN" -w "$SANDBOX_PROXY_PASSWORD" -LLL -b o=org -s base telemetry-server-info)
[ "$("$tool" -search </dev/null)" = 10.1.2.3:19000 ] || fail "the tool's search does not work here"
"${ldapsearch_one[@]}" >/dev/null || fail "ldapsearch does not work here"

backlog=$(ss -ltnH 'sport = :636' | awk '{ print $3; exit }')
echo "slapd's certificate key: $served_key (KEY_TYPE=$key_type)"
echo "slapd listen backlog $backlog, net.core.somaxconn $(cat /proc/sys/net/core/somaxconn)," \
  "open files $(ulimit -n), $(nproc) cores"
echo "load before: $(uptime)"
if [ ${#sizes[@]} -gt 0 ]; then
  echo
  echo "| N | command | succeeded | p50, ms | p99, ms | wall, s | client CPU/run, ms | slapd CPU/run, ms | via StartTLS |"
  echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
  # NAME RESULT FALLBACKS: one row from burst's output line.
  row() {
    local n ok p50 p99 max wall client server
    IFS=$'\t' read -r n ok p50 p99 max wall client server <<<"$2"
    printf '| %s | %s | %s | %s | %s | %.1f | %s | %s | %s |\n' "$n" "$1" "$ok" "$p50" "$p99" \
      "$(awk -v w="$wall" 'BEGIN { print w / 1000 }')" "$client" "$server" "$3"
  }
  for n in "${sizes[@]}"; do
    : >"$log"
    result=$("$burst" -n "$n" --server-pid "$slapd_pid" --limit "$limit" -- "$tool" -search)
    row "velquor-register-tool -search" "$result" \
      "$(grep -c 'Failed to stablish connection over port: 636' "$log" || true)"
    result=$("$burst" -n "$n" --server-pid "$slapd_pid" --limit "$limit" -- "${ldapsearch_one[@]}")
    row "ldapsearch (one base search)" "$result" "-"
  done
  echo
  echo "load after the bursts: $(uptime)"
fi
echo
echo "Capacity: slapd on CPU 0, $clients search_load clients on CPU 1, $seconds s"
taskset -a -p -c 0 "$slapd_pid" >/dev/null
result=$(SEARCH_PASSWD=$SANDBOX_PROXY_PASSWORD taskset -c 1 "$search_load" -c "$clients" \
  -t "$seconds" --server-pid "$slapd_pid" "$SANDBOX_HOST" "$SANDBOX_PROXY_DN" \
  cn=srv1,ou=web,o=org)
IFS=$'\t' read -r walks failures elapsed rate client_busy cpu_per_walk server_busy <<<"$result"
echo
echo "| searches | failed | seconds | searches/s | slapd CPU/search, ms | slapd core busy | client core busy | searches/s per slapd core |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '| %s | %s | %s | %s | %s | %s | %s | %.0f |\n' "$walks" "$failures" "$elapsed" "$rate" \
  "$cpu_per_walk" "$server_busy" "$client_busy" \
  "$(awk -v c="$cpu_per_walk" 'BEGIN { print 1000 / c }')"
echo
echo "load after: $(uptime)"
