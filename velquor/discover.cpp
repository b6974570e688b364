// Finding the telemetry server: from this server's own object up to the
// topmost container, the first level that carries telemetry-server-info
// names the telemetry server's object, whose networkAddress gives its host.
#include "discover.h"

#include "dn_check.h"
#include "ldap_connection.h"
#include "ldap_exchange.h"
#include "ldap_request.h"
#include "log.h"
#include "network_address.h"
#include "paths.h"
#include "record.h"
#include "tls_material.h"

namespace velquor {
namespace {

constexpr char kAddressAttribute[] = "networkAddress";
constexpr char kTelemetryPort[] = ":19000";
constexpr char kObjectClass[] = "objectClass";
// Only containers: organizations, units, countries, localities and domains.
const Filter kContainerFilter{{{kObjectClass, "Organization"},
                               {kObjectClass, "OrganizationalUnit"},
                               {kObjectClass, "Country"},
                               {kObjectClass, "Locality"},
                               {kObjectClass, "Domain"}}};
const Filter kServerFilter{{{kObjectClass, "KSQServer"}}};

struct Found {
  std::vector<Entry> entries;
  Error err;
};

// A base-object search for one attribute: no limits, aliases never
// dereferenced, references passed over.
Found BaseSearch(const LdapConn& conn, std::string_view base, const Filter& filter,
                 std::string_view attribute) {
  if (Error err = RefuseNulInDn(base)) return {{}, err};
  Reply reply = Exchange(conn, kSearchRequest, [&](int id) {
    return EncodeBaseSearch(id, base, filter, attribute);
  });
  return {std::move(reply.entries), reply.err};
}

// The DN split at every comma, without any DN parsing.
std::vector<std::string_view> SplitAtCommas(std::string_view dn) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t comma = dn.find(',', start);
    parts.push_back(dn.substr(start, comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

std::string AttributeNotFoundError::Error() const {
  return "Attribute " + attribute + " not found, ctx " + ctx;
}

SearchResult SearchTelemetry(const LdapConn& conn, std::string_view base,
                             std::string_view attribute) {
  Found found = BaseSearch(conn, base, kContainerFilter, attribute);
  if (found.err) return {found.err, ""};
  // With one attribute asked for, the first one is taken to be it.
  if (!found.entries.empty() && !found.entries.front().empty() &&
      !found.entries.front().front().empty()) {
    return {{}, found.entries.front().front().front()};
  }
  const AttributeNotFoundError not_found{std::string(base), std::string(attribute)};
  return {velquor::Error::Failure(not_found.Error()), ""};
}

SearchResult SearchNwAddress(const LdapConn& conn, std::string_view server_dn,
                             std::string_view attribute) {
  Found found = BaseSearch(conn, server_dn, kServerFilter, attribute);
  if (found.err) return {found.err, ""};
  if (found.entries.empty() || found.entries.front().empty()) {
    return {velquor::Error::Failure("Updated entry " + std::string(attribute) +
                                    " not found\n"),
            ""};
  }
  for (const Entry& entry : found.entries) {
    for (const std::vector<std::string>& values : entry) {
      for (const std::string& value : values) {
        std::optional<std::string> host = LdapHostOfNetworkAddress(value);
        if (!host) continue;
        // The first LDAP URL decides, also when it holds no usable host.
        if (host->empty()) {
          return {velquor::Error::Failure("the LDAP URL in " + std::string(attribute) +
                                          " of " + std::string(server_dn) +
                                          " holds no usable host"),
                  ""};
        }
        return {{}, std::move(*host)};
      }
    }
  }
  return {{}, ""};
}

AddressResult DiscoverTelemetry() {
  const ServerCxtResult context = GetServerCxt();
  if (context.err) return {"", context.err};
  // The TLS material needs nothing from the credentials: it loads while the
  // credential program runs, its files beside the first run and its client
  // context beside the second, and is used only once the credentials have
  // passed their checks (which they cannot without both runs).
  const ConnectSettings settings;
  TlsFiles files;
  TlsMaterial material;
  const UserPwdResult credentials =
      GetUserNamePwdBeside(paths::kCredentialProgram, [&](CredentialRun run) {
        if (run == CredentialRun::kUserName) {
          files = ReadTlsFiles(settings.ca_store_dir, settings.server_cert);
        } else {
          material = MakeTlsMaterial(std::move(files));
        }
      });
  if (credentials.err) return {"", credentials.err};
  ConnResult connected = ConnectAndBind(settings, context.server_name, credentials.user,
                                        credentials.password, material);
  if (connected.err) {
    LogPrintln({"Error getting ldap connection ", connected.err.Text()});
    return {"", connected.err};
  }
  const DnResult dn = GetFdnLdapFormat(context.fdn);
  if (dn.err) return {"", dn.err};

  const std::vector<std::string_view> components = SplitAtCommas(dn.dn);
  velquor::Error last;
  for (size_t i = 0; i < components.size(); ++i) {
    // This server's own DN first, then each parent, the topmost component last.
    const std::string_view base = std::string_view(dn.dn).substr(
        static_cast<size_t>(components[i].data() - dn.dn.data()));
    const SearchResult record = SearchTelemetry(connected.conn, base, kRecordAttribute);
    if (record.err) {
      Log(record.err.Text());
      last = record.err;
      continue;
    }
    Log("Telemetry server " + record.value);
    const SearchResult host =
        SearchNwAddress(connected.conn, record.value, kAddressAttribute);
    Log("Telemetry server " + host.value);
    velquor::Error err = host.err;
    // An address without a host is no address: never hand out ":19000" alone.
    if (!err && host.value.empty()) {
      err =
          velquor::Error::Failure("no LDAP address found in " +
                                  std::string(kAddressAttribute) + " of " + record.value);
    }
    if (err) {
      Log("Telemetry server error " + err.Text());
      return {"", err};
    }
    std::string address = host.value + kTelemetryPort;
    Log("Telemetry server " + address);
    return {std::move(address), {}};
  }
  return {"", last};
}

}  // namespace velquor
