#include <openssl/rand.h>

#include "core/engine/BaseResponse.h"
#include "peer/MsgSchemeAnswers.h"
#include "peer/PeerFamily.h"

namespace quenda::peer {
namespace {

std::string keyOf(std::string_view family, std::string_view method) {
    std::string key;
    key.reserve(family.size() + method.size() + 1);
    key.append(family).append(" ").append(method);
    return key;
}

}  // namespace

bool addPeerAnswer(PeerAnswerMap& map, std::string_view family, std::string_view method,
                   PeerAnswer answer) {
    return map.emplace(keyOf(family, method), std::move(answer)).second;
}

const PeerAnswerMap& peerAnswers() {
    static const PeerAnswerMap map = [] {
        PeerAnswerMap built;
        registerMemberAnswers(built);  // first: it takes some social answers over
        registerGroupWindowAnswers(built);
        registerWindowActionAnswers(built);  // before the social answers: it takes group quit
        registerLoginAnswers(built);
        registerUserAnswers(built);
        registerProtocolAnswers(built);
        registerSocialAnswers(built);
        registerPublicAccountAnswers(built);
        registerCorpAnswers(built);
        registerMessageAnswers(built);
        registerChatHistoryAnswers(built);
        registerNotifyBoxAnswers(built);
        registerMsgSchemeAnswers(built);
        return built;
    }();
    return map;
}

const PeerAnswer* findPeerAnswer(std::string_view family, std::string_view method) {
    const auto& map = peerAnswers();
    auto it = map.find(keyOf(family, method));
    return it == map.end() ? nullptr : &it->second;
}

std::string textPacket(const std::string& firstLine,
                       const std::vector<std::pair<std::string, std::string>>& params,
                       const std::string& body) {
    std::string out = firstLine + "\r\n";
    for (const auto& [key, value] : params) {
        out += key + ":" + value + "\r\n";
    }
    if (!body.empty()) {
        out += "content-length:" + std::to_string(body.size()) + "\r\ncontent-type:text\r\n";
    }
    return out + "\r\n" + body;
}

std::string xmlAttribute(const std::string& name, const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return " " + name + "=\"" + escaped + "\"";
}

// The engine's own commands end their header lines with LF alone and only the blank line with
// CR LF, so both forms of the blank line count.
std::shared_ptr<engine::BaseResponse> parsePacketHeader(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t cut = std::min(text.find("\r\n\r\n"), text.find("\n\r\n"));
    return engine::BaseResponse::parserResponse(text.substr(0, cut));
}

std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        bytes.assign(n, 0x5A);
    }
    return bytes;
}

std::string newSessionId() {
    static const char* hex = "0123456789abcdef";
    const std::vector<uint8_t> bytes = randomBytes(16);
    std::string id;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

}  // namespace quenda::peer
