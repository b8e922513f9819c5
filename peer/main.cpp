// quenda-peer: the wire half of the test peer as a program, for trying the client by hand.
// Usage: quenda-peer [port]. Prints the port and the root public key (base64 DER) that the
// client's configuration needs as "security.root_key0" and "security.root_key6".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/engine/Base64Code.h"
#include "peer/WirePeer.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "usage: quenda-peer [port]\n");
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
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (stopRequested == 0) {
        peer.waitFor([] { return stopRequested != 0; }, std::chrono::milliseconds(200));
    }
    peer.stop();
    return 0;
}
