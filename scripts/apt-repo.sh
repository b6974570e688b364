#!/bin/sh
# Builds the source package (.dsc and tarball, format 3.0 (native)) and the
# binary package of this tree with dpkg-buildpackage, and publishes them in
# the apt repository REPO, with Debian's apt-ftparchive:
#
#   pool/SUITE/main/v/velquor-register-tool/
#                       the packages (a pool per suite: the builds for Debian
#                       12 and 13 share their names); a published file never
#                       changes, and a package of the same name with other
#                       bytes is refused
#   dists/SUITE         a symbolic link to the suite's generation in use,
#                       dists/SUITE.<time>.<random>, which holds:
#     main/binary-ARCH/Packages (and .gz)
#                       the packages of ARCH and those of Architecture all,
#                       one directory per architecture in the pool
#     main/source/Sources (and .gz)
#     Release           their sizes and checksums, with Acquire-By-Hash and,
#                       given --valid-for, Valid-Until
#     InRelease, Release.gpg
#                       Release signed by KEY, inline and detached
#     main/*/by-hash/SHA256/, SHA512/
#                       each index under its checksums, the previous
#                       generation's too: a client that read the previous
#                       InRelease still gets what it lists
#   velquor-register-tool-archive-keyring.gpg
#                       KEY's public part, its primary key and the subkey
#                       that signs only, for the servers' /etc/apt/keyrings/
#
# Publishing is staged: the new generation is written beside the one in use,
# signed, and its signatures checked against the keyring to be published;
# then the new pool files are added and dists/SUITE is switched to the new
# generation with one rename, and the old one removed. A failure before the
# switch leaves REPO as it was, and says so. One publish at a time: REPO is
# locked while it runs.
#
# SUITE is the Debian codename of the machine that builds (bookworm on
# Debian 12), unless --suite names another. KEY must name exactly one secret
# key in gpg's keyring (GNUPGHOME as the caller sets it) that signs without a
# passphrase prompt; before anything is built, a key is refused whose primary
# key or signing subkey is expired, revoked, expires within 30 days, or is
# neither RSA of 3072 bits or more nor Ed25519. Package files named after
# REPO (.deb, or .dsc with the files it lists), an earlier release's say, go
# into the suite's pool too, and what it already holds stays: a repository
# kept from one release to the next offers every version, and apt installs
# the highest.
#
#   scripts/apt-repo.sh [--suite SUITE] [--build-dir DIR] [--valid-for DAYS]
#                       [--no-build] KEY REPO [PACKAGE-FILE...]
#
# --build-dir DIR builds the tree in DIR/velquor-register-tool and keeps all
# that dpkg-buildpackage leaves in DIR (.changes, .buildinfo, the debug
# symbols package); by default that goes to a temporary directory. In a git
# clone the source package holds the files git tracks, as they are in the
# working tree (a warning names those that differ from the last commit).
# --valid-for DAYS makes Release valid for DAYS days (Valid-Until): apt then
# refuses a mirror frozen for longer; publish again before then.
# --no-build builds nothing: the pool as it is and the package files named
# are indexed and signed anew (a new Valid-Until, say).
set -eu
umask 022

package=velquor-register-tool
keyring_name=$package-archive-keyring.gpg

usage() {
  echo "usage: ${0##*/} [--suite SUITE] [--build-dir DIR] [--valid-for DAYS] [--no-build] KEY REPO [PACKAGE-FILE...]" >&2
  exit 2
}
fail() {
  echo "apt-repo: $*" >&2
  exit 1
}

suite=
build_dir=
valid_days=
build=yes
while [ $# -gt 0 ]; do
  case $1 in
    --suite) [ $# -ge 2 ] || usage; suite=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m -- "$2"); shift 2 ;;
    --valid-for) [ $# -ge 2 ] || usage; valid_days=$2; shift 2 ;;
    --no-build) build=; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
[ -n "$1" ] || usage
key=$1
repo=$(realpath -m -- "$2")
shift 2
case $repo in
  *'
'*) fail "a repository path with a line break is not taken" ;;
esac
case $valid_days in
  '') ;;
  *[!0-9]* | 0*) fail "--valid-for takes a number of days from 1 to 3650, not '$valid_days'" ;;
  ?????*) fail "--valid-for takes a number of days from 1 to 3650, not '$valid_days'" ;;
  *) [ "$valid_days" -le 3650 ] || fail "--valid-for takes a number of days from 1 to 3650, not '$valid_days'" ;;
