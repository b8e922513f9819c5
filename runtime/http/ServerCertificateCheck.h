#pragma once

#include <string>
#include <vector>

namespace quenda {

// Checks a server's certificate chain the way the core's HTTPS exchanges check it: against the
// system's authorities and the extra CA file of the configuration (URLRequestOperation's), for
// the host that was asked for, as a TLS server. Nothing else is accepted. Any thread.
class ServerCertificateCheck {
  public:
    ServerCertificateCheck() = delete;

    // `derChain` is the chain as the server sent it, its own certificate first (DER bytes);
    // `host` a DNS name or an IP address (IPv6 without brackets). An empty chain or host, a
    // certificate that cannot be read or a CA file that cannot be loaded never verifies.
    static bool verifiesForHost(const std::vector<std::string>& derChain, const std::string& host,
                                const std::string& extraCaFile);
    // The same with the extra CA file in force.
    static bool verifiesForHost(const std::vector<std::string>& derChain, const std::string& host);
};

}  // namespace quenda
