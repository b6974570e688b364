// The local half of a directory connection's TLS: the name the server's
// certificate must carry (the subject CN of servercert.pem) and the client
// context that trusts exactly the CA store's roots. It needs nothing from the
// directory or the credentials; one load serves both the LDAPS attempt and
// the StartTLS fallback. It loads in two parts, the files and then the client
// context, so that a search can fill each of its two waits for the credential
// program with one.
#pragma once

#include <string>

#include "error.h"
#include "openssl_owners.h"
#include "tls_client.h"

namespace velquor {

struct TlsMaterial {
  /// The subject CN of servercert.pem; empty when it has none.
  std::string common_name;
  ClientContext client;
  /// Why the CA store or servercert.pem cannot be used.
  Error err;
};

/// The first part of a load: the CA store's roots, with those named as the
/// issuer of servercert.pem already parsed, and the name from servercert.pem.
struct [[nodiscard]] TlsFiles {
  X509StorePtr roots;
  std::string common_name;
  Error err;
};

/// Reads the CA store, then servercert.pem; the first read that fails ends
/// the part. Running out of memory fails it too ("out of memory").
TlsFiles ReadTlsFiles(const std::string& ca_store_dir, const std::string& server_cert);

/// The second part: the client context that trusts the roots read. An error
/// of the first part is handed on.
TlsMaterial MakeTlsMaterial(TlsFiles files);

/// Both parts, one after the other.
TlsMaterial LoadTlsMaterial(const std::string& ca_store_dir,
                            const std::string& server_cert);

}  // namespace velquor
