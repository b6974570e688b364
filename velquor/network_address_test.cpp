#include "network_address.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(LdapHostOfNetworkAddress, TakesTheHostOfAnLdapUrl) {
  const struct {
    std::string value;
    std::optional<std::string> host;  // "": an LDAP URL without a usable host
  } cases[] = {
      {"13#ldap://10.1.2.3:389", "10.1.2.3"},
      {"13#ldap://10.1.2.3", "10.1.2.3"},
      {"13#ldap://srv1", "srv1"},
      {"13#ldap:srv1", "srv1"},
      {"13#ldap:host.example", "host.example"},
      {"13#ldap:host.example:389", "host.example"},
      // The DN path is no part of the host.
      {"13#ldap://10.1.2.3/o=org", "10.1.2.3"},
      {"13#ldap://10.1.2.3/", "10.1.2.3"},
      {"13#ldap://10.1.2.3:389/o=org??base?(cn=x)", "10.1.2.3"},
      {"13#ldap://a/b/host:389:x", "a"},
      // IPv6 addresses keep their brackets.
      {"13#ldap://[2001:db8::1]:389", "[2001:db8::1]"},
      {"13#ldap://[::1]", "[::1]"},
      {"13#ldap://[::ffff:10.1.2.3]:389/o=org", "[::ffff:10.1.2.3]"},
      {"13#ldap://host:", "host"},
      // Any character of a reg-name; percent-encoded unreserved ones decoded.
      {"13#ldap://Srv-1_a~b!$&'()*+,;=:389", "Srv-1_a~b!$&'()*+,;="},
      {"13#ldap://ho%73t%2D1", "host-1"},
      {std::string("1\0"
                   "3#l\0dap://h\0ost:389",
                   19),
       "host"},
      // LDAP URLs without a usable host.
      {"13#ldap:", ""},
      {"13#ldap://", ""},
      {"13#ldap:///o=org", ""},
      {"13#ldap:/host", ""},
      {"13#ldap://:389", ""},
      {"13#ldap://u@10.1.2.3:389", ""},
      {"13#ldap://10.1.2.3:389:x", ""},
      {"13#ldap://10.1.2.3:ldap", ""},
      {"13#ldap://host?x", ""},
      {"13#ldap://ho st", ""},
      {"13#ldap://host\x01", ""},
      {"13#ldap://[2001:db8::1", ""},
      {"13#ldap://[2001:db8::1]x", ""},
      {"13#ldap://[not:an:address]", ""},
      {"13#ldap://[10.1.2.3]", ""},
      {"13#ldap://[]", ""},
      {"13#ldap://ho%2Fst", ""},
      {"13#ldap://ho%zzst", ""},
      {"13#ldap://host%4", ""},
      // Not LDAP URLs.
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
