#include "tls_material.h"

#include <new>
#include <utility>

#include "cert_name.h"
#include "trust_store.h"

namespace velquor {
namespace {

// A CA store too large for the memory the run may use fails both attempts
// like an unreadable one.
Error OutOfMemory() { return Error::Failure("out of memory"); }

TlsFiles ReadFiles(const std::string& ca_store_dir, const std::string& server_cert) {
  TrustRoots roots = LoadTrustRoots(ca_store_dir);
  if (roots.err) return {nullptr, "", roots.err};
  CertName name = ReadCertCommonName(server_cert);
  if (name.err) return {nullptr, "", name.err};
  // The directory's certificate most likely comes from where this server's
  // own came from: those roots are parsed here rather than in the handshake.
  if (name.cert) {
    ParseRootsNamed(roots.store.get(), X509_get_issuer_name(name.cert.get()));
  }
  return {std::move(roots.store), std::move(name.common_name), {}};
}

}  // namespace

TlsFiles ReadTlsFiles(const std::string& ca_store_dir, const std::string& server_cert) {
  try {
    return ReadFiles(ca_store_dir, server_cert);
  } catch (const std::bad_alloc&) {
    return {nullptr, "", OutOfMemory()};
  }
}

TlsMaterial MakeTlsMaterial(TlsFiles files) {
  if (files.err) return {"", {}, std::move(files.err)};
  try {
    return {std::move(files.common_name), NewClientContext(files.roots.get()), {}};
  } catch (const std::bad_alloc&) {
    return {"", {}, OutOfMemory()};
  }
}

TlsMaterial LoadTlsMaterial(const std::string& ca_store_dir,
                            const std::string& server_cert) {
  return MakeTlsMaterial(ReadTlsFiles(ca_store_dir, server_cert));
}

}  // namespace velquor
