// The registration record: telemetry-server-info on a container, replaced
// with this server's DN when registering and deleted when deregistering.
#include <chrono>
#include <thread>

#include "dn_check.h"
#include "ldap_error.h"
#include "ldap_exchange.h"
#include "log.h"
#include "registration_settings.h"
#include "velquor.h"

namespace velquor {
namespace {

constexpr char kRecordAttribute[] = "telemetry-server-info";
constexpr int kUndefinedAttributeType = 17;

// One modify request of one change, built once and sent as often as needed.
struct ModifyRequest {
  std::string dn;
  std::string attribute = kRecordAttribute;
  std::string value;
  berval value_ber{};
  berval* values[2] = {nullptr, nullptr};
  LDAPMod mod{};
  LDAPMod* mods[2] = {nullptr, nullptr};

  ModifyRequest(const ModifyRequest&) = delete;
  ModifyRequest& operator=(const ModifyRequest&) = delete;

  /// Replace the attribute with exactly the one value (an empty one included).
  ModifyRequest(std::string_view context, std::string_view replacement)
      : dn(context), value(replacement) {
    value_ber = {value.size(), value.data()};
    values[0] = &value_ber;
    mod.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
    mod.mod_type = attribute.data();
    mod.mod_bvalues = values;
    mods[0] = &mod;
  }
  /// Delete the attribute with all its values.
  explicit ModifyRequest(std::string_view context) : dn(context) {
    mod.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
    mod.mod_type = attribute.data();
    mod.mod_bvalues = nullptr;
    mods[0] = &mod;
  }
};

Error SendModify(const LdapConn& conn, ModifyRequest& request) {
  int msgid = 0;
  const int rc = ldap_modify_ext(conn.get(), request.dn.c_str(), request.mods, nullptr,
                                 nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return LdapCallError(conn, rc);
  const Response response = AwaitResponse(conn, msgid);
  if (response.err) return response.err;
  return ResultOf(conn, response.msg.get());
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
  ModifyRequest request(context, value);
  for (int attempt = 0;; ++attempt) {
    const Error err = SendModify(connected.conn, request);
    if (!err) return {};
    // Only an attribute type the server does not know yet is worth waiting for.
    if (err.Code() != kUndefinedAttributeType) return err;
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
  ModifyRequest request(context);
  if (Error err = SendModify(connected.conn, request)) {
    Log("Failed to delete pym information to Velquor, entry:" + std::string(context) +
        ", err: " + err.Text() + "\n");
    return err;
  }
  return {};
}

}  // namespace velquor
