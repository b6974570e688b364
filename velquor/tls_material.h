// The local half of a directory connection's TLS: the name the server's
// certificate must carry (the subject CN of servercert.pem) and the client
// context that trusts exactly the CA store's roots. It needs nothing from the
// directory or the credentials; one load serves both the LDAPS attempt and
// the StartTLS fallback, and the search makes it on a thread of its own while
// the credential program runs.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "error.h"
#include "tls_client.h"

namespace velquor {

struct TlsMaterial {
  /// The subject CN of servercert.pem; empty when it has none.
  std::string common_name;
  ClientContext client;
  /// Why the CA store or servercert.pem cannot be used.
  Error err;
};

/// Reads the CA store, then servercert.pem, then makes the client context;
/// the first read that fails ends the load.
TlsMaterial LoadTlsMaterial(const std::string& ca_store_dir,
                            const std::string& server_cert);

/// LoadTlsMaterial on a thread of its own, started by the constructor. The
/// thread never logs and takes no run-ending signal; what it finds, errors
/// included, is reported by whoever takes it. When no thread can be started,
/// Take loads instead.
class TlsMaterialLoad {
 public:
  TlsMaterialLoad(std::string ca_store_dir, std::string server_cert);
  /// A load never taken is left to end on its own: nobody waits for it.
  ~TlsMaterialLoad();
  TlsMaterialLoad(const TlsMaterialLoad&) = delete;
  TlsMaterialLoad& operator=(const TlsMaterialLoad&) = delete;

  /// Waits for the load and hands over its result; called at most once.
  TlsMaterial Take();

 private:
  struct Result;
  std::string ca_store_dir_;
  std::string server_cert_;
  std::shared_ptr<Result> result_;
  std::thread worker_;
};

}  // namespace velquor
