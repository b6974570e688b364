/*
 * Writes and removes the registration attribute through LDAP modify requests. Each public call
 * refuses a DN holding a NUL before it connects, opens its own connection to serverDNS, and sends
 * its change through SendModify. serverDNS must therefore have been filled by Init first. Only
 * replacing is retried, and only for one result code; deleting is tried once.
 */
#include "registration.h"

#include <ldap.h>

#include <chrono>
#include <thread>

#include "dn_check.h"
#include "ldap_connection.h"
#include "ldap_exchange.h"
#include "ldap_request.h"
#include "log.h"
#include "record.h"
#include "server_identity.h"

namespace velquor {
namespace {

// Exchange supplies the message id that the callback encodes into the request; of its result only
// the error is kept.
Error SendModify(const LdapConn& conn, std::string_view dn, const Modification& change) {
  return Exchange(conn, kModifyRequest,
                  [&](int id) { return EncodeModify(id, dn, change); })
      .err;
}

}  // namespace

Error ReplaceRecord(const RetrySettings& retry, std::string_view user,
                    std::string_view password, std::string_view context,
                    std::string_view value) {
  // The value recorded is a DN too.
  for (const std::string_view dn : {context, value}) {
    if (Error err = RefuseNulInDn(dn)) return err;
  }
  ConnResult connected = GetLDAPConn(serverDNS, user, password);
  if (connected.err) return connected.err;
  const Modification change{ModifyOp::kReplace, kRecordAttribute, {value}};
  // All attempts reuse the one connection and the same change.
  for (int attempt = 0;; ++attempt) {
    Error err = SendModify(connected.conn, context, change);
    if (!err) return {};
    // Only an attribute type the server does not know yet is worth waiting for.
    if (err.Code() != LDAP_UNDEFINED_TYPE) return err;
    // With the defaults attempt runs from 0 to 6: seven sends with six pauses of 5 s between them,
    // so about 30 s of waiting. The check follows the send, so even max_attempts of 0 sends once.
    if (attempt + 1 >= retry.max_attempts) {
      Log("Failed to update entry:" + std::string(context) + ", err:" + err.Text() +
          "\n");
      return err;
    }
    Log("Failed to update entry:" + std::string(context) +
        ", retry after 5 sec, err:" + err.Text() + "\n");
    std::this_thread::sleep_for(retry.pause);
  }
}

Error ReplaceVelquorContext(std::string_view user, std::string_view password,
                            std::string_view context, std::string_view value) {
  return ReplaceRecord(RetrySettings{}, user, password, context, value);
}

Error DeleteVelquorContext(std::string_view user, std::string_view password,
                           std::string_view context) {
  if (Error err = RefuseNulInDn(context)) return err;
  ConnResult connected = GetLDAPConn(serverDNS, user, password);
  if (connected.err) return connected.err;
  const Modification change{ModifyOp::kDelete, kRecordAttribute, {}};
  if (Error err = SendModify(connected.conn, context, change)) {
    Log("Failed to delete pym information to Velquor, entry:" + std::string(context) +
        ", err: " + err.Text() + "\n");
    return err;
  }
  return {};
}

}  // namespace velquor
