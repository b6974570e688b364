#include "trust_store.h"

#include <dirent.h>
#include <openssl/asn1.h>
#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_read.h"
#include "pem.h"
#include "x509_util.h"

namespace velquor {
namespace {

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

struct Listing {
  std::vector<std::string> names;
  Error err;
};

Listing ListDirectory(const std::string& dir) {
  std::unique_ptr<DIR, DirClose> handle(opendir(dir.c_str()));
  if (!handle) return {{}, Error::System("open " + dir, errno)};
  Listing listing;
  for (;;) {
    // readdir tells its end from a failure only by errno, which the
    // allocations between two calls may have set.
    errno = 0;
    const dirent* entry = readdir(handle.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  if (errno != 0) return {{}, Error::System("readdirent " + dir, errno)};
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

// One root as read: its subject, and its DER bytes, parsed only when a
// chain asks for an issuer of that name. Parsing a certificate decodes its
// public key, 0.2-0.35 ms a certificate in OpenSSL 3: a store of 1,000 roots
// cost 160-200 ms a run when every root was parsed up front.
struct PendingRoot {
  X509NamePtr subject;
  std::string der;
};

// Steps over one DER element at p; with `into`, enters it instead (it must
// be constructed). False when the element is malformed.
bool NextElement(const unsigned char*& p, const unsigned char* end, bool into,
                 const unsigned char** start = nullptr) {
  const unsigned char* at = p;
  long length = 0;
  int tag = 0;
  int xclass = 0;
  const int rc = ASN1_get_object(&p, &length, &tag, &xclass, end - p);
  if ((rc & 0x80) != 0 || (into && (rc & V_ASN1_CONSTRUCTED) == 0)) return false;
  if (start != nullptr) *start = at;
  if (!into) p += length;
  return true;
}

// The subject of a DER certificate, read without parsing the rest.
X509NamePtr SubjectOf(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  if (!NextElement(p, end, true) || !NextElement(p, end, true)) return nullptr;
  if (p < end && *p == (V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED | 0) &&
      !NextElement(p, end, false)) {
    return nullptr;  // version
  }
  // serial number, signature algorithm, issuer, validity
  for (int i = 0; i < 4; ++i) {
    if (!NextElement(p, end, false)) return nullptr;
  }
  const unsigned char* subject = nullptr;
  if (!NextElement(p, end, false, &subject)) return nullptr;
  const unsigned char* in = subject;
  return X509NamePtr(d2i_X509_NAME(nullptr, &in, p - subject));
}

std::vector<PendingRoot>* Pending(X509_LOOKUP* lookup) {
  return static_cast<std::vector<PendingRoot>*>(X509_LOOKUP_get_method_data(lookup));
}

void FreePending(X509_LOOKUP* lookup) { delete Pending(lookup); }

// Adds every root named `name` to the store (once), and hands back one.
int RootsBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  std::vector<PendingRoot>& pending = *Pending(lookup);
  for (PendingRoot& root : pending) {
    if (root.der.empty() || X509_NAME_cmp(root.subject.get(), name) != 0) continue;
    const ParsedCert parsed = ParseDerCertificate(root.der);
    root.der.clear();
    if (!parsed.err) X509_STORE_add_cert(store, parsed.cert.get());
  }
  ERR_clear_error();
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  if (found == nullptr) return 0;
  // set1 takes a reference and so does the caller: give ours back.
  X509* cert = X509_OBJECT_get0_X509(found);
  if (X509_OBJECT_set1_X509(ret, cert) != 1) return 0;
  X509_free(cert);
  return 1;
}

// Made once and never changed or freed: every store of the run points at it
// until the process ends, which frees it with the rest.
const X509_LOOKUP_METHOD* PendingRootsMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("velquor pending roots");
    X509_LOOKUP_meth_set_free(m, FreePending);
    X509_LOOKUP_meth_set_get_by_subject(m, RootsBySubject);
    return m;
  }();
  return method;
}

}  // namespace

TrustRoots LoadTrustRoots(const std::string& dir) {
  StartOpenSsl();
  const Listing listing = ListDirectory(dir);
  if (listing.err) return {nullptr, listing.err};
  auto pending = std::make_unique<std::vector<PendingRoot>>();
  for (const std::string& name : listing.names) {
    const FileContent file = ReadWholeFile(dir + name);
    if (file.err) return {nullptr, file.err};
    for (PemBlock& block : DecodeAllPemBlocks(file.content)) {
      if (block.label != "CERTIFICATE" || block.has_headers) continue;
      auto subject = SubjectOf(block.bytes);
      if (subject) pending->push_back({std::move(subject), std::move(block.bytes)});
    }
  }
  ERR_clear_error();
  X509StorePtr store(X509_STORE_new());
  X509_LOOKUP* lookup =
      store ? X509_STORE_add_lookup(store.get(),
                                    const_cast<X509_LOOKUP_METHOD*>(PendingRootsMethod()))
            : nullptr;
  if (lookup == nullptr) {
    return {nullptr, Error::Failure("x509: " + OpenSslErrorText("out of memory"))};
  }
  X509_LOOKUP_set_method_data(lookup, pending.release());
  return {std::move(store), {}};
}

void ParseRootsNamed(X509_STORE* store, const X509_NAME* subject) {
  // Through the store, as a chain's ask would come, so that the cache and
  // the pending roots end up alike.
  const X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  const X509ObjectPtr found(X509_OBJECT_new());
  if (ctx && found && X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) == 1) {
    X509_STORE_CTX_get_by_subject(ctx.get(), X509_LU_X509, subject, found.get());
  }
  ERR_clear_error();
}

}  // namespace velquor
