// Dotted name splitting and conversion to the LDAP form.
#include "fdn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

struct FdnCase {
  std::string fdn;
  std::vector<std::string> components;  // SplitFDN, tree component dropped
  std::string dn;
  std::string error;  // empty: no error
};

TEST(FdnTest, SplitAndConvert) {
  const FdnCase cases[] = {
      {".CN=srv1.OU=web.O=org.T=CORP.",
       {"CN=srv1", "OU=web", "O=org"},
       "CN=srv1,OU=web,O=org",
       ""},
      // An escaped dot belongs to the value; in the DN it is a plain dot.
      {R"(.CN=srv1.OU=a\.b.O=org.T=CORP.)",
       {"CN=srv1", R"(OU=a\.b)", "O=org"},
       "CN=srv1,OU=a.b,O=org",
       ""},
      {R"(.CN=ldap\.velquor\.test.OU=web.O=org.T=CORP\.EU.)",
       {R"(CN=ldap\.velquor\.test)", "OU=web", "O=org"},
       "CN=ldap.velquor.test,OU=web,O=org",
       ""},
      // Other escapes stay as they are.
      {R"(.CN=a\,b\\c\+d.O=org.T=CORP.)",
       {R"(CN=a\,b\\c\+d)", "O=org"},
       R"(CN=a\,b\\c\+d,O=org)",
       ""},
      // An escaped backslash: the dot after it separates.
      {R"(.CN=srv1.OU=a\\.O=org.T=CORP.)",
       {"CN=srv1", R"(OU=a\\)", "O=org"},
       R"(CN=srv1,OU=a\\,O=org)",
       ""},
      // Backslashes before a dot pair up as escaped backslashes; one left
      // over escapes the dot.
      {R"(.OU=a\\\.b.T=CORP.)", {R"(OU=a\\\.b)"}, R"(OU=a\\.b)", ""},
      {R"(.OU=a\\\\.b.T=CORP.)", {R"(OU=a\\\\)", "b"}, R"(OU=a\\\\,b)", ""},
      // A server name and a tree name ending in a backslash, as written when
      // the FDN is built.
      {R"(.CN=srv1\\.OU=web.O=org.T=CORP\\.)",
       {R"(CN=srv1\\)", "OU=web", "O=org"},
       R"(CN=srv1\\,OU=web,O=org)",
       ""},
      {".CN=srv1.T=CORP.", {"CN=srv1"}, "CN=srv1", ""},
      // A single component is not dropped.
      {".O=org.", {"O=org"}, "O=org", ""},
      {".T=CORP.", {"T=CORP"}, "T=CORP", ""},
      // Without the closing dot the tree component is never collected.
      {".CN=srv1.O=org.T=CORP", {"CN=srv1"}, "CN=srv1", ""},
      {".CN=a..O=org.T=CORP.", {"CN=a", "", "O=org"}, "CN=a,,O=org", ""},
      // Byte 0 is always skipped, whatever it is.
      {"CN=srv1.O=org.T=CORP.", {"N=srv1", "O=org"}, "N=srv1,O=org", ""},
      {".", {}, "", ""},
      {"", {}, "", "FDN is empty"},
      // A dot at position 0 never separates; the one at position 1 does.
      {"..O=org.T=CORP.", {"", "O=org"}, ",O=org", ""},
      // A backslash at position 0 escapes the dot after it.
      {R"(\.O=org.T=CORP.)", {".O=org"}, ".O=org", ""},
      {R"(.\.O=org.T=CORP.)", {R"(\.O=org)"}, ".O=org", ""},
      // Two backslashes at positions 0 and 1: the dot separates.
      {R"(\\.O=org.T=CORP.)", {R"(\)", "O=org"}, R"(\,O=org)", ""},
      // Commas and multi-byte characters pass through unchanged.
      {".CN=a,b.OU=\xc3\x9cml\xc3\xa4ut.T=CORP.",
       {"CN=a,b", "OU=\xc3\x9cml\xc3\xa4ut"},
       "CN=a,b,OU=\xc3\x9cml\xc3\xa4ut",
       ""},
  };
  for (const FdnCase& c : cases) {
    SCOPED_TRACE("fdn: " + c.fdn);
    EXPECT_EQ(SplitFDN(c.fdn), c.components);
    const DnResult result = GetFdnLdapFormat(c.fdn);
    EXPECT_EQ(result.dn, c.dn);
    EXPECT_EQ(result.err.Text(), c.error);
    EXPECT_EQ(result.err.ok(), c.error.empty());
  }
}

