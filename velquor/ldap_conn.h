// LdapConn: the owner of one open directory connection. Destroying it closes
// the connection without an unbind request (the TLS layer sends close-notify).
#pragma once

#include <ldap.h>

#include <memory>

namespace velquor {

struct LdapDestroy {
  void operator()(LDAP* ld) const { ldap_destroy(ld); }
};
using LdapConn = std::unique_ptr<LDAP, LdapDestroy>;

struct LdapMsgFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using LdapMessagePtr = std::unique_ptr<LDAPMessage, LdapMsgFree>;

}  // namespace velquor
