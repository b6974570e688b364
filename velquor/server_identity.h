// This server's identity as register and deregister use it: the directory's
// host name from the server certificate and this server's DN from the
// directory configuration, both read once by Init.
#pragma once

#include <string>

#include "error.h"
#include "fdn.h"

namespace velquor {

/// Host name from the server certificate; the directory address for register
/// and deregister. Empty stands for the local host. Set only by Init.
extern std::string serverDNS;
/// This server's LDAP DN from the directory configuration. Set only by Init.
extern std::string serverDN;

struct [[nodiscard]] HostResult {
  std::string host;
  Error err;
};

/// Fills serverDNS (certificate first) and serverDN (configuration second).
void Init();
/// The subject common name of the server certificate file.
HostResult getServerDNS();
/// This server's LDAP DN, built from the directory configuration file.
DnResult getServerDN();

/// Why the last Init left serverDN empty: the error of its own read of the
/// directory configuration; no error when it found the DN.
const Error& ServerDnError();

}  // namespace velquor