esac
# The extra files, made absolute before leaving the caller's directory.
for file in "$@"; do
  shift
  [ -f "$file" ] || fail "no such package file: $file"
  case $file in
    *.deb | *.dsc) set -- "$@" "$(realpath -- "$file")" ;;
    *) fail "$file: neither a .deb nor a .dsc" ;;
  esac
done
cd "$(dirname "$0")/.."

if [ -z "$suite" ]; then
  # shellcheck source=/dev/null
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release; name the suite with --suite"
fi
case $suite in
  *[!a-z0-9-]* | -*) fail "not a suite name: '$suite'" ;;
esac

# --- KEY: exactly one secret key, strong, valid for 30 days more; its signer.

keys=$(gpg --batch --with-colons --fixed-list-mode --list-secret-keys -- "$key" 2>/dev/null) ||
  fail "no secret key '$key' in ${GNUPGHOME:-~/.gnupg}"
count=$(echo "$keys" | grep -c '^sec:')
if [ "$count" != 1 ]; then
  echo "apt-repo: '$key' names $count secret keys; name one by its fingerprint:" >&2
  echo "$keys" | awk -F: '
    $1 == "sec" { n++; fpr_next = 1; uid_seen = 0 }
    $1 == "fpr" && fpr_next { fpr[n] = $10; fpr_next = 0 }
    $1 == "uid" && !uid_seen { uid[n] = $10; uid_seen = 1 }
    END { for (i = 1; i <= n; i++) print "  " fpr[i] "  " uid[i] }' >&2
  exit 1
fi
now=$(date +%s)
# One line for the primary key and one for the key that signs (the newest
# signing subkey whose secret is here, preferring one still valid, else the
# primary key): ROLE FINGERPRINT VALIDITY ALGORITHM BITS CURVE EXPIRY.
roles=$(echo "$keys" | awk -F: -v now="$now" '
  function field(v) { return v == "" ? "-" : v }
  $1 == "sec" || $1 == "ssb" {
    kind = $1; validity = field($2); algo = $4; bits = $3; created = $6
    expires = field($7); caps = $12; secret = $15; curve = field($17); fpr_next = 1
    next
  }
  $1 == "fpr" && fpr_next {
    fpr_next = 0
    line = $10 " " validity " " algo " " bits " " curve " " expires
    can_sign = caps ~ /s/ && secret != "" && secret != "#"
    if (kind == "sec") { primary = line; primary_signs = can_sign; next }
    if (!can_sign) next
    valid = validity != "r" && validity != "e" && (expires == "-" || expires + 0 > now)
    if (signer == "" || valid > signer_valid || (valid == signer_valid && created + 0 >= signer_created)) {
      signer = line; signer_valid = valid; signer_created = created
    }
  }
  END {
    print "primary " primary
    if (signer != "") print "signer " signer
    else if (primary_signs) print "signer " primary
  }')
uid=$(echo "$keys" | awk -F: '$1 == "uid" { print $10; exit }')
primary=$(echo "$roles" | awk '$1 == "primary" { print $2 }')
signer=$(echo "$roles" | awk '$1 == "signer" { print $2 }')
[ -n "$signer" ] || fail "key $primary ($uid) has no secret key here that can sign"

# Refuses the key when ROLE ("primary key" or "signing subkey") with the
# fields of its line is revoked, expired, expires within 30 days, or weak.
check_key() {
  role=$1 validity=$3 algo=$4 bits=$5 curve=$6 expires=$7
  refuse="refusing key $primary ($uid): its $role"
  [ "$validity" != r ] || fail "$refuse is revoked"
  if [ "$expires" != - ]; then
    day=$(date -u -d "@$expires" +%Y-%m-%d)
    if [ "$validity" = e ] || [ "$expires" -le "$now" ]; then
      fail "$refuse expired on $day"
    fi
    [ $((expires - now)) -ge $((30 * 86400)) ] ||
      fail "$refuse expires on $day, within 30 days (gpg --quick-set-expire extends it)"
  fi
  [ "$validity" != e ] || fail "$refuse has expired"
  case $algo in
    1 | 2 | 3) strength="RSA of $bits bits"; [ "$bits" -ge 3072 ] && return 0 ;;
    17) strength="DSA of $bits bits" ;;
    22) strength="EdDSA on $curve"; case $curve in [Ee]d25519) return 0 ;; esac ;;
    *) strength="OpenPGP algorithm $algo ($bits bits, curve $curve)" ;;
  esac
  fail "$refuse is $strength: the key must be RSA of 3072 bits or more, or Ed25519"
}
# shellcheck disable=SC2046  # the fields of one line
check_key "primary key" $(echo "$roles" | awk '$1 == "primary" { $1 = ""; print }')
if [ "$signer" != "$primary" ]; then
  # shellcheck disable=SC2046
  check_key "signing subkey $signer" $(echo "$roles" | awk '$1 == "signer" { $1 = ""; print }')
