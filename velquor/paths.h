// The fixed paths of the installed system that the tool reads, writes or runs.
// Nothing else in the code spells them.
#pragma once

namespace velquor::paths {

inline constexpr char kLogFile[] = "/var/opt/halvex/log/telemetry/telemetry-velquor.log";
inline constexpr char kDirectoryConfig[] = "/etc/opt/halvex/Velquor/conf/qvd.conf";
inline constexpr char kServerCert[] = "/etc/ssl/servercerts/servercert.pem";
inline constexpr char kCaStoreDir[] = "/etc/opt/halvex/certs/";
inline constexpr char kCredentialProgram[] =
    "/opt/halvex/proxymgmt/bin/cp_retrieve_proxy_cred";
inline constexpr char kSystemctl[] = "/usr/bin/systemctl";
inline constexpr char kTelemetryUnit[] = "zek-telemetry.service";

}  // namespace velquor::paths
