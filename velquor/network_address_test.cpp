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
      // A DNS host name: labels of letters, digits, "-" and "_" joined by
      // single dots, percent-encoding decoded first.
      {"13#ldap://Tele_1.velquor-Corp.test:389", "Tele_1.velquor-Corp.test"},
      {"13#ldap://_ldap.xn--bcher-kva.example", "_ldap.xn--bcher-kva.example"},
      {"13#ldap://1srv", "1srv"},
      {"13#ldap://srv1.123a", "srv1.123a"},
      {"13#ldap://0xg.test", "0xg.test"},
      {"13#ldap://ho%73t%2D1", "host-1"},
      {"13#ldap://tele%2Evelquor%2etest", "tele.velquor.test"},
      // An absolute name ends in one dot, printed as written.
      {"13#ldap://ldap.example.com.:389", "ldap.example.com."},
      {"13#ldap://host.example.", "host.example."},
      {"13#ldap:srv1.", "srv1."},
      {"13#ldap://srv1./o=org", "srv1."},
      {"13#ldap://tele.velquor.test%2E", "tele.velquor.test."},
      // No length limit of its own: what a resolver accepts is its affair.
      {"13#ldap://" + std::string(300, 'a') + ".test", std::string(300, 'a') + ".test"},
      // An IPv4 address in dotted decimal.
      {"13#ldap://0.0.0.0", "0.0.0.0"},
      {"13#ldap://255.255.255.255:389", "255.255.255.255"},
      {"13#ldap://%31%30.1.2.3", "10.1.2.3"},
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
      // A reg-name is not enough: DN-like text and other characters.
      {"13#ldap://cn=telemetry1,ou=db,o=org", ""},
      {"13#ldap:o=org", ""},
      {"13#ldap://Srv-1_a~b!$&'()*+,;=:389", ""},
      {"13#ldap://ho~st", ""},
      {"13#ldap://a;b", ""},
      {"13#ldap://a+b!c", ""},
      {"13#ldap://h\xc3\xb6st", ""},
      {"13#ldap://ho%7Est", ""},
      {"13#ldap://ho%2Cst", ""},
      {"13#ldap://host%00", ""},
      {"13#ldap://10.1.2.3%00", ""},
      // Empty labels, a dot at the start, two at the end, a "-" at either end
      // of a label.
      {"13#ldap://.host", ""},
      {"13#ldap://.host.", ""},
      {"13#ldap://a..b", ""},
      {"13#ldap://.", ""},
      {"13#ldap://..", ""},
      {"13#ldap://host.example..", ""},
      {"13#ldap://host-.", ""},
      {"13#ldap://-host", ""},
      {"13#ldap://host-", ""},
      {"13#ldap://a.-b.test", ""},
      {"13#ldap://a-.b.test", ""},
      // Names that read as IPv4 addresses written another way, or as none.
      {"13#ldap://127.1", ""},
      {"13#ldap://1.2.3", ""},
      {"13#ldap://10.1.2.3.4", ""},
      {"13#ldap://256.1.2.3", ""},
      {"13#ldap://010.1.2.3", ""},
      {"13#ldap://10.1.2.03", ""},
      {"13#ldap://10.1.2.3.", ""},
      {"13#ldap://127.1.", ""},
      {"13#ldap://srv1.0x7f.", ""},
      {"13#ldap://2130706433", ""},
      {"13#ldap://0x7f000001", ""},
      {"13#ldap://0x7F.1", ""},
      {"13#ldap://10.1.2.0x3", ""},
      {"13#ldap://srv1.123", ""},
      {"13#ldap://srv1.0x", ""},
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