fi

# --- The work area, the lock and the rollback.

work=$(mktemp -d /tmp/apt-repo.XXXXXX)
dists=$repo/dists
current=
generation=
locked=
switched=
: >"$work/added"
: >"$work/made"
# Makes DIR and its missing parents, noting each for the rollback.
make_dir() {
  [ ! -d "$1" ] || return 0
  make_dir "$(dirname "$1")"
  mkdir "$1"
  printf '%s\n' "$1" >>"$work/made"
}
# Undoes what a failed publish did to REPO: the pool files it added, the
# keyring it replaced, its generation, the directories it made.
# shellcheck disable=SC2317  # run by the EXIT trap
rollback() {
  left=
  while IFS= read -r added; do
    rm -f -- "$added" || left="$left $added"
  done <"$work/added"
  if [ -e "$work/keyring.replaced" ]; then
    rm -f "$repo/.$keyring_name.new"
    if [ -s "$work/keyring.old" ]; then
      cp "$work/keyring.old" "$repo/.$keyring_name.restore" &&
        mv -f "$repo/.$keyring_name.restore" "$repo/$keyring_name" || left="$left $repo/$keyring_name"
    else
      rm -f "$repo/$keyring_name" || left="$left $repo/$keyring_name"
    fi
  fi
  rm -f "$dists/.$suite.link"
  [ -z "$generation" ] || rm -rf "${dists:?}/$generation" || left="$left $dists/$generation"
  # Deepest first.
  LC_ALL=C sort -r "$work/made" >"$work/made.deepest-first"
  while IFS= read -r dir; do
    rmdir "$dir" 2>/dev/null || left="$left $dir"
  done <"$work/made.deepest-first"
  if [ -n "$left" ]; then
    echo "apt-repo: nothing published, but these could not be undone:$left" >&2
  else
    echo "apt-repo: nothing published; $repo is as it was" >&2
  fi
}
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  status=$?
  [ "$status" = 0 ] || [ -n "$switched" ] || [ -z "$locked" ] || rollback
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

make_dir "$dists"
# The lock lives on the repository directory itself; children inherit the
# descriptor and all end before this shell (gpg starts its agent with none).
exec 9<"$repo"
flock -n 9 || fail "$repo is locked: another publish to it is under way"
locked=yes
if [ -L "$dists/$suite" ]; then
  current=$(readlink "$dists/$suite")
  case $current in
    "$suite".*T*Z.??????) ;;
    *) fail "$dists/$suite links to '$current', which no publish of this script made" ;;
  esac
elif [ -e "$dists/$suite" ]; then
  # A suite published before dists/SUITE became a link: moved aside at the
  # switch.
  current=$suite
fi
# Generations that no link names, and pool files under a temporary name,
# are what an interrupted publish left.
pool=pool/$suite/main/$(printf %.1s "$package")/$package
for stale in "$dists/$suite".*T*Z.?????? "$repo/$pool"/.?*.??????; do
  [ -e "$stale" ] || continue
  [ "${stale##*/}" != "$current" ] || continue
  echo "apt-repo: removing ${stale#"$repo"/}, left by an interrupted publish"
  rm -rf "$stale"
done

# --- The packages to add, copied into the work area first.

mkdir "$work/new"
# Takes FILE into the new pool files unless the pool holds it already;
# refuses a file of the same name with other bytes.
add_file() {
  name=${1##*/}
  if [ -e "$repo/$pool/$name" ]; then
    cmp -s "$1" "$repo/$pool/$name" ||
      fail "$pool/$name is published with other bytes: a changed package needs a new version"
    return 0
  fi
  if [ -e "$work/new/$name" ]; then
    cmp -s "$1" "$work/new/$name" || fail "two different package files are named $name"
    return 0
  fi
  cp -- "$1" "$work/new/$name"
}
# FILE, and, for a .dsc, the files it lists, which lie beside it.
add_package() {
  add_file "$1"
  case $1 in
    *.dsc)
      sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$1" >"$work/parts"
      while IFS= read -r part; do
        case $part in
          */* | .*) fail "${1##*/} lists a file outside its directory: $part" ;;
        esac
        [ -f "${1%/*}/$part" ] || fail "${1##*/} lists $part, which is not beside it"
        add_file "${1%/*}/$part"
      done <"$work/parts"
      ;;
  esac
}

