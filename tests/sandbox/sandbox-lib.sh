# shellcheck shell=bash disable=SC2034
# Shared by the sandbox helpers: the fixed names of the test world and the
# guard that keeps every helper from touching a real system. Sourced, not run.

# The directory server as the tests see it.
SANDBOX_SUFFIX='o=org'
SANDBOX_ADMIN_DN='cn=admin,o=org'
SANDBOX_ADMIN_PASSWORD='admin-secret'
SANDBOX_PROXY_DN='cn=proxy,o=org'
SANDBOX_PROXY_PASSWORD='proxy-secret'
SANDBOX_READER_DN='cn=reader,o=org'
SANDBOX_READER_PASSWORD='reader-secret'
# The identity connecting over ldapi as root with SASL EXTERNAL.
SANDBOX_ROOT_DN='gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth'

# The tmpfs mounts made by sandbox.sh carry this source name.
SANDBOX_MOUNT_TAG='velquor-sandbox'

# The ldapi URL of the single slapd (no argument) or of a provider of the
# replica pair (a, b).
sandbox_ldapi() {
  local dir=$SANDBOX_DIR/ldapi${1:+-$1}
  echo "ldapi://${dir//\//%2F}"
}

die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# Stops the helper unless it runs inside a sandbox made by sandbox.sh: the
# helpers delete and overwrite files under the system's fixed paths. Reads
# the mount table without starting a process.
require_sandbox() {
  if [ -z "${SANDBOX_DIR:-}" ] || [ ! -f "$SANDBOX_DIR/.sandbox" ]; then
    die "not inside the sandbox (run it through tests/sandbox/sandbox.sh)"
  fi
  local -A top=()
  local -a f
  local i dir
  # mountinfo: ID PARENT DEV ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE ...
  while read -r -a f; do
    for ((i = 6; i < ${#f[@]}; i++)); do
      [ "${f[i]}" = - ] && break
    done
    top[${f[4]}]="${f[i + 1]:-} ${f[i + 2]:-}"
  done </proc/self/mountinfo
  for dir in "$SANDBOX_DIR" /etc/opt /var/opt /opt; do
    [ "${top[$dir]:-}" = "tmpfs $SANDBOX_MOUNT_TAG" ] ||
      die "not inside the sandbox: $dir is not its tmpfs"
  done
}

# Sends SIGTERM to a process and waits a bounded time for it to end, then
# sends SIGKILL. A zombie counts as ended.
stop_pid() {
  local pid=$1 i state
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 300; i++)); do
    process_gone "$pid" && return 0
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null || true  # it may end just before
  return 0
}

# True when no live process has the pid (a zombie counts as gone).
process_gone() {
  local _pid _comm state
  read -r _pid _comm state _ 2>/dev/null <"/proc/$1/stat" || return 0
  [ "$state" = Z ]
}