TEST(FdnTest, BackslashesAndDotsInsideANameAreEscaped) {
  const struct {
    std::string name;
    std::string escaped;
  } cases[] = {
      {"srv1", "srv1"},
      {"ldap.velquor.test", R"(ldap\.velquor\.test)"},
      {".a.", R"(\.a\.)"},
      {"a..b", R"(a\.\.b)"},
      {R"(srv1\)", R"(srv1\\)"},
      {R"(a\b,c)", R"(a\\b,c)"},
      // A backslash before a dot is the name's own.
      {R"(a\.b)", R"(a\\\.b)"},
      {R"(\.a)", R"(\\\.a)"},
      {R"(a\\.b)", R"(a\\\\\.b)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    EXPECT_EQ(EscapeFdnName(c.name), c.escaped);
  }
}

// A name stays one component whatever dots and backslashes it holds, and
// reaches the DN with its dots plain and each backslash written "\\".
TEST(FdnTest, EscapedNameIsOneComponentInTheDn) {
  const struct {
    std::string name;
    std::string dn_value;
  } cases[] = {
      {"ldap.velquor.test", "ldap.velquor.test"},
      {".", "."},
      {"..", ".."},
      {"a.", "a."},
      {".a", ".a"},
      {"CORP.EU", "CORP.EU"},
      {R"(srv1\)", R"(srv1\\)"},
      {R"(\)", R"(\\)"},
      {R"(a\.b)", R"(a\\.b)"},
      {R"(\\.)", R"(\\\\.)"},
      {R"(.\)", R"(.\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    const std::string fdn =
        ".CN=" + EscapeFdnName(c.name) + ".O=org.T=" + EscapeFdnName(c.name) + ".";
    EXPECT_EQ(SplitFDN(fdn),
              (std::vector<std::string>{"CN=" + EscapeFdnName(c.name), "O=org"}));
    EXPECT_EQ(GetFdnLdapFormat(fdn).dn, "CN=" + c.dn_value + ",O=org");
  }
}

TEST(RegisterDnFromFdn, ConvertsSeparatingDotsAndCutsAtTheTree) {
  const struct {
    const char* fdn;
    const char* dn;
  } cases[] = {
      {".CN=srv1.OU=web.O=org.T=CORP.", "CN=srv1,OU=web,O=org"},
      // An escaped dot is a plain dot in the DN; an escaped backslash stays.
      {".CN=srv1.OU=a\\.b.O=org.T=CORP.", "CN=srv1,OU=a.b,O=org"},
      {".CN=ldap\\.velquor\\.test.OU=web.O=org.T=CORP\\.EU.",
       "CN=ldap.velquor.test,OU=web,O=org"},
      {".CN=a\\,b\\+c.O=org.T=CORP.", "CN=a\\,b\\+c,O=org"},
      // Backslashes before a dot pair up; one left over escapes the dot.
      {".CN=a\\\\\\.b.T=CORP.", "CN=a\\\\.b"},
      {".CN=srv1\\\\.OU=web.O=org.T=CORP\\\\.", "CN=srv1\\\\,OU=web,O=org"},
      {".CN=srv1.OU=a\\\\.O=org.T=CORP.", "CN=srv1,OU=a\\\\,O=org"},
      {".CN=srv1.O=org.T=CORP.EU.", "CN=srv1,O=org"},
      {".CN=srv1.T=x.O=org.T=CORP.", "CN=srv1"},
      {".CN=srv1.O=a,b.T=CORP.", "CN=srv1,O=a,b"},
      {"", ""},
      {".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegisterDnFromFdn(c.fdn), c.dn) << c.fdn;
}

// Where the two conversions part: the tree rule, and what stands at the ends.
TEST(FdnToDn, DiscoveryAndRegisterDifferInTheirTreeRules) {
  const struct {
    const char* what;
    const char* fdn;
    const char* discovery;  // GetFdnLdapFormat
    const char* record;     // RegisterDnFromFdn
  } cases[] = {
      {"as built from qvd.conf", ".CN=srv1.OU=web.O=org.T=CORP.", "CN=srv1,OU=web,O=org",
       "CN=srv1,OU=web,O=org"},
      {"an escaped dot", R"(.CN=a\.b.O=org.T=CORP.)", "CN=a.b,O=org", "CN=a.b,O=org"},
      {"a single component", ".O=org.", "O=org", "O=org"},
      {"only the tree", ".T=CORP.", "T=CORP", "T=CORP"},
      {"a component of type T in the context", ".CN=srv1.OU=web.T=x.O=org.T=CORP.",
       "CN=srv1,OU=web,T=x,O=org", "CN=srv1,OU=web"},
      {"a tree name with a plain dot", ".CN=srv1.O=org.T=CORP.EU.",
       "CN=srv1,O=org,T=CORP", "CN=srv1,O=org"},
      {"a last component of another type", ".CN=srv1.O=org.X=tree.", "CN=srv1,O=org",
       "CN=srv1,O=org,X=tree"},
      {"no closing dot", ".CN=srv1.O=org.T=CORP", "CN=srv1", "CN=srv1,O=org"},
      {"no leading dot", "CN=srv1.O=org.T=CORP.", "N=srv1,O=org", "CN=srv1,O=org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetFdnLdapFormat(c.fdn).dn, c.discovery);
    EXPECT_EQ(RegisterDnFromFdn(c.fdn), c.record);
  }
}

// Register records the DN that discovery walks up from, whatever the server
// name and the tree name hold.
TEST(RegisterDnFromFdn, AgreesWithDiscoveryOnEveryName) {
  for (const std::string name : {"srv1", "ldap.velquor.test", R"(srv1\)", R"(CORP\)",
                                 R"(\)", R"(a\.b)", R"(a\\.b)", R"(.\.)", "a,b", ""}) {
    SCOPED_TRACE("name: " + name);
    const std::string escaped = EscapeFdnName(name);
    for (const std::string& fdn :
         {".CN=" + escaped + ".OU=web.O=org.T=CORP.",
          ".CN=srv1.OU=web.O=org.T=" + escaped + ".",
          ".CN=" + escaped + ".OU=a\\.b.O=org.T=" + escaped + "."}) {
      EXPECT_EQ(RegisterDnFromFdn(fdn), GetFdnLdapFormat(fdn).dn) << fdn;
    }
  }
}

}  // namespace
}  // namespace velquor