if [ -n "$build" ]; then
  version=$(dpkg-parsechangelog -S Version)
  arch=$(dpkg-architecture -q DEB_HOST_ARCH)
  [ -n "$build_dir" ] || build_dir=$work/build
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    changed=$(git status --porcelain --untracked-files=no)
    if [ -n "$changed" ]; then
      echo "apt-repo: warning: the source package takes these tracked files as they are, not as last committed:" >&2
      echo "$changed" | sed 's/^/  /' >&2
    fi
  fi
  echo "apt-repo: dpkg-buildpackage -us -uc: $package $version, source and $arch"
  ./scripts/copy-tree.sh --tracked "$build_dir/$package"
  if ! (cd "$build_dir/$package" && dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
  fi
  for file in "${package}_$version.dsc" "${package}_${version}_$arch.deb"; do
    [ -f "$build_dir/$file" ] || fail "dpkg-buildpackage made no $file"
    add_package "$build_dir/$file"
  done
fi
for file in "$@"; do
  add_package "$file"
done

# --- The new generation: indices, Release, signatures, by-hash.

# apt-ftparchive reads the pool as it will be: the published files and the
# new ones, linked into a view of it.
mkdir -p "$work/view/$pool"
[ ! -d "$repo/pool/$suite" ] || cp -Rs "$repo/pool/$suite" "$work/view/pool/"
for file in "$work/new"/*; do
  [ ! -e "$file" ] || ln -s "$file" "$work/view/$pool/"
done
generation=$(mktemp -d "$dists/$suite.$(date -u +%Y%m%dT%H%M%SZ).XXXXXX")
chmod 755 "$generation"
generation=${generation##*/}
stage=$dists/$generation
if ! (cd "$work/view" && apt-ftparchive packages "pool/$suite" >"$work/Packages" &&
  apt-ftparchive sources "pool/$suite" >"$work/Sources") 2>"$work/ftparchive.log"; then
  cat "$work/ftparchive.log" >&2
  fail "apt-ftparchive failed"
fi
# Each architecture's index holds its own packages and those of all.
architectures=$(sed -n 's/^Architecture: //p' "$work/Packages" | grep -vx all | LC_ALL=C sort -u | tr '\n' ' ')
architectures=${architectures% }
[ -n "$architectures" ] || fail "pool/$suite holds no package of an architecture"
for arch in $architectures; do
  mkdir -p "$stage/main/binary-$arch"
  awk -v arch="$arch" 'BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, line, "\n"); of = ""
      for (i = 1; i <= n; i++) if (line[i] ~ /^Architecture: /) of = substr(line[i], 15)
    }
    of == arch || of == "all"' "$work/Packages" >"$stage/main/binary-$arch/Packages"
