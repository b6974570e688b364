#!/bin/bash
# The benchmark of the tool against the directory's command-line tools, run
# inside the test sandbox (scripts/bench.sh starts it there). Starts slapd,
# puts the record on o=org so that the search walks three levels (this
# server's object, its organizational unit, the organization) before it
# reads the telemetry server's object, checks that every command does what
# it is compared for, then measures each pair with pair_bench and prints the
# tables and the targets.
#
#   sandbox-bench.sh BUILD_DIR [PAIRS]        PAIRS: measured pairs, default 20
#
# With BASELINE_TOOL naming another build of the tool, its search is
# measured against this one's too (before and after a change).
#
# Exits 1 when a command fails or a target is missed.
set -euo pipefail

build=$(cd "$1" && pwd)
pairs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/velquor-register-tool/velquor-register-tool
pair_bench=$build/bench/pair_bench
credential_program=$build/bench/credential_program
empty_main=$build/bench/empty_main
work=$SANDBOX_DIR/bench
cas=/etc/opt/halvex/certs
log=/var/opt/halvex/log/telemetry/telemetry-velquor.log
mkdir -p "$work"

fail() {
  echo "sandbox-bench: $*" >&2
  exit 1
}

# shellcheck source=bench/sandbox-setup.sh
. "$here/sandbox-setup.sh"

export LDAPTLS_CACERT=$SANDBOX_DIR/pki/ca.pem
export ADMIN_PASSWD=$SANDBOX_ADMIN_PASSWORD
ldap=(-x -H "ldaps://$SANDBOX_HOST")
ldapsearch_one=(/usr/bin/ldapsearch "${ldap[@]}" -D "$SANDBOX_PROXY_DN"
  -w "$SANDBOX_PROXY_PASSWORD" -LLL -b o=org -s base telemetry-server-info)
walk_script=("$here/ldapsearch-walk.sh" "$SANDBOX_HOST" cn=srv1,ou=web,o=org)
search=("$tool" -search)
register=("$tool" -register -u "$SANDBOX_ADMIN_DN" -c ou=web,o=org)
deregister=("$tool" -deregister -u "$SANDBOX_ADMIN_DN" -c ou=web,o=org)
printf 'dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\ntelemetry-server-info: CN=srv1,OU=web,O=org\n' \
  >"$work/replace.ldif"
printf 'dn: ou=web,o=org\nchangetype: modify\ndelete: telemetry-server-info\n' \
  >"$work/delete.ldif"
ldapmodify_one=(/usr/bin/ldapmodify "${ldap[@]}" -D "$SANDBOX_ADMIN_DN"
  -w "$SANDBOX_ADMIN_PASSWORD" -f "$work/replace.ldif")
ldapmodify_delete=(/usr/bin/ldapmodify "${ldap[@]}" -D "$SANDBOX_ADMIN_DN"
  -w "$SANDBOX_ADMIN_PASSWORD" -f "$work/delete.ldif")
# Puts the record back before each delete, untimed.
restore_record="sandbox-ldap modify <$work/replace.ldif >/dev/null"

# A CA store of 1,000 certificates: the test CA and 999 other roots (RSA 2048,
# one file each), kept between runs in the build directory.
store=$build/bench/ca-store-999
if [ ! -f "$store/done" ]; then
  echo "making 999 CA certificates in $store (once)..." >&2
  rm -rf "$store"
  mkdir -p "$store"
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$store/key" 2>/dev/null
  for ((i = 1; i <= 999; i++)); do
    openssl req -x509 -new -key "$store/key" -days 3650 \
      -subj "/O=Bench Root $i/CN=Bench Root CA $i" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$store/root-$i.pem"
  done
  touch "$store/done"
fi
mkdir -p "$work/ca-1" "$work/ca-1000"
cp "$cas/ca.pem" "$work/ca-1/"
cp "$cas/ca.pem" "$store"/root-*.pem "$work/ca-1000/"
[ "$(ls "$work/ca-1000" | wc -l)" = 1000 ] || fail "the big CA store is not 1,000 files"
# The store path becomes a symbolic link, switched before each run.
mv "$cas" "$work/ca-default"
use_store() { echo "ln -sfn $work/$1 $cas"; }
eval "$(use_store ca-1)"

# The floor loads the tool's very set of libraries.
libraries() { ldd "$1" | awk '{ print $1 }' | sort; }
[ "$(libraries "$tool")" = "$(libraries "$empty_main")" ] ||
  fail "empty_main does not load the tool's libraries: $(diff <(libraries "$tool") <(libraries "$empty_main"))"

# Each command does what it is measured for.
expect() {  # WHAT EXPECTED COMMAND...
  local what=$1 expected=$2 got
  shift 2
  got=$("$@" </dev/null) || fail "$what failed"
  [ "$got" = "$expected" ] || fail "$what printed '$got', not '$expected'"
}
: >"$log"
expect "the tool's search" 10.1.2.3:19000 "${search[@]}"
[ "$(grep -c 'Attribute telemetry-server-info not found' "$log")" = 2 ] ||
  fail "the search did not walk three levels: $(cat "$log")"
if [ -n "${BASELINE_TOOL:-}" ]; then
  expect "the baseline's search" 10.1.2.3:19000 "$BASELINE_TOOL" -search
fi
expect "the ldapsearch walk script" 10.1.2.3:19000 "${walk_script[@]}"
expect "ldapsearch" "$(printf 'dn: o=org\ntelemetry-server-info: cn=telemetry1,ou=db,o=org\n')" \
  "${ldapsearch_one[@]}"
