// LdapConn: the owner of one open directory connection. Destroying it closes
// the connection without an unbind request (the TLS layer sends close-notify).
#pragma once

#include <ldap.h>

#include <memory>
#include <string>

namespace velquor {

/// Closes the transport first, so that libldap's farewell unbind goes nowhere.
void CloseTransport(LDAP* ld);

struct LdapDestroy {
  void operator()(LDAP* ld) const {
    CloseTransport(ld);
    ldap_destroy(ld);
  }
};

/// What the transport under a connection last reported; it outlives the TLS
/// layer, which libldap tears down as soon as the connection is lost.
struct TransportStatus {
  std::string last_error;
  bool reported = false;
};

struct LdapConn {
  std::unique_ptr<LDAP, LdapDestroy> ld;
  std::shared_ptr<TransportStatus> transport = std::make_shared<TransportStatus>();

  LDAP* get() const { return ld.get(); }
  explicit operator bool() const { return ld != nullptr; }
};

struct LdapMsgFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using LdapMessagePtr = std::unique_ptr<LDAPMessage, LdapMsgFree>;

}  // namespace velquor