done
mkdir -p "$stage/main/source"
cp "$work/Sources" "$stage/main/source/Sources"
for index in "$stage"/main/*/Packages "$stage/main/source/Sources"; do
  gzip -9n -c "$index" >"$index.gz"
done

echo "apt-repo: indices and Release of $suite ($architectures), signed by $signer"
valid_time=
[ -z "$valid_days" ] || valid_time=$((valid_days * 86400))
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=$package \
  -o APT::FTPArchive::Release::Label=$package \
  -o "APT::FTPArchive::Release::Suite=$suite" \
  -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Architectures=$architectures" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
  ${valid_time:+-o "APT::FTPArchive::Release::ValidTime=$valid_time"} \
  -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false -o APT::FTPArchive::SHA512=true \
  -o "APT::FTPArchive::Release::Description=$package for Debian $suite" \
  release "$stage" >"$work/Release"

# Copies FILE into the by-hash directories beside PATH (relative to the
# generation) under its checksums.
by_hash() {
  for sum in sha256 sha512; do
    digest=$("${sum}sum" "$1" | cut -d ' ' -f 1)
    dir=$stage/$(dirname "$2")/by-hash/$(echo "$sum" | tr '[:lower:]' '[:upper:]')
    mkdir -p "$dir"
    cp "$1" "$dir/$digest"
  done
}
# The previous generation's indices, each checked against its Release.
if [ -n "$current" ] && [ -f "$dists/$current/Release" ]; then
  sed -n '/^SHA256:/,/^[^ ]/s/^ \([0-9a-f]*\) *[0-9]* \(main\/[^ ]*\)$/\1 \2/p' \
    "$dists/$current/Release" >"$work/previous-indices"
  while read -r digest path; do
    old=$dists/$current/$path
    if [ -f "$old" ] && [ "$(sha256sum "$old" | cut -d ' ' -f 1)" = "$digest" ]; then
      by_hash "$old" "$path"
    fi
  done <"$work/previous-indices"
fi
sed -n '/^SHA256:/,/^[^ ]/s/^ [0-9a-f]* *[0-9]* \(main\/[^ ]*\)$/\1/p' "$work/Release" >"$work/indices"
while read -r path; do
  by_hash "$stage/$path" "$path"
done <"$work/indices"
cp "$work/Release" "$stage/Release"

sign() {
  gpg --batch --yes --quiet --pinentry-mode error --local-user "$signer!" --digest-algo SHA512 "$@"
}
if ! { sign --clearsign --output "$stage/InRelease" "$stage/Release" &&
  sign --armor --detach-sign --output "$stage/Release.gpg" "$stage/Release"; } 2>"$work/gpg.log"; then
  cat "$work/gpg.log" >&2
  fail "signing Release with $signer failed"
fi

# The keyring apt will be given, and the signatures checked against it.
gpg --batch --export --export-options export-minimal "$signer!" >"$work/keyring.gpg" 2>"$work/gpg.log" || {
  cat "$work/gpg.log" >&2
  fail "gpg could not export $signer"
}
exported=$(gpg --batch --with-colons --show-keys "$work/keyring.gpg" 2>/dev/null |
  awk -F: '$1 == "pub" || $1 == "sub" { kind = $1 } $1 == "fpr" { print kind, $10 }' | tr '\n' ' ')
expected="pub $primary "
[ "$signer" = "$primary" ] || expected="${expected}sub $signer "
[ "$exported" = "$expected" ] || fail "the exported keyring holds '$exported', not '$expected'"
mkdir -m 700 "$work/gpgv"
verify() {
  gpgv --homedir "$work/gpgv" --keyring "$work/keyring.gpg" "$@" >>"$work/gpgv.log" 2>&1
}
if ! verify --output "$work/InRelease.text" "$stage/InRelease" ||
  ! cmp -s "$work/InRelease.text" "$stage/Release" ||
  ! verify "$stage/Release.gpg" "$stage/Release"; then
  cat "$work/gpgv.log" >&2
  fail "the signatures of the new Release do not check out against the keyring"
fi

# --- The switch: new pool files, the keyring, then dists/SUITE.

# A signal now would end the run between a step and its record: it waits
# until the switch is done, or undone.
trap '' HUP INT TERM
make_dir "$repo/$pool"
for file in "$work/new"/*; do
  [ -e "$file" ] || continue
  name=${file##*/}
  temporary=$(mktemp "$repo/$pool/.$name.XXXXXX")
  printf '%s\n' "$temporary" >>"$work/added"
  cp "$file" "$temporary"
  chmod 644 "$temporary"
  # link(2) never replaces a file that appeared meanwhile.
  ln "$temporary" "$repo/$pool/$name"
  printf '%s\n' "$repo/$pool/$name" >>"$work/added"
  rm "$temporary"
done
if ! cmp -s "$work/keyring.gpg" "$repo/$keyring_name"; then
  if [ -e "$repo/$keyring_name" ]; then
    cp "$repo/$keyring_name" "$work/keyring.old"
  else
    : >"$work/keyring.old"
  fi
  : >"$work/keyring.replaced"
  cp "$work/keyring.gpg" "$repo/.$keyring_name.new"
  chmod 644 "$repo/.$keyring_name.new"
  mv -f "$repo/.$keyring_name.new" "$repo/$keyring_name"
fi
ln -sfn "$generation" "$dists/.$suite.link"
if [ -n "$current" ] && [ ! -L "$dists/$suite" ]; then
  # A directory cannot be replaced by a rename: for the moment between
  # these two renames the suite is missing (a client's update fails, it
  # never mixes).
  moved=$suite.$(date -u +%Y%m%dT%H%M%SZ).before
  mv -T "$dists/$suite" "$dists/$moved"
  if ! mv -T "$dists/.$suite.link" "$dists/$suite"; then
    mv -T "$dists/$moved" "$dists/$suite"
    fail "could not switch $dists/$suite"
  fi
  current=$moved
else
  mv -T "$dists/.$suite.link" "$dists/$suite"
fi
switched=yes
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$current" ]; then
  rm -rf "${dists:?}/$current" || echo "apt-repo: warning: could not remove the previous generation $dists/$current" >&2
fi

counts=
for arch in $architectures; do
  counts="$counts, $arch $(grep -c '^Package: ' "$stage/main/binary-$arch/Packages")"
done
echo "apt-repo: $repo ($suite: binary packages${counts#,}; $(grep -c '^Package: ' "$stage/main/source/Sources") source; $(sed -n 's/^Valid-Until: /valid until /p' "$stage/Release" | grep . || echo 'no Valid-Until'))"
