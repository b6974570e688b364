#include "tls_material.h"

#include <exception>
#include <utility>

#include "cert_name.h"
#include "held_signals.h"
#include "trust_store.h"

namespace velquor {

TlsMaterial LoadTlsMaterial(const std::string& ca_store_dir,
                            const std::string& server_cert) {
  const TrustRoots roots = LoadTrustRoots(ca_store_dir);
  if (roots.err) return {"", {}, roots.err};
  CertName name = ReadCertCommonName(server_cert);
  if (name.err) return {"", {}, name.err};
  // The directory's certificate most likely comes from where this server's
  // own came from: those roots are parsed here rather than in the handshake.
  if (name.cert) {
    ParseRootsNamed(roots.store.get(), X509_get_issuer_name(name.cert.get()));
  }
  return {std::move(name.common_name), NewClientContext(roots.store.get()), {}};
}

// What the thread leaves behind. A thread nobody waits for keeps it alive
// until it ends.
struct TlsMaterialLoad::Result {
  TlsMaterial material;
  // Thrown on the thread (out of memory, say), thrown again by Take, where a
  // load made in place would have thrown it.
  std::exception_ptr failure;
};

TlsMaterialLoad::TlsMaterialLoad(std::string ca_store_dir, std::string server_cert)
    : ca_store_dir_(std::move(ca_store_dir)), server_cert_(std::move(server_cert)) {
  try {
    result_ = std::make_shared<Result>();
    // The thread starts with the run-ending signals blocked and keeps them
    // so: they reach the main thread, which holds them while it writes a log line.
    const HeldSignals held;
    worker_ = std::thread([result = result_, dir = ca_store_dir_, cert = server_cert_] {
      try {
        result->material = LoadTlsMaterial(dir, cert);
      } catch (...) {
        result->failure = std::current_exception();
      }
    });
  } catch (...) {
    // No thread: Take loads, and meets whatever stopped the thread there.
  }
}

TlsMaterialLoad::~TlsMaterialLoad() {
  if (worker_.joinable()) worker_.detach();
}

TlsMaterial TlsMaterialLoad::Take() {
  if (!worker_.joinable()) return LoadTlsMaterial(ca_store_dir_, server_cert_);
  worker_.join();
  if (result_->failure) std::rethrow_exception(result_->failure);
  return std::move(result_->material);
}

}  // namespace velquor
