/*
 * Checks the CA store loader by what its store makes verify, not by looking into it: the tests
 * write PEM files to a temporary directory, load them and either verify freshly issued leaves or
 * compare the error text. Verification is also what sets off the lazy parsing of a root, so
 * Verifies exercises the lookup as well as the loading.
 */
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
  // Declared after leaf so that it is freed first: the context keeps a bare pointer to the
  // certificate.
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(
      X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!leaf || !ctx || X509_STORE_CTX_init(ctx.get(), store, leaf.get(), nullptr) != 1)
    return false;
  // A negative result, an error rather than a rejected chain, counts as false too.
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
  // The header goes right after the BEGIN line, and its blank line ends the header part; the
  // certificate's own data stays intact, so leaf c fails only because of the header.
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

// a.pem sorts before both sub and dangling, so a good root has already been read when either of
// them fails the load.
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

// Roots parsed ahead by name leave the store answering every chain as the
// lazy lookup alone would, for roots of that name and for the others.
TEST(ParseRootsNamed, TheStoreAnswersAsWithoutIt) {
  TempDir dir;
  const auto a1 = MakeCert({{"CA A"}, {}, true});
  const auto a2 = MakeCert({{"CA A"}, {}, true});  // the same name, another key
  const auto b = MakeCert({{"CA B"}, {}, true});
  const auto c = MakeCert({{"CA C"}, {}, true});
  dir.Write("certs/a1.pem", a1.cert_pem);
  dir.Write("certs/a2.pem", a2.cert_pem);
  dir.Write("certs/b.pem", b.cert_pem);
  std::vector<std::string> leaves;
  for (const auto* issuer : {&a1, &a2, &b, &c})
    leaves.push_back(MakeCert({{"leaf"}, {}, false}, issuer).cert_pem);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(a1.cert_pem.data(), static_cast<int>(a1.cert_pem.size())),
      BIO_free);
  const std::unique_ptr<X509, decltype(&X509_free)> named(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(named);

  // Indexed by ahead: [0] is the lazy round, [1] the one with roots parsed early.
  std::vector<bool> verified[2];
  for (const bool ahead : {false, true}) {
    // Loaded anew for each round, since a lookup changes the store: it adds the roots it parsed
    // and drops their pending bytes.
    const TrustRoots roots = LoadTrustRoots(dir.File("certs/"));
    ASSERT_FALSE(roots.err) << roots.err.Text();
    if (ahead) ParseRootsNamed(roots.store.get(), X509_get_subject_name(named.get()));
    for (const std::string& leaf : leaves)
      verified[ahead].push_back(Verifies(roots.store.get(), leaf));
  }
  EXPECT_EQ(verified[true], verified[false]);
  // Equality alone would pass if both rounds failed everything, so results of the lazy round are
  // pinned too; leaves follow the order a1, a2, b, c.
  EXPECT_TRUE(verified[false][0]);   // a1's
  EXPECT_TRUE(verified[false][2]);   // b's, looked up lazily afterwards
  EXPECT_FALSE(verified[false][3]);  // c is no root
}

}  // namespace
}  // namespace velquor
