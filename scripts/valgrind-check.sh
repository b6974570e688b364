#!/bin/sh
# Runs the register and search modes under valgrind's memcheck in the
# sandbox against its slapd, both when they succeed and when they fail (also
# with a name lookup abandoned at its deadline, and with credentials that fail
# after the TLS material's files were read beside them).
# Any memory error or leak report fails the check. Builds into build/ (or
# the directory given) first.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
  dir=${1:-build}
  ./scripts/build.sh "$dir"
  if ! command -v valgrind >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind \
      >/dev/null
  fi
  exec tests/sandbox/sandbox.sh "$PWD/scripts/valgrind-check.sh" --inside \
    "$PWD/$dir/velquor-register-tool/velquor-register-tool" "$PWD/scripts/valgrind.supp"
fi

# Inside the sandbox from here on.
tool=$2
supp=$3
log=/var/opt/halvex/log/telemetry/telemetry-velquor.log
failures=0

# check WHAT STATUS STDOUT -- ARGS...: one run of the tool under memcheck. A
# report makes valgrind end with 99, which no run of the tool gives, and
# shows on standard error, where the tool itself writes nothing here.
check() {
  what=$1 want_status=$2 want_out=$3
  shift 4
  set +e
  out=$(valgrind -q --leak-check=full --error-exitcode=99 --suppressions="$supp" "$tool" "$@" \
    2>"$SANDBOX_DIR/vg.err")
  status=$?
  set -e
  if [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] && [ ! -s "$SANDBOX_DIR/vg.err" ]; then
    echo "ok:   $what"
  else
    echo "FAIL: $what: status $status (want $want_status), stdout '$out' (want '$want_out')"
    cat "$SANDBOX_DIR/vg.err"
    echo "--- log:"
    cat "$log" 2>/dev/null || true
    failures=$((failures + 1))
  fi
}

sandbox-slapd start
export ADMIN_PASSWD="$SANDBOX_ADMIN_PASSWORD"
admin="$SANDBOX_ADMIN_DN"
check "register" 0 "" -- -register -u "$admin" -c ou=web,o=org
check "search, record found" 0 "127.0.0.1:19000" -- -search
check "register into a missing container" 1 "" -- -register -u "$admin" -c ou=none,o=org
ADMIN_PASSWD=wrong-password
check "register with a wrong password" 1 "" -- -register -u "$admin" -c ou=web,o=org
ADMIN_PASSWD="$SANDBOX_ADMIN_PASSWORD"
check "register then search" 0 "127.0.0.1:19000" -- -register -search -u "$admin" -c ou=web,o=org
sandbox-ldap modify <<'LDIF' >/dev/null
dn: ou=web,o=org
changetype: modify
delete: telemetry-server-info
-
LDIF
check "search, no record" 1 "" -- -search
# Credentials that fail once the TLS material's files were read beside them.
cred=/opt/halvex/proxymgmt/bin/cp_retrieve_proxy_cred
cp "$cred" "$SANDBOX_DIR/cred.saved"
printf '#!/bin/sh\nexit 3\n' >"$cred"
check "search, credential program fails" 1 "" -- -search
cp "$SANDBOX_DIR/cred.saved" "$cred"
sandbox-slapd stop
check "register, directory down" 1 "" -- -register -u "$admin" -c ou=web,o=org
check "search, directory down" 1 "" -- -search

# A name server that takes every query and never answers: each attempt's
# lookup is given up at its deadline, still running, and the second one is
# still running when the run ends (two minutes).
perl -MIO::Socket::INET -e \
  'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1:53", Proto => "udp") or die "$!\n";
   sleep 600' &
silent_name_server=$!
printf 'qvd.server-name=stalled.velquor.test\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n' \
  >/etc/opt/halvex/Velquor/conf/qvd.conf
export RES_OPTIONS='timeout:30 attempts:5'
check "search, name server never answers" 1 "" -- -search
unset RES_OPTIONS
if ! grep -q 'lookup stalled.velquor.test: i/o timeout' "$log"; then
  echo "FAIL: search, name server never answers: no lookup timed out"
  failures=$((failures + 1))
fi
kill "$silent_name_server"

[ "$failures" = 0 ] || { echo "valgrind-check: $failures failed"; exit 1; }
echo "valgrind-check: all passed"
