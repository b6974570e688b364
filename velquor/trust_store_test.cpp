#include "trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cert_factory.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using testing::MakeCert;
using testing::TempDir;

// Whether a leaf certificate verifies against the store.
bool Verifies(X509_STORE* store, const std::string& leaf_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(leaf_pem.data(), static_cast<int>(leaf_pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(
      X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!leaf || !ctx || X509_STORE_CTX_init(ctx.get(), store, leaf.get(), nullptr) != 1)
    return false;
  return X509_verify_cert(ctx.get()) == 1;
}

TEST(LoadTrustRoots, OnlyHeaderlessCertificateBlocksThatParse) {
  TempDir dir;
  const auto a = MakeCert({{"CA A"}, {}, true});
  const auto b = MakeCert({{"CA B"}, {}, true});
  const auto c = MakeCert({{"CA C"}, {}, true});
  dir.Write("certs/a.pem", a.cert_pem + a.key_pem + "not a cert\n");
  dir.Write("certs/.hidden", b.cert_pem);  // dot-names count too
  std::string with_headers = c.cert_pem;
  with_headers.insert(with_headers.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  dir.Write("certs/headers.pem", with_headers);
  dir.Write("certs/garbage.pem",
            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  dir.Write("certs/readme.txt", "no PEM here\n");
  const TrustRoots roots = LoadTrustRoots(dir.File("certs/"));
  ASSERT_FALSE(roots.err) << roots.err.Text();
  EXPECT_TRUE(
      Verifies(roots.store.get(), MakeCert({{"leaf a"}, {}, false}, &a).cert_pem));
  EXPECT_TRUE(
      Verifies(roots.store.get(), MakeCert({{"leaf b"}, {}, false}, &b).cert_pem));
  EXPECT_FALSE(
      Verifies(roots.store.get(), MakeCert({{"leaf c"}, {}, false}, &c).cert_pem));
}

TEST(LoadTrustRoots, AnUnreadableEntryFailsTheWholeLoad) {
  TempDir dir;
  const std::string store = dir.File("certs/");
  dir.Write("certs/a.pem", MakeCert({{"CA"}, {}, true}).cert_pem);
  mkdir(dir.File("certs/sub").c_str(), 0755);
  EXPECT_EQ(LoadTrustRoots(store).err.Text(), "read " + store + "sub: is a directory");
  rmdir(dir.File("certs/sub").c_str());
  symlink("/nonexistent", dir.File("certs/dangling").c_str());
  EXPECT_EQ(LoadTrustRoots(store).err.Text(),
            "open " + store + "dangling: no such file or directory");
  EXPECT_EQ(LoadTrustRoots(dir.File("missing/")).err.Text(),
            "open " + dir.File("missing/") + ": no such file or directory");
}

}  // namespace
}  // namespace velquor
