#pragma once

// What an answer family of the wire peer is built from. Each family lives in its own file:
// it adds its answers to the map in its `register…Answers` function (listed once in
// PeerFamilies.cpp), keeps its settings in its own type through WirePeer::withFamily, and
// pushes notices with WirePeer::sendText.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenda::engine {
class BaseResponse;
}  // namespace quenda::engine

namespace quenda::peer {

class WirePeer;

// Bytes deflated ahead of the answer that will carry them: raw deflate blocks that end on a byte
// and are not final, with the bytes' Adler-32. The zlib stream of a payload holding them is then
// made by deflating only the payload's other bytes around these blocks.
struct DeflatedPart {
    std::string plain;
    std::vector<uint8_t> deflated;
    unsigned long adler = 0;
};
std::shared_ptr<const DeflatedPart> deflatePart(std::string plain);
// The zlib stream of `payload` (fastest level) with `part` spliced in where the payload holds its
// bytes; false (and `out` unspecified) when it does not hold them.
bool deflateAround(const std::vector<uint8_t>& payload, const DeflatedPart& part,
                   std::vector<uint8_t>& out);

// A text request ("family version R seq") the peer received on channel 0.
struct PeerRequest {
    const engine::BaseResponse& header;
    const std::vector<uint8_t>& bytes;  // the whole packet, header and body
    std::string sequence;               // the request's sequence, for the answer's first line
    // Sends a text packet to the connection the request came on.
    std::function<void(const std::string& text)> reply;
    // Sends several text packets there in one write, so that they arrive in one TCP read.
    std::function<void(const std::vector<std::string>& texts)> replyTogether;
    // The user signed in on this connection (by a login answer or a resumed session); 0 before.
    int64_t user = 0;
    // Binds the connection to a user (the login answer calls it).
    std::function<void(int64_t uid)> signIn = {};
    // Whether the connection is still open.
    std::function<bool()> isOpen = {};
    // Names the connection (stable while it lives).
    const void* connection = nullptr;
    // As reply, for a text whose body was deflated ahead: the frame deflates only the rest.
    // Empty where the connection has no use for it.
    std::function<void(const std::string& text, const DeflatedPart& body)> replyDeflated = {};
};

// One answer: runs on the peer's I/O thread.
using PeerAnswer = std::function<void(WirePeer& peer, const PeerRequest& request)>;

// Answers by "family method".
using PeerAnswerMap = std::map<std::string, PeerAnswer, std::less<>>;

// Adds the answer for one family and method; false when that pair already has one.
bool addPeerAnswer(PeerAnswerMap& map, std::string_view family, std::string_view method,
                   PeerAnswer answer);
// `answer` for requests on a connection a user signed in on; before a sign-in the request is
// refused with 401 and nothing else happens. The answers that act for a user take the user from
// the connection (PeerRequest::user), never from a header the client writes.
PeerAnswer signedInOnly(PeerAnswer answer);
// addPeerAnswer with signedInOnly(answer).
bool addSignedInAnswer(PeerAnswerMap& map, std::string_view family, std::string_view method,
                       PeerAnswer answer);
// Every family's answers, built once.
const PeerAnswerMap& peerAnswers();
// The answer for a family and method, or null.
const PeerAnswer* findPeerAnswer(std::string_view family, std::string_view method);

// The families (one file each).
void registerLoginAnswers(PeerAnswerMap& map);
void registerUserAnswers(PeerAnswerMap& map);
void registerProtocolAnswers(PeerAnswerMap& map);
void registerSocialAnswers(PeerAnswerMap& map);
void registerPublicAccountAnswers(PeerAnswerMap& map);
void registerCorpAnswers(PeerAnswerMap& map);
void registerMessageAnswers(PeerAnswerMap& map);
void registerWindowActionAnswers(PeerAnswerMap& map);
// Stands in front of the message answers: keep it after registerMessageAnswers.
void registerChatHistoryAnswers(PeerAnswerMap& map);
void registerNotifyBoxAnswers(PeerAnswerMap& map);
void registerMemberAnswers(PeerAnswerMap& map);
void registerGroupWindowAnswers(PeerAnswerMap& map);

// A user's last connection was closed by the client (the program quit): a user the directory
// showed present goes offline, and the friends are told (SeedAnswers.cpp). Peer's I/O thread.
void userLeft(WirePeer& peer, int64_t user);

// Text helpers for families.
// A text packet: first line, one "key:value" line per parameter, a blank line and the body
// (with its content-length when there is one).
std::string textPacket(const std::string& firstLine,
                       const std::vector<std::pair<std::string, std::string>>& params,
                       const std::string& body = "");
// ` name="value"` with the value escaped for XML.
std::string xmlAttribute(const std::string& name, const std::string& value);
// The header of a text packet the client sent (null when it does not parse).
std::shared_ptr<engine::BaseResponse> parsePacketHeader(const std::vector<uint8_t>& bytes);
// A fresh session id: 36 characters, hex digits in 8-4-4-4-12 groups.
std::string newSessionId();
std::vector<uint8_t> randomBytes(size_t n);

}  // namespace quenda::peer
