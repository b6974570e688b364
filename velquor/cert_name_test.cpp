/*
 * Exercises the certificate name lookup on generated certificates, in memory and through files in
 * a temporary directory, and ends with a direct test of the PEM decoder it rests on. The failure
 * cases pin down which kind is reported, since a block that does not decode and one that is not a
 * certificate are told apart.
 */
#include "cert_name.h"

#include <gtest/gtest.h>

#include "cert_factory.h"
#include "pem.h"
#include "temp_dir.h"

namespace velquor {
namespace {

using testing::CertSpec;
using testing::MakeCert;

TEST(CertCommonName, TakesTheLastCommonNameOfTheFirstBlock) {
  const auto two = MakeCert({{"first.example", "second.example"}, {}});
  const auto other = MakeCert({{"other.example"}, {}});
  // The text before the first block must be skipped, and the second certificate must not be used.
  const CertName name =
      CertCommonNameFromPem("junk before\n" + two.cert_pem + other.cert_pem);
  EXPECT_FALSE(name.err);
  EXPECT_EQ(name.common_name, "second.example");
}

// A DNS alternative name does not stand in for the missing common name.
TEST(CertCommonName, NoCommonNameIsEmptyWithoutError) {
  const CertName name = CertCommonNameFromPem(MakeCert({{}, {"DNS:a.example"}}).cert_pem);
  EXPECT_EQ(name.failure, CertNameFailure::kNone);
  EXPECT_EQ(name.common_name, "");
}

TEST(CertCommonName, FailuresAreTold) {
  const auto good = MakeCert({{"host.example"}, {}});
  std::string truncated = good.cert_pem;
  // The 20 characters cut just before the END line include its line break.
  truncated.erase(truncated.find("-----END") - 20, 20);
  // The body is valid base64 for three zero bytes, so decoding succeeds and the failure comes from
  // the certificate parser.
  std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string pem;
    CertNameFailure failure;
  } cases[] = {
      {"private key first", good.key_pem + good.cert_pem, CertNameFailure::kParse},
      {"garbage certificate", garbage, CertNameFailure::kParse},
      {"no PEM block", "just text\n", CertNameFailure::kNoPemBlock},
      {"empty", "", CertNameFailure::kNoPemBlock},
      // A truncated body fails base64 decoding, so it is not a block at all.
      {"truncated", truncated, CertNameFailure::kNoPemBlock},
  };
  for (const auto& c : cases) {
    const CertName name = CertCommonNameFromPem(c.pem);
    EXPECT_EQ(name.failure, c.failure) << c.name;
    EXPECT_TRUE(name.err) << c.name;
    EXPECT_EQ(name.common_name, "") << c.name;
  }
}

TEST(CertCommonName, UnreadableFile) {
  testing::TempDir dir;
  const CertName name = ReadCertCommonName(dir.File("none.pem"));
  EXPECT_EQ(name.failure, CertNameFailure::kRead);
  EXPECT_EQ(name.err.Text(),
            "open " + dir.File("none.pem") + ": no such file or directory");
}

// Each read gives the certificate the file holds at that moment.
TEST(CertCommonName, EachReadGivesTheFilesCertificate) {
  testing::TempDir dir;
  const auto a = MakeCert({{"a.example"}, {}});
  const auto b = MakeCert({{"b.example"}, {}});
  // The order covers a repeated read, a change and a change back under one file name, so a result
  // remembered from an earlier read would show.
  for (const auto* cert : {&a, &a, &b, &a}) {
    const std::string path = dir.Write("cert.pem", cert->cert_pem);
    const CertName name = ReadCertCommonName(path);
    EXPECT_EQ(name.common_name, cert == &a ? "a.example" : "b.example");
    ASSERT_TRUE(name.cert);
    EXPECT_EQ(CertCommonNameFromPem(cert->cert_pem).common_name, name.common_name);
  }
}

// AQID decodes to the bytes 1, 2, 3 and BAUG to 4, 5, 6. The last block mixes CRLF line ends,
// spaces and a tab into its body and has no final line break.
TEST(Pem, BlocksHeadersAndMalformedOnes) {
  const std::string text =
      "-----BEGIN A-----\nAQID\n-----END A-----\n"
      "-----BEGIN BROKEN-----\nAQID\n-----END OTHER-----\n"
      "-----BEGIN B-----\nProc-Type: 4,ENCRYPTED\n\nBAUG\n-----END B-----\r\n"
      "-----BEGIN C-----\r\n  AQ\tID  \r\n-----END C-----";
  const std::vector<PemBlock> blocks = DecodeAllPemBlocks(text);
  // Four blocks begin, but BROKEN ends under another label and is skipped without losing the
  // blocks after it.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].label, "A");
  EXPECT_EQ(blocks[0].bytes, "\x01\x02\x03");
  EXPECT_FALSE(blocks[0].has_headers);
  EXPECT_EQ(blocks[1].label, "B");
  EXPECT_TRUE(blocks[1].has_headers);
  EXPECT_EQ(blocks[1].bytes, "\x04\x05\x06");
  EXPECT_EQ(blocks[2].label, "C");
  EXPECT_EQ(blocks[2].bytes, "\x01\x02\x03");
}

}  // namespace
}  // namespace velquor
