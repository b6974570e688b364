#!/bin/sh
# Builds the source package (.dsc and tarball, format 3.0 (native)) and the
# binary package of this tree with dpkg-buildpackage, and writes them into
# an apt repository in REPO, with Debian's apt-ftparchive:
#
#   pool/SUITE/main/v/velquor-register-tool/
#                                        the packages (a pool per suite: the
#                                        builds for Debian 12 and 13 share
#                                        their names)
#   dists/SUITE/main/binary-ARCH/Packages, dists/SUITE/main/source/Sources
#                                        (and .gz), the indices
#   dists/SUITE/Release                  their sizes and checksums
#   dists/SUITE/InRelease, Release.gpg   Release signed by KEY, inline and
#                                        detached
#   velquor-register-tool-archive-keyring.gpg
#                                        KEY's public part, for the servers'
#                                        /etc/apt/keyrings/
#
# SUITE is the Debian codename of the machine that builds (bookworm on
# Debian 12), unless --suite names another. KEY is a secret key in gpg's
# keyring (GNUPGHOME as the caller sets it) that signs without a passphrase
# prompt. Package files named after REPO (.deb, or .dsc with the files it
# lists), an earlier release's say, go into the suite's pool too, and what it
# already holds stays: a repository kept from one release to the next
# offers every version, and apt installs the highest.
#
#   scripts/apt-repo.sh [--suite SUITE] [--build-dir DIR] KEY REPO [PACKAGE-FILE...]
#
# --build-dir DIR builds the tree in DIR/velquor-register-tool and keeps all
# that dpkg-buildpackage leaves in DIR (.changes, .buildinfo, the debug
# symbols package); by default that goes to a temporary directory.
set -eu

fail() {
  echo "apt-repo: $*" >&2
  exit 1
}
usage() {
  echo "usage: ${0##*/} [--suite SUITE] [--build-dir DIR] KEY REPO [PACKAGE-FILE...]" >&2
  exit 2
}

suite=
build_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --suite) [ $# -ge 2 ] || usage; suite=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
key=$1
repo=$(realpath -m "$2")
shift 2
# The extra files, made absolute before leaving the caller's directory.
extras=
for file in "$@"; do
  [ -f "$file" ] || fail "no such package file: $file"
  case $file in
    *.deb | *.dsc) extras="$extras $(realpath "$file")" ;;
    *) fail "$file: neither a .deb nor a .dsc" ;;
  esac
done
cd "$(dirname "$0")/.."

package=velquor-register-tool
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
if [ -z "$suite" ]; then
  # shellcheck source=/dev/null
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release; name the suite with --suite"
fi
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
  fail "no secret key '$key' in ${GNUPGHOME:-~/.gnupg}"

work=$(mktemp -d /tmp/apt-repo.XXXXXX)
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
[ -n "$build_dir" ] || build_dir=$work/build

echo "apt-repo: dpkg-buildpackage -us -uc: $package $version, source and $arch"
./scripts/copy-tree.sh "$build_dir/$package"
if ! (cd "$build_dir/$package" && dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log" >&2
  fail "dpkg-buildpackage failed"
fi

pool=pool/$suite/main/$(printf %.1s "$package")/$package
mkdir -p "$repo/$pool"
for file in "${package}_$version.dsc" "${package}_$version.tar.xz" \
  "${package}_${version}_$arch.deb"; do
  [ -f "$build_dir/$file" ] || fail "dpkg-buildpackage made no $file"
  cp "$build_dir/$file" "$repo/$pool/"
done
for file in $extras; do
  cp "$file" "$repo/$pool/"
  case $file in
    *.dsc)
      # The tarball and the other files the .dsc lists lie beside it.
      sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$file" >"$work/parts"
      while IFS= read -r part; do
        cp "${file%/*}/$part" "$repo/$pool/"
      done <"$work/parts"
      ;;
  esac
done

echo "apt-repo: indices and Release of $suite, signed by $key"
dists=dists/$suite
cd "$repo"
mkdir -p "$dists/main/binary-$arch" "$dists/main/source"
rm -f "$dists/Release" "$dists/InRelease" "$dists/Release.gpg"
apt-ftparchive packages "pool/$suite" >"$work/Packages"
apt-ftparchive sources "pool/$suite" >"$work/Sources" 2>"$work/sources.log" || {
  cat "$work/sources.log" >&2
  fail "apt-ftparchive sources failed"
}
for index in "main/binary-$arch/Packages:Packages" "main/source/Sources:Sources"; do
  mv "$work/${index#*:}" "$dists/${index%:*}"
  gzip -9n -c "$dists/${index%:*}" >"$dists/${index%:*}.gz"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=velquor-register-tool \
  -o APT::FTPArchive::Release::Label=velquor-register-tool \
  -o "APT::FTPArchive::Release::Suite=$suite" \
  -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Architectures=$arch" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false -o APT::FTPArchive::SHA512=true \
  -o "APT::FTPArchive::Release::Description=velquor-register-tool for Debian $suite" \
  release "$dists" >"$work/Release"
mv "$work/Release" "$dists/Release"
gpg --batch --yes --quiet --local-user "$key" --digest-algo SHA512 \
  --clearsign --output "$dists/InRelease" "$dists/Release"
gpg --batch --yes --quiet --local-user "$key" --digest-algo SHA512 \
  --armor --detach-sign --output "$dists/Release.gpg" "$dists/Release"
gpg --batch --yes --export "$key" >velquor-register-tool-archive-keyring.gpg
[ -s velquor-register-tool-archive-keyring.gpg ] || fail "gpg exported no public key for $key"

echo "apt-repo: $repo ($suite: $(grep -c '^Package: ' "$dists/main/binary-$arch/Packages") binary and $(grep -c '^Package: ' "$dists/main/source/Sources") source packages)"
