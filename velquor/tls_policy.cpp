#include "tls_policy.h"

namespace velquor {
namespace {

// Process-wide: the front end switches the policy on once, for every
// connection the run makes.
bool rsa_key_exchange = false;

}  // namespace

Error EnableRsaKeyExchange() {
  rsa_key_exchange = true;
  return {};
}

bool RsaKeyExchangeEnabled() { return rsa_key_exchange; }

}  // namespace velquor
