#!/bin/sh
# Installs the Debian packages needed to build, test, demo and package the tool
# (dpkg-dev and file for cpack's dependency list, man-db to check the man page).
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# slapd asks questions on install; preseed them away and keep its own instance stopped.
echo "slapd slapd/no_configuration boolean true" | debconf-set-selections
apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config \
  libssl-dev libldap-dev libgtest-dev \
  slapd ldap-utils iproute2 openssl util-linux procps \
  libsasl2-dev dpkg-dev file man-db valgrind >/dev/null
# A second directory server for the interop run (tests/interop).
apt-get install -y -qq --no-install-recommends 389-ds-base >/dev/null