eval "$(use_store ca-1000)"
expect "the search with 1,000 CA certificates" 10.1.2.3:19000 "${search[@]}"
eval "$(use_store ca-1)"
expect "the tool without a mode" "" "$tool"
expect "the empty main()" "" "$empty_main"
# The register comparison comes last: its record on ou=web,o=org would end
# the search's walk at the second level.
expect "the tool's register" "" "${register[@]}"
[ "$(sandbox-ldap get ou=web,o=org telemetry-server-info | sed -n 's/^telemetry-server-info: //p')" = \
  CN=srv1,OU=web,O=org ] || fail "the register mode did not write the record"
expect "ldapmodify" "modifying entry \"ou=web,o=org\"" "${ldapmodify_one[@]}"
expect "the tool's deregister" "" "${deregister[@]}"
eval "$restore_record"
expect "ldapmodify deleting" "modifying entry \"ou=web,o=org\"" "${ldapmodify_delete[@]}"

# NAME_A NAME_B [pair_bench options] -- A... -- B...: one comparison, its
# pair_bench lines kept in $work/NAME_A.
compare() {
  local a=$1
  shift 2
  echo "measuring: $a ($(cut -d' ' -f1-3 /proc/loadavg))" >&2
  "$pair_bench" -n "$pairs" -w 3 "$@" >"$work/$a"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
compare search ldapsearch -- "search" "${search[@]}" -- "ldapsearch" "${ldapsearch_one[@]}"
compare search-walk walk-script -- "search" "${search[@]}" \
  -- "ldapsearch walk script" "${walk_script[@]}"
compare search-1000 search-1 --setup-a "$(use_store ca-1000)" --setup-b "$(use_store ca-1)" \
  -- "search, 1,000 CAs" "${search[@]}" -- "search, 1 CA" "${search[@]}"
compare no-mode empty-main -- "no mode" "$tool" -- "empty main()" "$empty_main"
compare register ldapmodify -- "register" "${register[@]}" \
  -- "ldapmodify" "${ldapmodify_one[@]}"
compare deregister ldapmodify-delete --setup-a "$restore_record" --setup-b "$restore_record" \
  -- "deregister" "${deregister[@]}" -- "ldapmodify, delete" "${ldapmodify_delete[@]}"
comparisons=(search search-walk search-1000 no-mode register deregister)
if [ -n "${BASELINE_TOOL:-}" ]; then
  compare search-baseline search-before -- "search" "${search[@]}" \
    -- "search, baseline build" "$BASELINE_TOOL" -search
  comparisons+=(search-baseline)
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# field FILE LINE COLUMN: a value from pair_bench's output (lines 1 A, 2 B,
# 3 ratios, 4 paired ratio; columns 2 wall, 3 CPU, 4 RSS).
field() { sed -n "$2p" "$work/$1" | cut -f"$3"; }

echo
echo "$pairs pairs after 3 warm-up pairs, alternating; load average $load_before before," \
  "$load_after after; $(nproc) cores"
echo
echo "| A | B | wall A, ms | wall B, ms | A/B | paired A/B | CPU A, ms | CPU B, ms | A/B | peak RSS A, KiB | peak RSS B, KiB | A/B |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in "${comparisons[@]}"; do
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
    "$(field $f 1 1)" "$(field $f 2 1)" "$(field $f 1 2)" "$(field $f 2 2)" "$(field $f 3 2)" \
    "$(field $f 4 2)" "$(field $f 1 3)" "$(field $f 2 3)" "$(field $f 3 3)" \
    "$(field $f 1 4)" "$(field $f 2 4)" "$(field $f 3 4)"
done

missed=0
# target WHAT MEASURED LIMIT UNIT
target() {
  local met=yes
  awk -v m="$2" -v l="$3" 'BEGIN { exit !(m <= l) }' || { met=NO; missed=1; }
  printf '| %s | %s%s | ≤ %s%s | %s |\n' "$1" "$2" "$4" "$3" "$4" "$met"
}
ldapsearch_rss=$(field search 2 4)
biggest_rss=$(printf '%s\n' "$(field search 1 4)" "$(field register 1 4)" "$(field deregister 1 4)" \
  "$(field no-mode 1 4)" |
  sort -n | tail -1)
echo
echo "| target | measured | limit | met |"
echo "|---|---:|---:|---|"
target "search (three levels) / ldapsearch walk script, wall" "$(field search-walk 3 2)" 0.35 ""
target "search (three levels) / one ldapsearch, wall" "$(field search 3 2)" 0.92 ""
target "register / ldapmodify, wall" "$(field register 3 2)" 1 ""
target "no mode / empty main(), wall" "$(field no-mode 3 2)" 1.1 ""
target "1,000 CA certificates, wall added" \
  "$(awk -v a="$(field search-1000 1 2)" -v b="$(field search-1000 2 2)" 'BEGIN { printf "%.2f", a - b }')" \
  30 " ms"
target "largest peak RSS of a mode / ldapsearch's" \
  "$(awk -v a="$biggest_rss" -v b="$ldapsearch_rss" 'BEGIN { printf "%.3f", a / b }')" 1 ""
if [ -n "${BASELINE_TOOL:-}" ]; then
  target "search / the baseline build's search, paired wall" "$(field search-baseline 4 2)" 1.02 ""
fi
exit "$missed"
