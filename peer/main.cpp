// quenda-peer: the test peer as a program, for trying the client by hand.
// Usage: quenda-peer [port] [--config FILE]. Prints the port and the root public key (base64
// DER) that the client's configuration needs as "security.root_key0" and "security.root_key6".
// With --config it also serves the HTTP services (address list, version check, crash
// reports), writes a client configuration for all of it to FILE and prints the demo account.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/engine/Base64Code.h"
#include "peer/ClientConfig.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string configPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            configPath = argv[++i];
        } else {
            port = std::strtol(argv[i], nullptr, 10);
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "usage: quenda-peer [port] [--config FILE]\n");
        return 2;
    }
    quenda::peer::WirePeer peer;
    if (!peer.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "quenda-peer: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    const std::vector<uint8_t> der = peer.rootPublicKeyDer();
    quenda::engine::Base64Code coder;
    int32_t length = static_cast<int32_t>(der.size());
    const char* text = coder.Base64Encode(der.data(), length);
    std::string key = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    std::erase(key, '\n');
    std::printf("port %u\nroot_key %s\n", peer.port(), key.c_str());

    std::unique_ptr<quenda::peer::PeerHttpServer> http;
    std::unique_ptr<quenda::peer::PeerAppServices> services;
    if (!configPath.empty()) {
        http = std::make_unique<quenda::peer::PeerHttpServer>();
        services = std::make_unique<quenda::peer::PeerAppServices>();
        if (!http->start() || !services->start()) {
            std::fprintf(stderr, "quenda-peer: cannot start the HTTP services\n");
            return 1;
        }
        quenda::peer::ClientConfigParts parts;
        parts.wirePort = peer.port();
        parts.rootKeyDer = der;
        parts.ipListUrl = http->url("/zudns/");
        parts.appServices = services->baseUrl();
        std::ofstream out(configPath, std::ios::trunc);
        out << quenda::peer::clientConfig(parts);
        out.close();
        if (!out) {
            std::fprintf(stderr, "quenda-peer: cannot write %s\n", configPath.c_str());
            return 1;
        }
        std::printf("config %s\ndemo account: %s  password: %s\n", configPath.c_str(),
                    quenda::peer::kDemoAccount, quenda::peer::kDemoPassword);
    }
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (stopRequested == 0) {
        peer.waitFor([] { return stopRequested != 0; }, std::chrono::milliseconds(200));
    }
    if (services) services->stop();
    if (http) http->stop();
    peer.stop();
    return 0;
}
