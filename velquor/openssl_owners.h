// Owners of OpenSSL handles, one per handle kind, each freed with its own
// _free function when the owner goes away.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace velquor {

// X509_free drops one reference, so the owner must hold a reference of its own, not a borrowed
// pointer.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Names are not reference counted; one still inside a certificate belongs to that certificate.
struct X509NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameFree>;

struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The context borrows the store and certificate it was set up with, so both must outlive it.
struct X509StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;

struct X509ObjectFree {
  void operator()(X509_OBJECT* o) const { X509_OBJECT_free(o); }
};
using X509ObjectPtr = std::unique_ptr<X509_OBJECT, X509ObjectFree>;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// An SSL keeps its own reference to its SSL_CTX, so either owner may go first.
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

}  // namespace velquor
