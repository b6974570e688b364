#include "tls_policy.h"

namespace velquor {
namespace {

bool rsa_key_exchange = false;

}  // namespace

Error EnableRsaKeyExchange() {
  rsa_key_exchange = true;
  return {};
}

bool RsaKeyExchangeEnabled() { return rsa_key_exchange; }

}  // namespace velquor
