/*
 * Works out the host name and DN of this server and keeps both in globals. Init calls the two
 * getters in turn and stores what they return, including the DN's error, which ServerDnError hands
 * out later.
 */
#include "server_identity.h"

#include "cert_name.h"
#include "config_file.h"
#include "log.h"
#include "paths.h"

namespace velquor {

std::string serverDNS;
std::string serverDN;

namespace {
// Beside serverDN, which Init fills, so that register can say why it is empty.
Error server_dn_error;
}  // namespace

const Error& ServerDnError() { return server_dn_error; }

DnResult getServerDN() {
  const ServerCxtResult context = GetServerCxt();
  if (context.err) return {"", context.err};
  std::string dn = RegisterDnFromFdn(context.fdn);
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
    // Unlike the other failures, this one gives an empty host and no error; the log line is its
    // only trace.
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
  // The error is dropped here: on failure serverDNS is simply empty, which stands for the local
  // host.
  serverDNS = getServerDNS().host;
  DnResult dn = getServerDN();
  serverDN = std::move(dn.dn);
  server_dn_error = std::move(dn.err);
}

}  // namespace velquor
