#include "server_identity.h"

#include "cert_name.h"
#include "config_file.h"
#include "discover.h"
#include "fdn.h"
#include "log.h"
#include "paths.h"
#include "velquor.h"

namespace velquor {

std::string serverDNS;
std::string serverDN;

namespace {
Error server_dn_error;
}  // namespace

const Error& ServerDnError() { return server_dn_error; }

std::string ServerDnFromFdn(std::string_view fdn) {
  // Positions are judged in the whole FDN so that the separator rule is the
  // one SplitFDN applies: a dot separates unless an odd number of backslashes
  // stands before it.
  size_t begin = 0;
  size_t end = fdn.size();
  if (begin < end && fdn[begin] == '.') ++begin;
  if (begin < end && fdn[end - 1] == '.') --end;
  std::string dn;
  dn.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // The backslash of an escaped dot goes: a DN needs no escape for a dot.
    if (fdn[i] == '\\' && i + 1 < end && fdn[i + 1] == '.' && IsEscapedDot(fdn, i + 1)) {
      continue;
    }
    dn.push_back(fdn[i] == '.' && i >= 1 && !IsEscapedDot(fdn, i) ? ',' : fdn[i]);
  }
  if (const size_t tree = dn.find(",T="); tree != std::string::npos) dn.resize(tree);
  return dn;
}

ServerCxtResult GetServerCxt() {
  ServerCxtFromFile found = ReadServerCxt(paths::kDirectoryConfig);
  return {std::move(found.server_name), std::move(found.fdn), std::move(found.err)};
}

DnResult getServerDN() {
  const ServerCxtResult context = GetServerCxt();
  if (context.err) return {"", context.err};
  std::string dn = ServerDnFromFdn(context.fdn);
  Log("ZEK server dn " + dn);
  return {std::move(dn), {}};
}

HostResult getServerDNS() {
  CertName name = ReadCertCommonName(paths::kServerCert);
  switch (name.failure) {
    case CertNameFailure::kNone:
      return {std::move(name.common_name), {}};
    case CertNameFailure::kRead:
      return {"", name.err};
    case CertNameFailure::kNoPemBlock:
      Log("Error while parsing client cert (no PEM block)\n");
      return {"", {}};
    case CertNameFailure::kParse:
      Log("Error while parsing client cert " + name.err.Text() + "\n");
      return {"", name.err};
  }
  return {"", {}};
}

void Init() {
  serverDNS = getServerDNS().host;
  DnResult dn = getServerDN();
  serverDN = std::move(dn.dn);
  server_dn_error = std::move(dn.err);
}

}  // namespace velquor
