// The trust roots of a directory connection, read from the CA store
// directory: every CERTIFICATE block without headers that parses. The files
// are read at once; a root is parsed when a chain first asks for its subject.
#pragma once

#include <string>

#include "error.h"
#include "openssl_owners.h"

namespace velquor {

struct [[nodiscard]] TrustRoots {
  X509StorePtr store;
  Error err;
};

/// Reads every entry of dir (which ends with "/") in ascending byte order of
/// names, dot-names included; an entry that cannot be read fails the whole load.
TrustRoots LoadTrustRoots(const std::string& dir);

/// Parses the roots named subject now instead of when a chain first asks for
/// them; the store then holds exactly what that first ask would have added.
void ParseRootsNamed(X509_STORE* store, const X509_NAME* subject);

}  // namespace velquor
