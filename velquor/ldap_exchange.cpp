#include "ldap_exchange.h"

#include "ldap_error.h"

namespace velquor {

Response AwaitResponse(const LdapConn& conn, int msgid) {
  LDAPMessage* raw = nullptr;
  const int type = ldap_result(conn.get(), msgid, LDAP_MSG_ALL, nullptr, &raw);
  LdapMessagePtr msg(raw);
  if (type <= 0) {
    int code = LDAP_SERVER_DOWN;
    ldap_get_option(conn.get(), LDAP_OPT_RESULT_CODE, &code);
    return {nullptr, LdapCallError(conn, code)};
  }
  return {std::move(msg), {}};
}

Error ResultOf(const LdapConn& conn, LDAPMessage* response) {
  int code = LDAP_SUCCESS;
  char* diagnostic = nullptr;
  // The result itself first: libldap decodes the controls only when asked
  // for them, and reports either failure with the same code.
  int rc = ldap_parse_result(conn.get(), response, &code, nullptr, &diagnostic, nullptr,
                             nullptr, 0);
  const std::string message = diagnostic != nullptr ? diagnostic : "";
  ldap_memfree(diagnostic);
  if (rc != LDAP_SUCCESS) return NetworkError("Invalid packet format");
  LDAPControl** controls = nullptr;
  rc = ldap_parse_result(conn.get(), response, nullptr, nullptr, nullptr, nullptr,
                         &controls, 0);
  ldap_controls_free(controls);
  if (rc != LDAP_SUCCESS) {
    return Error::Failure(std::string("failed to decode child control: ") +
                          ldap_err2string(rc));
  }
  if (code != LDAP_SUCCESS) return LdapResultError(code, message);
  return {};
}

}  // namespace velquor
