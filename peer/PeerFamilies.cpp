/*
 * Routes each text request to the function that answers it and builds the packets those answers
 * send. The answer map is filled once, on first use, by running the register functions in a fixed
 * order; a pair of family and method stays with whoever adds it first, so that order decides who
 * answers. The second half makes compressed payloads cheaper: deflatePart compresses a large body
 * ahead of time and deflateAround later joins those blocks with the freshly compressed bytes
 * before and after them. The rest are small helpers for XML attributes, packet headers, random
 * bytes and session ids.
 */
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/engine/BaseResponse.h"
#include "peer/MsgSchemeAnswers.h"
#include "peer/PeerFamily.h"

namespace quenda::peer {
namespace {

// Adding and finding must build the key alike: both names joined by one space.
std::string keyOf(std::string_view family, std::string_view method) {
    std::string key;
    key.reserve(family.size() + method.size() + 1);
    key.append(family).append(" ").append(method);
    return key;
}

}  // namespace

bool addPeerAnswer(PeerAnswerMap& map, std::string_view family, std::string_view method,
                   PeerAnswer answer) {
    // emplace leaves an existing entry untouched, so a second registration of the same pair
    // changes nothing and returns false.
    return map.emplace(keyOf(family, method), std::move(answer)).second;
}

PeerAnswer signedInOnly(PeerAnswer answer) {
    return [answer = std::move(answer)](WirePeer& peer, const PeerRequest& request) {
        // The test runs at each request, not at registration, so the same connection is refused
        // before its sign-in and served after it. The refusal repeats the request's family,
        // version and sequence, which lets the client match it to what it asked.
        if (request.user == 0) {
            request.reply(textPacket(request.header.family() + " " + request.header.version() +
                                         " A " + request.sequence,
                                     {{"code", "401"}, {"method", request.header.method()}}));
            return;
        }
        answer(peer, request);
    };
}

bool addSignedInAnswer(PeerAnswerMap& map, std::string_view family, std::string_view method,
                       PeerAnswer answer) {
    return addPeerAnswer(map, family, method, signedInOnly(std::move(answer)));
}

const PeerAnswerMap& peerAnswers() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the map is const afterwards, so lookups need no lock.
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
    // The pointer stays good until the program ends, since the map is static and no entry is added
    // or removed after it is built.
    return it == map.end() ? nullptr : &it->second;
}

std::string textPacket(const std::string& firstLine,
                       const std::vector<std::pair<std::string, std::string>>& params,
                       const std::string& body) {
    std::string out = firstLine + "\r\n";
    for (const auto& [key, value] : params) {
        out += key + ":" + value + "\r\n";
    }
    // The length counts the body's bytes: "hi" gives content-length:2. Without a body both lines
    // are left out and the packet ends at the blank line.
    if (!body.empty()) {
        out += "content-length:" + std::to_string(body.size()) + "\r\ncontent-type:text\r\n";
    }
    return out + "\r\n" + body;
}

namespace {

// Appends the raw deflate blocks of `n` bytes at `data` (fastest level, fresh window) to `out`,
// ended by `flush`. `small`: a few hundred bytes, deflated with the least window and memory (a
// full-sized deflater costs more to set up than such bytes take to deflate).
bool appendDeflated(const uint8_t* data, size_t n, int flush, std::vector<uint8_t>& out,
                    bool small = false) {
    z_stream z{};
    // Negative window bits ask for raw deflate without zlib header or checksum, so that separately
    // made pieces can stand one after another in a stream: -15 is a 32 KiB window, -9 one of 512
    // bytes.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, small ? -9 : -15, small ? 1 : 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    const size_t at = out.size();
    // The bound is for a finished stream; a flush adds an empty stored block at most.
    out.resize(at + deflateBound(&z, static_cast<uLong>(n)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    const int rc = deflate(&z, flush);
    // A sync flush counts as complete only if output room is left over; a full buffer could mean
    // that flushed bytes are still waiting inside zlib.
    const bool done =
        flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    // Cuts the unused tail of the bound, leaving what was in the vector before plus the new
    // blocks.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return done;
}

}  // namespace

std::shared_ptr<const DeflatedPart> deflatePart(std::string plain) {
    auto part = std::make_shared<DeflatedPart>();
    const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
    if (!appendDeflated(bytes, plain.size(), Z_SYNC_FLUSH, part->deflated)) {
        return nullptr;
    }
    part->adler = adler32(adler32(0, nullptr, 0), bytes, static_cast<uInt>(plain.size()));
    // Moved last, because `bytes` points into the string that is given away here.
    part->plain = std::move(plain);
    return part;
}

bool deflateAround(const std::vector<uint8_t>& payload, const DeflatedPart& part,
                   std::vector<uint8_t>& out) {
    const std::string& plain = part.plain;
    if (plain.empty() || plain.size() > payload.size()) {
        return false;
    }
    // Only the first 64 bytes are searched for; the full comparison below then settles that one
    // hit. The length test comes before memcmp so that it cannot read past the payload's end.
    const auto* found = static_cast<const uint8_t*>(
        memmem(payload.data(), payload.size(), plain.data(), std::min<size_t>(plain.size(), 64)));
    if (found == nullptr ||
        static_cast<size_t>(payload.data() + payload.size() - found) < plain.size() ||
        std::memcmp(found, plain.data(), plain.size()) != 0) {
        return false;
    }
    const auto before = static_cast<size_t>(found - payload.data());
    const uint8_t* after = found + plain.size();
    const size_t afterLength = payload.size() - before - plain.size();
    // A zlib header for a 32 KiB window and the fastest level.
    out.assign({0x78, 0x01});
    // The sync flush ends this piece on a whole byte, where the ready-made blocks can follow. They
    // were deflated with a window of their own, so they refer to nothing before them.
    if (!appendDeflated(payload.data(), before, Z_SYNC_FLUSH, out, true)) {
        return false;
    }
    out.insert(out.end(), part.deflated.begin(), part.deflated.end());
    // Runs even when no bytes follow the part, since this piece brings the final block that ends
    // the stream.
    if (!appendDeflated(after, afterLength, Z_FINISH, out, true)) {
        return false;
    }
    const uLong start = adler32(0, nullptr, 0);
    uLong adler = adler32(start, payload.data(), static_cast<uInt>(before));
    // Combining needs just the two checksums and the second length, so the part's bytes are not
    // summed again.
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(plain.size()));
    adler = adler32_combine(adler, adler32(start, after, static_cast<uInt>(afterLength)),
                            static_cast<z_off_t>(afterLength));
    // The zlib trailer is big-endian: 0x11223344 is written as 11 22 33 44.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>((adler >> shift) & 0xFF));
    }
    return true;
}

// The leading space lets several attributes be appended in a row. Each character is replaced once,
// so an ampersand made by an escape is not escaped again.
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
    // After CR LF CR LF the second pattern matches one byte later, so the smaller position is the
    // true end. With neither present both are npos and the whole text is parsed.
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
        // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8, 4, 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

}  // namespace quenda::peer
