/*
 * Builds an EC key and a matching X.509 certificate in memory and returns both as PEM text.
 * MakeCert fills in the certificate, parses the issuer's PEM pair when one is given, adds the
 * extensions and signs last. The result has the same form as the issuer argument, so a CA made by
 * one call can sign the certificates of later ones. Check turns the failures passed to it into
 * exceptions, and the smart pointers free what they hold on that path too.
 */
#include "cert_factory.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace velquor::testing {
namespace {

template <auto F>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    F(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cert factory: ") + what);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating NUL, so the text is
  // copied by length before the BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

}  // namespace

KeyAndCert MakeCert(const CertSpec& spec, const KeyAndCert* issuer) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  CertPtr cert(X509_new());
  // Versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velquor Test"), -1,
                             -1, 0);
  for (const std::string& cn : spec.common_names) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.data()),
                               static_cast<int>(cn.size()), -1, 0);
  }
  X509_set_pubkey(cert.get(), key.get());

  KeyPtr issuer_key;
  CertPtr issuer_cert;
  if (issuer != nullptr) {
    BioPtr kb(BIO_new_mem_buf(issuer->key_pem.data(),
                              static_cast<int>(issuer->key_pem.size())));
    issuer_key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    BioPtr cb(BIO_new_mem_buf(issuer->cert_pem.data(),
                              static_cast<int>(issuer->cert_pem.size())));
    issuer_cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    Check(issuer_key && issuer_cert, "issuer");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  // A self-signed certificate is its own issuer in the extension context.
  X509* signer = issuer_cert ? issuer_cert.get() : cert.get();
  if (spec.is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The hash is taken over the subject's public key, so X509_set_pubkey has to come first.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!spec.alt_names.empty()) {
    std::string san;
    // Joins the names into one value: DNS:a and DNS:b give DNS:a,DNS:b.
    for (const std::string& n : spec.alt_names) san += (san.empty() ? "" : ",") + n;
    AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  }
  // The signature covers the fields and extensions set above, so none may change after this.
  // X509_sign returns the signature's size, or 0 on failure.
  Check(
      X509_sign(cert.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) > 0,
      "sign");

  BioPtr key_out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                           nullptr);
  BioPtr cert_out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_out.get(), cert.get());
  return {BioText(key_out.get()), BioText(cert_out.get())};
}

}  // namespace velquor::testing
