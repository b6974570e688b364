#include "server_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "discover.h"
#include "fdn.h"

namespace velquor {
namespace {

TEST(ServerDnFromFdn, ConvertsSeparatingDotsAndCutsAtTheTree) {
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
  for (const auto& c : cases) EXPECT_EQ(ServerDnFromFdn(c.fdn), c.dn) << c.fdn;
}

// Register records the DN that discovery walks up from, whatever the server
// name and the tree name hold.
TEST(ServerDnFromFdn, AgreesWithDiscoveryOnEveryName) {
  for (const std::string name : {"srv1", "ldap.velquor.test", R"(srv1\)", R"(CORP\)",
                                 R"(\)", R"(a\.b)", R"(a\\.b)", R"(.\.)", "a,b", ""}) {
    SCOPED_TRACE("name: " + name);
    const std::string escaped = EscapeFdnName(name);
    for (const std::string& fdn :
         {".CN=" + escaped + ".OU=web.O=org.T=CORP.",
          ".CN=srv1.OU=web.O=org.T=" + escaped + ".",
          ".CN=" + escaped + ".OU=a\\.b.O=org.T=" + escaped + "."}) {
      EXPECT_EQ(ServerDnFromFdn(fdn), GetFdnLdapFormat(fdn).dn) << fdn;
    }
  }
}

}  // namespace
}  // namespace velquor
