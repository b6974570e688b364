#include "trust_store.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using testing::MakeCert;
using testing::TempDir;

int RootCount(X509_STORE* store) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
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
  dir.Write("certs/garbage.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  dir.Write("certs/readme.txt", "no PEM here\n");
  const TrustRoots roots = LoadTrustRoots(dir.File("certs/"));
  ASSERT_FALSE(roots.err) << roots.err.Text();
  EXPECT_EQ(RootCount(roots.store.get()), 2);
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
