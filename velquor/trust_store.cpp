#include "trust_store.h"

#include <dirent.h>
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
  errno = 0;
  while (const dirent* entry = readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  if (errno != 0) return {{}, Error::System("readdirent " + dir, errno)};
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

}  // namespace

TrustRoots LoadTrustRoots(const std::string& dir) {
  const Listing listing = ListDirectory(dir);
  if (listing.err) return {nullptr, listing.err};
  X509StorePtr store(X509_STORE_new());
  for (const std::string& name : listing.names) {
    const FileContent file = ReadWholeFile(dir + name);
    if (file.err) return {nullptr, file.err};
    for (const PemBlock& block : DecodeAllPemBlocks(file.content)) {
      if (block.label != "CERTIFICATE" || block.has_headers) continue;
      const ParsedCert parsed = ParseDerCertificate(block.bytes);
      if (parsed.err) continue;
      X509_STORE_add_cert(store.get(), parsed.cert.get());
    }
  }
  ERR_clear_error();
  return {std::move(store), {}};
}

}  // namespace velquor
