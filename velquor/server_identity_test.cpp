#include "server_identity.h"

#include <gtest/gtest.h>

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
      {".CN=a\\\\\\.b.T=CORP.", "CN=a\\\\\\,b"},
      {".CN=srv1.OU=a\\\\.O=org.T=CORP.", "CN=srv1,OU=a\\\\,O=org"},
      {".CN=srv1.O=org.T=CORP.EU.", "CN=srv1,O=org"},
      {".CN=srv1.T=x.O=org.T=CORP.", "CN=srv1"},
      {".CN=srv1.O=a,b.T=CORP.", "CN=srv1,O=a,b"},
      {"", ""},
      {".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerDnFromFdn(c.fdn), c.dn) << c.fdn;
}

}  // namespace
}  // namespace velquor
