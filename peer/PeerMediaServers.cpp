/*
 * Runs the image and resource servers under one shared token and writes their whereabouts into the
 * wire peer's look-up answers. The answers are made last, because they hold ports known only once
 * both servers listen.
 */
#include "peer/PeerMediaServers.h"

#include <random>

#include "peer/ProtocolAnswers.h"

namespace quenda::peer {

namespace {
uint32_t freshToken() {
    std::random_device random;
    // Starts at 1, since 0 asks the constructor for a fresh token.
    std::uniform_int_distribution<uint32_t> pick(1, UINT32_MAX);
    return pick(random);
}
}  // namespace

PeerMediaServers::PeerMediaServers(uint32_t token) : token_(token != 0 ? token : freshToken()) {}

PeerMediaServers::~PeerMediaServers() {
    stop();
}

bool PeerMediaServers::start(WirePeer& peer) {
    images_.setToken(token_);
    resources_.setToken(token_);
    if (!images_.start() || !resources_.start()) {
        // Also stops the image server when only the second start failed.
        stop();
        return false;
    }
    const std::string image = lookUpContent(token_, images_.port());
    const std::string voice = lookUpContent(token_, resources_.port());
    scriptProtocol(peer, [&](PeerProtocolScript& script) {
        script.mediaServerContent = image;
        script.voiceServerContent = voice;
    });
    return true;
}

void PeerMediaServers::stop() {
    images_.stop();
    resources_.stop();
}

std::string PeerMediaServers::lookUpContent(uint32_t token, uint16_t port) {
    std::string content;
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        content.push_back(static_cast<char>((token >> shift) & 0xff));
    // The explicit length keeps the zero bytes, which would otherwise end the literal after 7f.
    content += std::string("\x7f\x00\x00\x01", 4);
    content.push_back(static_cast<char>(port >> 8));
    content.push_back(static_cast<char>(port & 0xff));
    content += std::string(2, '\0');
    return content;
}

}  // namespace quenda::peer
