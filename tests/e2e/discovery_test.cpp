// End-to-end tests of the search mode against the sandbox's slapd: the walk up
// from this server's object, the record and the telemetry server's
// networkAddress as the directory holds them, the failures on the way, and
// what the walk costs the directory in connections, binds and searches.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths.h"
#include "sandbox.h"

namespace velquor::e2e {
namespace {

using Messages = std::vector<std::string>;

constexpr char kBound[] = "ldap admin bind succeeded";
constexpr char kWrongPassword[] = "Wrong-Proxy-Passw0rd";
constexpr char kContainerFilter[] =
    "(|(objectClass=organization)(objectClass=organizationalUnit)"
    "(objectClass=country)(objectClass=locality)(objectClass=domain))";

// Entries added for these tests, parents first: a second telemetry server, a
// server object without networkAddress, one whose values each case sets, an
// object with an LDAP URL that is no server, a server below a level that is
// no container, a server below a domain, a locality and a country, and
// objects whose names hold dots or end in a backslash.
constexpr char kEntries[] =
    "dn: cn=telemetry2,ou=db,o=org\n"
    "objectClass: KSQServer\n"
    "cn: telemetry2\n"
    "networkAddress: 13#ldap://10.7.7.7:389\n"
    "\n"
    "dn: cn=bare,ou=db,o=org\n"
    "objectClass: KSQServer\n"
    "cn: bare\n"
    "\n"
    "dn: cn=tele,ou=db,o=org\n"
    "objectClass: KSQServer\n"
    "cn: tele\n"
    "\n"
    "dn: cn=device,ou=db,o=org\n"
    "objectClass: device\n"
    "objectClass: extensibleObject\n"
    "cn: device\n"
    "networkAddress: 13#ldap://10.3.3.3:389\n"
    "\n"
    "dn: cn=box,ou=web,o=org\n"
    "objectClass: device\n"
    "objectClass: extensibleObject\n"
    "cn: box\n"
    "\n"
    "dn: cn=srv1,cn=box,ou=web,o=org\n"
    "objectClass: KSQServer\n"
    "cn: srv1\n"
    "\n"
    "dn: c=de,o=org\n"
    "objectClass: country\n"
    "objectClass: extensibleObject\n"
    "c: de\n"
    "\n"
    "dn: l=city,c=de,o=org\n"
    "objectClass: locality\n"
    "objectClass: extensibleObject\n"
    "l: city\n"
    "\n"
    "dn: dc=corp,l=city,c=de,o=org\n"
    "objectClass: domain\n"
    "objectClass: extensibleObject\n"
    "dc: corp\n"
    "\n"
    "dn: cn=srv1,dc=corp,l=city,c=de,o=org\n"
    "objectClass: KSQServer\n"
    "cn: srv1\n"
    "\n"
    "dn: cn=ldap.velquor.test,ou=web,o=org\n"
    "objectClass: KSQServer\n"
    "cn: ldap.velquor.test\n"
    "networkAddress: 13#ldap://10.2.2.2:389\n"
    "\n"
    "dn: ou=a.b,o=org\n"
    "objectClass: organizationalUnit\n"
    "objectClass: extensibleObject\n"
    "ou: a.b\n"
    "\n"
    "dn: cn=srv1,ou=a.b,o=org\n"
    "objectClass: KSQServer\n"
    "cn: srv1\n"
    "networkAddress: 13#ldap://10.3.3.4:389\n"
    "\n"
    "dn: cn=srv1\\\\,ou=web,o=org\n"
    "objectClass: KSQServer\n"
    "cn: srv1\\\n"
    "networkAddress: 13#ldap://10.3.3.5:389\n";

// Containers of the default tree that may carry a record.
const char* const kDefaultContainers[] = {"o=org", "ou=web,o=org", "ou=db,o=org"};
// Entries of kEntries that may carry one (extensibleObject).
const char* const kAddedHolders[] = {"cn=box,ou=web,o=org", "c=de,o=org",
                                     "l=city,c=de,o=org", "dc=corp,l=city,c=de,o=org",
                                     "ou=a.b,o=org"};

constexpr char kTelemetry1[] = "cn=telemetry1,ou=db,o=org";  // first URL: 10.1.2.3
constexpr char kTelemetry2[] = "cn=telemetry2,ou=db,o=org";  // 10.7.7.7
constexpr char kTele[] = "cn=tele,ou=db,o=org";              // values set per case

// Server contexts of qvd.conf; this server is CN=srv1 below each.
constexpr char kDefaultContext[] = "OU=web.O=org";            // three levels
constexpr char kBoxContext[] = "CN=box.OU=web.O=org";         // four, one no container
constexpr char kDeepContext[] = "DC=corp.L=city.C=de.O=org";  // five

struct Record {
  std::string container;
  std::string value;
};

std::string QvdConf(std::string_view context) {
  return "qvd.server-name=srv1\nqvd.server-context=" + std::string(context) +
         "\nbase.tree-name=CORP\n";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned bits = 0;
    for (size_t j = 0; j < 3; ++j) {
      bits = bits << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      out += j <= n ? kDigits[(bits >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

// The changes that remove the record from each entry.
std::string ClearRecords(std::span<const char* const> dns) {
  std::string ldif;
  for (const char* dn : dns) {
    ldif += "dn: " + std::string(dn) +
            "\nchangetype: modify\nreplace: telemetry-server-info\n\n";
  }
  return ldif;
}

Messages Join(std::initializer_list<Messages> parts) {
  Messages all;
  for (const Messages& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string NotFound(std::string_view ctx) {
  return "Attribute telemetry-server-info not found, ctx " + std::string(ctx);
}

// The lines of a level that carries the record naming a usable server.
Messages Found(std::string_view record, std::string_view host) {
  const std::string address = std::string(host) + ":19000";
  return {"Telemetry server " + std::string(record),
          "Telemetry server " + std::string(host), "Telemetry server " + address,
          address};
}

// The lines of a level whose record names a server that yields no address.
Messages Unusable(std::string_view record, std::string_view error) {
  return {"Telemetry server " + std::string(record), "Telemetry server ",
          "Telemetry server error " + std::string(error)};
}

std::string NoLdapAddress(std::string_view record) {
  return "no LDAP address found in networkAddress of " + std::string(record);
}

std::string NoUsableHost(std::string_view record) {
  return "the LDAP URL in networkAddress of " + std::string(record) +
         " holds no usable host";
}

class DiscoveryTest : public SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SandboxTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(EnsureSlapd());
    CleanDirectory();
    const RunResult add = LdapAdd(kEntries);
    ASSERT_EQ(add.status, 0) << add.err;
  }

  void TearDown() override { CleanDirectory(); }

  // Every record on the default containers gone, the added entries deleted.
  static void CleanDirectory() {
    const RunResult cleared = LdapModify(ClearRecords(kDefaultContainers));
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    std::vector<std::string> added;
    const std::regex dn_line("^dn: (.*)$", std::regex::multiline);
    const std::string entries = kEntries;
    for (std::sregex_iterator it(entries.begin(), entries.end(), dn_line), end; it != end;
         ++it) {
      added.push_back((*it)[1]);
    }
    // Children first; an entry that is not there is no failure.
    for (auto dn = added.rbegin(); dn != added.rend(); ++dn) {
      LdapModify("dn: " + *dn + "\nchangetype: delete\n");
    }
  }

  // One case's world: qvd.conf with the context, the records, a fresh log.
  static void Prepare(std::string_view context, const std::vector<Record>& records) {
    ASSERT_NO_FATAL_FAILURE(ResetLayout());
    ASSERT_NO_FATAL_FAILURE(WriteQvdConf(QvdConf(context)));
    const RunResult cleared =
        LdapModify(ClearRecords(kDefaultContainers) + ClearRecords(kAddedHolders));
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    for (const Record& r : records) {
      const RunResult set = LdapModify("dn: " + r.container +
                                       "\nchangetype: modify\n"
                                       "replace: telemetry-server-info\n"
                                       "telemetry-server-info: " +
                                       r.value + "\n");
      ASSERT_EQ(set.status, 0) << r.container << ": " << set.err;
    }
  }

  static void SetNetworkAddresses(const std::vector<std::string>& values) {
    std::string ldif = "dn: " + std::string(kTele) +
                       "\nchangetype: modify\n"
                       "replace: networkAddress\n";
    for (const std::string& v : values) ldif += "networkAddress:: " + Base64(v) + "\n";
    const RunResult set = LdapModify(ldif);
    ASSERT_EQ(set.status, 0) << set.err;
  }

  // Runs the search and checks what it printed, its status and its log;
  // no password ever shows.
  static void ExpectSearch(const std::string& out, int status, const Messages& log) {
    const RunResult run = RunTool({"-search"});
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), log);
    const std::string text = ReadFile(paths::kLogFile).value_or("");
    for (const std::string secret : {kProxyPassword, kWrongPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log";
      EXPECT_EQ(run.out.find(secret), std::string::npos) << secret << " on stdout";
      EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " on stderr";
    }
  }
};

TEST_F(DiscoveryTest, TheLowestLevelCarryingTheRecordDecides) {
  const struct {
    const char* what;
    const char* context;
    std::vector<Record> records;
    std::string address;
    Messages log;
  } cases[] = {
      {"parent container",
       kDefaultContext,
       {{"ou=web,o=org", kTelemetry1}},
       "10.1.2.3:19000",
       Join(
           {{kBound, NotFound("CN=srv1,OU=web,O=org")}, Found(kTelemetry1, "10.1.2.3")})},
      {"topmost container only",
       kDefaultContext,
       {{"o=org", kTelemetry1}, {"ou=db,o=org", kTelemetry2}},
       "10.1.2.3:19000",
       Join({{kBound, NotFound("CN=srv1,OU=web,O=org"), NotFound("OU=web,O=org")},
             Found(kTelemetry1, "10.1.2.3")})},
      {"parent and topmost: the walk stops at the parent",
       kDefaultContext,
       {{"ou=web,o=org", kTelemetry2}, {"o=org", kTelemetry1}},
       "10.7.7.7:19000",
       Join(
           {{kBound, NotFound("CN=srv1,OU=web,O=org")}, Found(kTelemetry2, "10.7.7.7")})},
      {"a level that is no container is passed over",
       kBoxContext,
       {{"cn=box,ou=web,o=org", kTelemetry2}, {"o=org", kTelemetry1}},
       "10.1.2.3:19000",
       Join({{kBound, NotFound("CN=srv1,CN=box,OU=web,O=org"),
              NotFound("CN=box,OU=web,O=org"), NotFound("OU=web,O=org")},
             Found(kTelemetry1, "10.1.2.3")})},
      {"domain",
       kDeepContext,
       {{"dc=corp,l=city,c=de,o=org", kTelemetry2}, {"o=org", kTelemetry1}},
       "10.7.7.7:19000",
       Join({{kBound, NotFound("CN=srv1,DC=corp,L=city,C=de,O=org")},
             Found(kTelemetry2, "10.7.7.7")})},
      {"locality",
       kDeepContext,
       {{"l=city,c=de,o=org", kTelemetry2}, {"o=org", kTelemetry1}},
       "10.7.7.7:19000",
       Join({{kBound, NotFound("CN=srv1,DC=corp,L=city,C=de,O=org"),
              NotFound("DC=corp,L=city,C=de,O=org")},
             Found(kTelemetry2, "10.7.7.7")})},
      {"country",
       kDeepContext,
       {{"c=de,o=org", kTelemetry2}, {"o=org", kTelemetry1}},
       "10.7.7.7:19000",
       Join({{kBound, NotFound("CN=srv1,DC=corp,L=city,C=de,O=org"),
              NotFound("DC=corp,L=city,C=de,O=org"), NotFound("L=city,C=de,O=org")},
             Found(kTelemetry2, "10.7.7.7")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.context, c.records));
    ExpectSearch(c.address, 0, c.log);
  }
}

TEST_F(DiscoveryTest, NoLevelCarryingTheRecordFailsWithTheTopmostLevelsError) {
  const std::string no_such_object = "LDAP Result Code 32 \"No Such Object\": ";
  const struct {
    const char* what;
    const char* context;
    Messages log;
  } cases[] = {
      {"every level exists",
       kDefaultContext,
       {kBound, NotFound("CN=srv1,OU=web,O=org"), NotFound("OU=web,O=org"),
        NotFound("O=org")}},
      {"the lower levels do not exist",
       "OU=x.OU=y.O=org",
       {kBound, no_such_object, no_such_object, no_such_object, NotFound("O=org")}},
      {"no level exists",
       "OU=web.O=elsewhere",
       {kBound, no_such_object, no_such_object, no_such_object}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A record off the path is never looked at.
    ASSERT_NO_FATAL_FAILURE(Prepare(c.context, {{"ou=db,o=org", kTelemetry1}}));
    ExpectSearch("", 1, c.log);
  }
}

TEST_F(DiscoveryTest, RecordNamingAnUnusableObjectEndsTheWalk) {
  const struct {
    const char* what;
    const char* record;
    std::string error;
  } cases[] = {
      {"no such object", "cn=missing,ou=db,o=org",
       "LDAP Result Code 32 \"No Such Object\": "},
      {"not a server object", "cn=device,ou=db,o=org",
       "Updated entry networkAddress not found"},
      {"a container", "ou=db,o=org", "Updated entry networkAddress not found"},
      {"no networkAddress", "cn=bare,ou=db,o=org",
       "Updated entry networkAddress not found"},
      {"not a DN", "not a dn", "LDAP Result Code 34 \"Invalid DN Syntax\": invalid DN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The usable record further up is never reached.
    ASSERT_NO_FATAL_FAILURE(
        Prepare(kDefaultContext, {{"ou=web,o=org", c.record}, {"o=org", kTelemetry1}}));
    ExpectSearch(
        "", 1,
        Join({{kBound, NotFound("CN=srv1,OU=web,O=org")}, Unusable(c.record, c.error)}));
    // The error that ends in its own newline leaves no empty line behind.
    const std::string text = ReadFile(paths::kLogFile).value_or("");
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
  }
}

TEST_F(DiscoveryTest, HostComesFromTheFirstLdapUrlValue) {
  using namespace std::string_literals;
  const std::string no_host = NoUsableHost(kTele);
  const struct {
    const char* what;
    std::vector<std::string> values;
    std::string host;   // empty: no address
    std::string error;  // when there is no address
  } cases[] = {
      {"host and port", {"13#ldap://10.4.4.4:389"}, "10.4.4.4", ""},
      {"host alone", {"13#ldap://10.4.4.4"}, "10.4.4.4", ""},
      {"no slashes", {"13#ldap:tele.velquor.test"}, "tele.velquor.test", ""},
      {"a DN after the host", {"13#ldap://10.4.4.4/o=org"}, "10.4.4.4", ""},
      {"an empty DN after the host", {"13#ldap://10.4.4.4/"}, "10.4.4.4", ""},
      {"IPv6 address and port", {"13#ldap://[2001:db8::1]:389"}, "[2001:db8::1]", ""},
      {"IPv6 address alone", {"13#ldap://[::1]"}, "[::1]", ""},
      {"NUL bytes between the characters",
       {"1\0"s
        "3#l\0"s
        "dap://10.5.\0"s
        "5.5:3\0"s
        "89\0"s},
       "10.5.5.5",
       ""},
      {"13#ldaps: passed over",
       {"13#ldaps://10.6.6.6:636", "13#ldap://10.7.7.7"},
       "10.7.7.7",
       ""},
      {"13#LDAP: passed over",
       {"13#LDAP://10.6.6.6:389", "13#ldap://10.7.7.7"},
       "10.7.7.7",
       ""},
      {"two URLs: the first wins",
       {"13#ldap://10.8.8.1:389", "13#ldap://10.8.8.2:389"},
       "10.8.8.1",
       ""},
      {"two URLs the other way round",
       {"13#ldap://10.8.8.2:389", "13#ldap://10.8.8.1:389"},
       "10.8.8.2",
       ""},
      {"no URL",
       {"9#\x0a\x01\x02\x03"s, "13#ldaps://10.6.6.6:636", "13#LDAP://10.6.6.6:389",
        " 13#ldap://10.6.6.6"},
       "",
       NoLdapAddress(kTele)},
      {"a user before the host", {"13#ldap://u@10.1.2.3:389"}, "", no_host},
      {"the first URL has no host", {"13#ldap:", "13#ldap://10.8.8.1:389"}, "", no_host},
      {"a port but no host", {"13#ldap://:389"}, "", no_host},
      {"an unclosed IPv6 address", {"13#ldap://[2001:db8::1:389"}, "", no_host},
      {"a DN where the host stands",
       {"13#ldap://cn=telemetry1,ou=db,o=org"},
       "",
       no_host},
      {"a DN right after the prefix",
       {"13#ldap:o=org", "13#ldap://10.8.8.1:389"},
       "",
       no_host},
      {"a name that reads as an IPv4 address", {"13#ldap://127.1:389"}, "", no_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(kDefaultContext, {{"ou=web,o=org", kTele}}));
    ASSERT_NO_FATAL_FAILURE(SetNetworkAddresses(c.values));
    const Messages walk = {kBound, NotFound("CN=srv1,OU=web,O=org")};
    if (!c.host.empty()) {
      ExpectSearch(c.host + ":19000", 0, Join({walk, Found(kTele, c.host)}));
    } else {
      ExpectSearch("", 1, Join({walk, Unusable(kTele, c.error)}));
    }
  }
}

// Every attribute that comes back counts: a URL under a subtype of
// networkAddress is found after the plain values that are not URLs.
TEST_F(DiscoveryTest, UrlUnderAnAttributeSubtypeIsFound) {
  ASSERT_NO_FATAL_FAILURE(Prepare(kDefaultContext, {{"ou=web,o=org", kTele}}));
  ASSERT_NO_FATAL_FAILURE(SetNetworkAddresses({"9#x"}));
  const RunResult add = LdapModify("dn: " + std::string(kTele) +
                                   "\nchangetype: modify\n"
                                   "add: networkAddress;lang-en\n"
                                   "networkAddress;lang-en: 13#ldap://10.9.9.1:389\n");
  ASSERT_EQ(add.status, 0) << add.err;
  ExpectSearch(
      "10.9.9.1:19000", 0,
      Join({{kBound, NotFound("CN=srv1,OU=web,O=org")}, Found(kTele, "10.9.9.1")}));
  const RunResult remove = LdapModify("dn: " + std::string(kTele) +
                                      "\nchangetype: modify\n"
                                      "delete: networkAddress;lang-en\n");
  EXPECT_EQ(remove.status, 0) << remove.err;
}

// Dots inside the server name, the tree name or an escaped dot of the server
// context: register records this server's DN with plain dots, and a search
// in the same run walks up from that DN and finds it. A backslash in the
// server name or the tree name reaches the DN as "\\", and the two agree.
TEST_F(DiscoveryTest, DotsAndBackslashesInNamesReachTheDirectory) {
  const struct {
    const char* what;
    std::string qvd_conf;
    const char* container;
    std::string dn;
    std::string host;
  } cases[] = {
      {"server name with dots",
       "qvd.server-name=ldap.velquor.test\nqvd.server-context=OU=web.O=org\n"
       "base.tree-name=CORP\n",
       "ou=web,o=org", "CN=ldap.velquor.test,OU=web,O=org", "10.2.2.2"},
      {"tree name with a dot",
       "qvd.server-name=srv1\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP.EU\n",
       "ou=web,o=org", "CN=srv1,OU=web,O=org", "127.0.0.1"},
      {"escaped dot in the server context",
       "qvd.server-name=srv1\nqvd.server-context=OU=a\\.b.O=org\nbase.tree-name=CORP\n",
       "ou=a.b,o=org", "CN=srv1,OU=a.b,O=org", "10.3.3.4"},
      // The search dials "srv1\", which the sandbox's hosts file knows.
      {"server name ending in a backslash",
       "qvd.server-name=srv1\\\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n",
       "ou=web,o=org", "CN=srv1\\\\,OU=web,O=org", "10.3.3.5"},
      {"tree name ending in a backslash",
       "qvd.server-name=srv1\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\\\n",
       "ou=web,o=org", "CN=srv1,OU=web,O=org", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(kDefaultContext, {}));
    ASSERT_NO_FATAL_FAILURE(WriteQvdConf(c.qvd_conf));
    const SlapdMark slapd_log_before = MarkSlapdLog();

    const RunResult run = RunTool(
        {"-register", "-search", "-u", kAdminDn, "-c", c.container}, kAdminPassword);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.host + ":19000");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(),
              Join({{"ZEK server dn " + c.dn, "velquor server  " + c.dn, kBound,
                     "Successfully added telemetry to velquor", kBound, NotFound(c.dn)},
                    Found(c.dn, c.host)}));
    const RunResult record = LdapGet(c.container, {"telemetry-server-info"});
    EXPECT_NE(record.out.find("\ntelemetry-server-info: " + c.dn + "\n"),
              std::string::npos)
        << record.out;
    // slapd refused no DN the tool sent.
    const std::string slapd_log = SlapdLinesSince(slapd_log_before);
    EXPECT_EQ(slapd_log.find(" err=34 "), std::string::npos) << slapd_log;
  }
}

// The bases of the searches slapd received since the mark, as slapd writes
// them (lower case); the root DSE is left out.
std::vector<std::string> SearchBasesSince(const SlapdMark& mark) {
  const std::string since = SlapdLinesSince(mark);
  const std::regex base(" SRCH base=\"([^\"]+)\"");
  std::vector<std::string> bases;
  for (std::sregex_iterator it(since.begin(), since.end(), base), end; it != end; ++it) {
    bases.push_back((*it)[1]);
  }
  return bases;
}

// A DN with a NUL byte would reach the directory cut short at the NUL; it is
// refused before it is sent, from wherever it comes.
TEST_F(DiscoveryTest, DnHoldingANulByteIsNeverSent) {
  using namespace std::string_literals;
  const std::string record = "cn=telemetry1,ou=db,o=org\0,cn=x"s;
  // Cut at the NUL, every level would be valid and the record found.
  const std::string context = "OU=web.O=org\0x"s;
  const auto refused = [](std::string_view shown) {
    return "invalid DN \"" + std::string(shown) + "\": it holds a NUL byte";
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string context;
    bool nul_in_proxy_user;
    std::string record;
    Messages log;
    int connections;
    std::vector<std::string> bases;
  } cases[] = {
      {"the user of the credential program",
       {"-search"},
       kDefaultContext,
       true,
       kTelemetry1,
       {"Error getting ldap connection  " + refused("cn=proxy,o=org\\x00,cn=x")},
       0,
       {}},
      {"the record's value",
       {"-search"},
       kDefaultContext,
       false,
       record,
       Join({{kBound, NotFound("CN=srv1,OU=web,O=org")},
             Unusable("cn=telemetry1,ou=db,o=org\\x00,cn=x",
                      refused("cn=telemetry1,ou=db,o=org\\x00,cn=x"))}),
       1,
       {"cn=srv1,ou=web,o=org", "ou=web,o=org"}},
      {"the server context of every level",
       {"-search"},
       context,
       false,
       kTelemetry1,
       {kBound, refused("CN=srv1,OU=web,O=org\\x00x"), refused("OU=web,O=org\\x00x"),
        refused("O=org\\x00x")},
       1,
       {}},
      {"the DN that register would record",
       {"-register", "-u", kAdminDn, "-c", "ou=db,o=org"},
       context,
       false,
       kTelemetry1,
       {"ZEK server dn CN=srv1,OU=web,O=org\\x00x",
        "velquor server  CN=srv1,OU=web,O=org\\x00x",
        "Failed to add telemetry to velquor " + refused("CN=srv1,OU=web,O=org\\x00x")},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.context, {}));
    const RunResult set = LdapModify(
        "dn: ou=web,o=org\nchangetype: modify\nreplace: telemetry-server-info\n"
        "telemetry-server-info:: " +
        Base64(c.record) + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    if (c.nul_in_proxy_user) {
      ASSERT_NO_FATAL_FAILURE(
          WriteCredentialProgram("#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "  username) printf 'cn=proxy,o=org\\000,cn=x\\n' ;;\n"
                                 "  password) echo 'proxy-secret' ;;\n"
                                 "esac\n"));
    }
    const SlapdMark before = MarkSlapdLog();
    const RunResult run = RunTool(c.args, kAdminPassword);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LogMessages(), c.log);
    EXPECT_EQ(SlapdConnectionsSince(before), c.connections);
    EXPECT_EQ(SearchBasesSince(before), c.bases);
    const RunResult db = LdapGet("ou=db,o=org", {"telemetry-server-info"});
    EXPECT_EQ(db.out.find("telemetry-server-info"), std::string::npos) << db.out;
  }
}

// getaddrinfo would take "srv1" from a server name "srv1\0x" and the search
// would succeed against a directory that was never named; the host name is
// refused on both attempts and nothing is dialled.
TEST_F(DiscoveryTest, HostNameHoldingANulByteIsNeverDialled) {
  using namespace std::string_literals;
  ASSERT_NO_FATAL_FAILURE(Prepare(kDefaultContext, {{"ou=web,o=org", kTelemetry1}}));
  ASSERT_NO_FATAL_FAILURE(WriteQvdConf(
      "qvd.server-name=srv1\0x\nqvd.server-context=OU=web.O=org\nbase.tree-name=CORP\n"s));
  const auto refused = [](int port) {
    return "LDAP Result Code 200 \"Network Error\": dial tcp srv1\\x00x:" +
           std::to_string(port) +
           ": invalid host name \"srv1\\x00x\": it holds a NUL byte";
  };
  const SlapdMark before = MarkSlapdLog();
  ExpectSearch("", 1,
               {"Failed to stablish connection over port: 636, err: " + refused(636),
                "Failed to connect, err: " + refused(389),
                "Error getting ldap connection  " + refused(389)});
  EXPECT_EQ(SlapdConnectionsSince(before), 0);
}

// The CA store and servercert.pem are read while the credential program runs;
// a run whose credentials fail still says nothing about them when neither can
// be used, and dials nothing.
TEST_F(DiscoveryTest, ConnectionFailuresPrintNothing) {
  const std::string bind_error = "LDAP Result Code 49 \"Invalid Credentials\": ";
  const struct {
    const char* what;
    std::string program;
    Messages log;
    int connections;
    /// The credentials fail before the directory is dialled.
    bool credentials_fail = false;
  } cases[] = {
      {"credential program fails", "#!/bin/sh\nexit 3\n", {}, 0, true},
      {"credential program fails on the password",
       "#!/bin/sh\n[ \"$1\" = username ] && echo 'cn=proxy,o=org' && exit 0\nexit 3\n",
       {},
       0,
       true},
      {"proxy bind fails",
       "#!/bin/sh\n"
       "case \"$1\" in\n"
       "  username) echo 'cn=proxy,o=org' ;;\n"
       "  password) echo '" +
           std::string(kWrongPassword) +
           "' ;;\n"
           "esac\n",
       {"Bind failed for user: cn=proxy,o=org, err: " + bind_error,
        "Error getting ldap connection  " + bind_error},
       1},
      {"no credentials",
       "#!/bin/sh\n",
       {"Error getting ldap connection  Incomplete ldap creds provided"},
       0,
       true},
  };
  for (const auto& c : cases) {
    for (const bool unusable_trust_material : {false, true}) {
      if (unusable_trust_material && !c.credentials_fail) continue;
      SCOPED_TRACE(std::string(c.what) + (unusable_trust_material
                                              ? ", CA store and servercert.pem unusable"
                                              : ""));
      ASSERT_NO_FATAL_FAILURE(Prepare(kDefaultContext, {{"ou=web,o=org", kTelemetry1}}));
      ASSERT_NO_FATAL_FAILURE(WriteCredentialProgram(c.program));
      if (unusable_trust_material) {
        std::filesystem::create_directory(std::string(paths::kCaStoreDir) + "sub");
        std::filesystem::remove(paths::kServerCert);
      }
      const SlapdMark slapd_log_before = MarkSlapdLog();
      ExpectSearch("", 1, c.log);
      EXPECT_EQ(SlapdConnectionsSince(slapd_log_before), c.connections);
    }
  }
}

// The requests on one connection among the lines: each line after "op=N "
// but the results and the bind's second line.
Messages RequestsOfConnection(const std::string& lines, const std::string& conn) {
  const std::regex line(" conn=" + conn + " (op=[0-9]+ .*)$", std::regex::multiline);
  Messages requests;
  for (std::sregex_iterator it(lines.begin(), lines.end(), line), end; it != end; ++it) {
    const std::string request = (*it)[1];
    if (request.find(" RESULT ") != std::string::npos ||
        request.find(" mech=") != std::string::npos) {
      continue;
    }
    requests.push_back(request);
  }
  return requests;
}

TEST_F(DiscoveryTest, WalkUsesOneConnectionOneBindAndOneSearchPerLevel) {
  const auto level = [](int op, std::string_view base) {
    const std::string n = "op=" + std::to_string(op) + " SRCH ";
    return Messages{n + "base=\"" + std::string(base) + "\" scope=0 deref=0 filter=\"" +
                        kContainerFilter + "\"",
                    n + "attr=telemetry-server-info"};
  };
  const auto server = [](int op, std::string_view dn) {
    const std::string n = "op=" + std::to_string(op) + " SRCH ";
    return Messages{n + "base=\"" + std::string(dn) +
                        "\" scope=0 deref=0 filter=\"(objectClass=KSQServer)\"",
                    n + "attr=networkAddress"};
  };
  const Messages bind = {"op=0 BIND dn=\"cn=proxy,o=org\" method=128"};
  const struct {
    const char* what;
    const char* context;
    std::vector<Record> records;
    Messages requests;
  } cases[] = {
      {"record on the parent",
       kDefaultContext,
       {{"ou=web,o=org", kTelemetry1}},
       Join({bind, level(1, "cn=srv1,ou=web,o=org"), level(2, "ou=web,o=org"),
             server(3, kTelemetry1)})},
      {"record on the fourth of five levels",
       kDeepContext,
       {{"c=de,o=org", kTelemetry1}},
       Join({bind, level(1, "cn=srv1,dc=corp,l=city,c=de,o=org"),
             level(2, "dc=corp,l=city,c=de,o=org"), level(3, "l=city,c=de,o=org"),
             level(4, "c=de,o=org"), server(5, kTelemetry1)})},
      {"no record on five levels",
       kDeepContext,
       {},
       Join({bind, level(1, "cn=srv1,dc=corp,l=city,c=de,o=org"),
             level(2, "dc=corp,l=city,c=de,o=org"), level(3, "l=city,c=de,o=org"),
             level(4, "c=de,o=org"), level(5, "o=org")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.context, c.records));
    const SlapdMark before = MarkSlapdLog();
    RunTool({"-search"});
    const std::string since = SlapdLinesSince(before);
    ASSERT_EQ(Count(since, " ACCEPT from IP="), 1u) << since;

    std::smatch accept;
    ASSERT_TRUE(std::regex_search(since, accept,
                                  std::regex(" conn=([0-9]+) fd=[0-9]+ ACCEPT from IP=")))
        << since;
    // No unbind, no other request: the connection is simply left open.
    EXPECT_EQ(RequestsOfConnection(since, accept[1]), c.requests);
  }
}

}  // namespace
}  // namespace velquor::e2e
