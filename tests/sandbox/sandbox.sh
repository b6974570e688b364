#!/bin/bash
# Runs a command inside a private sandbox laid out like an installed server:
# own mount, network and process namespaces, loopback only, tmpfs over
# /etc/opt, /var/opt and /opt, test host names, a test PKI, a recording fake
# systemctl and a credential program. Nothing on the host changes.
#
#   sandbox.sh CMD [ARGS...]      exits with CMD's status; 77 when it cannot run
#
# Inside, CMD finds SANDBOX_DIR (scratch space, gone afterwards), SANDBOX_HOST,
# SANDBOX_LDAPI, the test users as SANDBOX_{ADMIN,PROXY,READER}_{DN,PASSWORD}
# and the helpers of this directory on PATH (see README.md).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/sandbox-lib.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -gt 0 ] || { echo "usage: ${0##*/} CMD [ARGS...]" >&2; exit 2; }
  if [ "$(id -u)" != 0 ]; then
    echo "${0##*/}: skipped: the sandbox needs root" >&2
    exit 77
  fi
  missing=
  for cmd in unshare ip openssl slapd slapadd slaptest ldapsearch ldapadd ldapmodify; do
    command -v "$cmd" >/dev/null || missing="$missing $cmd"
  done
  [ -z "$missing" ] || die "missing commands:$missing (scripts/install-deps.sh installs them)"
  if ! unshare --mount --net --pid --fork true 2>/dev/null; then
    echo "${0##*/}: skipped: unshare of mount, network and pid namespaces is not permitted" >&2
    exit 77
  fi
  # Mounts made inside stay private to the new namespace; when its first
  # process ends the kernel kills whatever is left in it.
  exec unshare --mount --net --pid --fork --mount-proc --propagation private --kill-child=SIGTERM \
    "$here/sandbox.sh" --inside "$@"
fi
shift

# Everything below runs inside the namespaces.
ip link set lo up

SANDBOX_DIR=$(mktemp -d /tmp/velquor-sandbox.XXXXXX)
export SANDBOX_DIR
cmd_pid=

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local pidfile
  trap - EXIT INT TERM HUP
  [ -z "$cmd_pid" ] || stop_pid "$cmd_pid"
  for pidfile in "$SANDBOX_DIR"/run/*.pid; do
    [ -f "$pidfile" ] && stop_pid "$(cat "$pidfile")"
  done
  # The scratch space is a tmpfs of its own: detaching it frees everything,
  # also what the bind mounts below still show.
  umount -l "$SANDBOX_DIR" 2>/dev/null || rm -rf "$SANDBOX_DIR"
  rmdir "$SANDBOX_DIR" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mount -t tmpfs -o mode=700 "$SANDBOX_MOUNT_TAG" "$SANDBOX_DIR"
mkdir -p "$SANDBOX_DIR/run" "$SANDBOX_DIR/bin"
touch "$SANDBOX_DIR/.sandbox"

for dir in /etc/opt /var/opt /opt; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=755 "$SANDBOX_MOUNT_TAG" "$dir"
done

# Host names of the test world.
cat >"$SANDBOX_DIR/hosts" <<'HOSTS'
127.0.0.1	localhost
127.0.0.1	ldap.velquor.test
127.0.0.1	ldap.velquor.test.
127.0.0.1	srv1
127.0.0.1	srv1\
127.0.0.1	other.velquor.test
127.0.0.2	ldap-a.velquor.test srv-a
127.0.0.3	ldap-b.velquor.test srv-b
::1	localhost ip6-localhost ip6-loopback
HOSTS
mount --bind "$SANDBOX_DIR/hosts" /etc/hosts

# One name server, on the loopback, where nothing answers unless a test
# listens there; the host's own would be out of reach anyway. Without the
# file the resolver takes the same address.
printf 'nameserver 127.0.0.1\n' >"$SANDBOX_DIR/resolv.conf"
[ ! -e /etc/resolv.conf ] || mount --bind "$SANDBOX_DIR/resolv.conf" /etc/resolv.conf

# A writable copy of /etc/ssl, with the directory of the server certificate.
cp -a /etc/ssl "$SANDBOX_DIR/ssl"
mkdir -p "$SANDBOX_DIR/ssl/servercerts"
mount --bind "$SANDBOX_DIR/ssl" /etc/ssl

# The fake systemctl records each call as one line, the command line of its
# caller as /proc shows it while the caller waits for it, and the environment
# it was started with, and answers with the status in systemctl.status (0
# when that file is absent).
cat >"$SANDBOX_DIR/bin/systemctl" <<FAKE
#!/bin/sh
printf '%s\n' "\$*" >>"$SANDBOX_DIR/systemctl.calls"
cat "/proc/\$PPID/cmdline" >>"$SANDBOX_DIR/systemctl.caller" 2>/dev/null
cat "/proc/\$\$/environ" >>"$SANDBOX_DIR/systemctl.environ" 2>/dev/null
status=0
[ -f "$SANDBOX_DIR/systemctl.status" ] && read -r status <"$SANDBOX_DIR/systemctl.status"
exit "\$status"
FAKE
chmod 755 "$SANDBOX_DIR/bin/systemctl"
if [ -e /usr/bin/systemctl ]; then
  mount --bind "$SANDBOX_DIR/bin/systemctl" /usr/bin/systemctl
else
  mkdir -p "$SANDBOX_DIR/usr-bin/upper" "$SANDBOX_DIR/usr-bin/work"
  cp -a "$SANDBOX_DIR/bin/systemctl" "$SANDBOX_DIR/usr-bin/upper/systemctl"
  mount -t overlay overlay \
    -o "lowerdir=/usr/bin,upperdir=$SANDBOX_DIR/usr-bin/upper,workdir=$SANDBOX_DIR/usr-bin/work" \
    /usr/bin
fi

export SANDBOX_HOST=ldap.velquor.test SANDBOX_ADMIN_DN SANDBOX_ADMIN_PASSWORD \
  SANDBOX_PROXY_DN SANDBOX_PROXY_PASSWORD SANDBOX_READER_DN SANDBOX_READER_PASSWORD
SANDBOX_LDAPI="ldapi://${SANDBOX_DIR//\//%2F}%2Fldapi"
export SANDBOX_LDAPI
export PATH="$here:$PATH"

sandbox-pki init
sandbox-reset

# CMD runs in the background so that a signal reaches the traps at once;
# its standard input stays that of the sandbox.
"$@" <&0 &
cmd_pid=$!
set +e
wait "$cmd_pid"
status=$?
cmd_pid=
exit "$status"
