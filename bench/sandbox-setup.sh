# shellcheck shell=bash
# Sourced by the sandbox benchmarks (bash, inside the test sandbox): starts
# slapd, installs $credential_program as the credential program, and puts
# the record on o=org so that a search walks three levels (this server's
# object, its organizational unit, the organization) before it reads the
# telemetry server's object.
: "${credential_program:?the sourcing script names the credential program}"
sandbox-slapd start
# The credential program as installed: a compiled binary.
cred=/opt/halvex/proxymgmt/bin/cp_retrieve_proxy_cred
cp "$credential_program" "$cred"
printf '%s' "$SANDBOX_PROXY_DN" >"$cred.username"
printf '%s' "$SANDBOX_PROXY_PASSWORD" >"$cred.password"
sandbox-ldap modify >/dev/null <<LDIF
dn: o=org
changetype: modify
replace: telemetry-server-info
telemetry-server-info: cn=telemetry1,ou=db,o=org
LDIF
