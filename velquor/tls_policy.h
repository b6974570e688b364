// The process-wide TLS policy: once switched on, every later TLS client also
// offers the four TLS 1.2 suites with plain RSA key exchange, after the
// forward-secret ones. It is never switched off.
#pragma once

#include "error.h"

namespace velquor {

/// Switches the policy on for the rest of the process.
Error EnableRsaKeyExchange();
/// Whether the policy is on.
bool RsaKeyExchangeEnabled();

}  // namespace velquor
