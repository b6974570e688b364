#include "network_address.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(LdapHostOfNetworkAddress, TakesTheHostOfAnLdapUrl) {
  const struct {
    std::string value;
    std::optional<std::string> host;
  } cases[] = {
      {"13#ldap://10.1.2.3:389", "10.1.2.3"},
      {"13#ldap://srv1", "srv1"},
      {"13#ldap:srv1", "srv1"},
      {"13#ldap:", ""},
      {"13#ldap://", ""},
      {"13#ldap://a/b/host:389:x", "host"},
      {std::string("1\0"
                   "3#l\0dap://h\0ost:389",
                   19),
       "host"},
      {"13#ldaps://host:636", std::nullopt},
      {"13#LDAP://host:389", std::nullopt},
      {"9#10.1.2.3", std::nullopt},
      {" 13#ldap://host", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LdapHostOfNetworkAddress(c.value), c.host) << c.value;
}

}  // namespace
}  // namespace velquor
