#!/bin/sh
# Installs the Debian packages needed to build, test, demo and package the tool
# (debhelper, fakeroot and lintian for the package, autopkgtest and apt-utils
# for its own tests run against it installed, devscripts for hardening-check,
# man-db and logrotate to check what the package installs, nftables for the
# network fault drills).
# apt waits for a dpkg lock held by another apt run instead of failing.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
# slapd asks questions on install; preseed them away and keep its own instance stopped.
echo "slapd slapd/no_configuration boolean true" | debconf-set-selections
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
  build-essential cmake pkg-config \
  debhelper fakeroot lintian devscripts logrotate autopkgtest apt-utils \
  libssl-dev libldap-dev libgtest-dev \
  slapd ldap-utils iproute2 nftables openssl util-linux procps \
  dpkg-dev file man-db valgrind >/dev/null
# A second directory server for the interop run (tests/interop).
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends 389-ds-base >/dev/null
