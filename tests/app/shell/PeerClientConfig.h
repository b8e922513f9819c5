#pragma once

#include <string>

#include "peer/ClientConfig.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"

namespace quenda::test {

// The client configuration for the running test peer, as `quenda-peer --config` writes it: its
// wire port and root key, the address list and the application services (over HTTPS, whose
// certificate is written to `caFile` and named in the configuration).
inline std::string peerClientConfig(const peer::WirePeer& wire, const peer::PeerHttpServer& http,
                                    const peer::PeerAppServices& services,
                                    const std::string& caFile) {
    peer::ClientConfigParts parts;
    parts.wirePort = wire.port();
    parts.rootKeyDer = wire.rootPublicKeyDer();
    parts.ipListUrl = http.url("/zudns/");
    parts.appServices = services.baseUrl();
    if (services.certificate() && services.certificate()->writePem(caFile))
        parts.tlsCaFile = caFile;
    return peer::clientConfig(parts);
}

}  // namespace quenda::test
