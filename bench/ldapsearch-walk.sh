#!/bin/sh
# The search mode as an administrator would script it with ldapsearch: the
# proxy user from the credential program, one ldapsearch per level from this
# server's object upwards, stopping at the first level that carries
# telemetry-server-info, then one for the telemetry server's networkAddress.
# Output is parsed with shell built-ins only, so the ldapsearch runs and the
# two credential runs are the only processes started.
#
#   ldapsearch-walk.sh SERVER DN     LDAPTLS_CACERT names the CA file
#
# Prints HOST:19000; exits 1 when no level carries the record.
set -eu
server=$1
dn=$2
cred=/opt/halvex/proxymgmt/bin/cp_retrieve_proxy_cred
user=$($cred username)
password=$($cred password)
containers='(|(objectClass=Organization)(objectClass=OrganizationalUnit)(objectClass=Country)(objectClass=Locality)(objectClass=Domain))'
nl='
'

# BASE FILTER ATTRIBUTE: the LDIF of one base-object search.
search() {
  ldapsearch -x -LLL -o ldif-wrap=no -H "ldaps://$server" -D "$user" -w "$password" \
    -b "$1" -s base "$2" "$3"
}

# ATTRIBUTE LDIF: the first text value of ATTRIBUTE in LDIF, or nothing.
first_value() {
  case "$nl$2" in
    *"$nl$1: "*) value=${2#*"$1: "}; printf '%s' "${value%%"$nl"*}" ;;
  esac
}

while :; do
  record=$(first_value telemetry-server-info "$(search "$dn" "$containers" telemetry-server-info)")
  [ -n "$record" ] && break
  case "$dn" in
    *,*) dn=${dn#*,} ;;
    *) exit 1 ;;
  esac
done

addresses=$(search "$record" '(objectClass=KSQServer)' networkAddress)
case "$nl$addresses" in
  *"${nl}networkAddress: 13#ldap:"*) ;;
  *) exit 1 ;;
esac
host=${addresses#*"${nl}networkAddress: 13#ldap:"}
host=${host%%"$nl"*}
host=${host%%:*}
printf '%s:19000' "${host##*/}"
