#pragma once

// The families the protocol client's modules speak (msg, query, config): what the peer has
// been told to answer, what it received, and the notices it pushes on demand.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct PeerProtocolScript {
    // "family method" pairs the peer leaves unanswered.
    std::set<std::string> silent;
    // The next server message id the peer hands out.
    uint64_t nextMsgid2 = 7000;
    // The server time (ms) of the next server base id.
    int64_t serverMillis = 1700000000000;
    // The offline mailbox: one list of text packets per page; page i answers start_id i.
    std::vector<std::vector<std::string>> offlinePages;
    // Bytes appended to the body of the last page (to send a damaged list).
    std::string offlineTrailing;
    // The bodies of the pages of the staff-status query, answered in turn (the last repeats).
    std::vector<std::string> statusPages;
    size_t statusAnswers = 0;
    // The body of the get_data answer.
    std::string dataBody = "<data><field name=\"multi.online.switcher\" value=\"1\"/></data>";
    // The content of the image and voice server look-ups: token (little-endian), IPv4,
    // port (big-endian), two reserved bytes; empty sends no content.
    std::string mediaServerContent =
        std::string("\x01\x00\x00\x00\x0a\x01\x02\x03\x1f\x90\x00\x00", 12);
    // The content of the voice server look-up when it differs from the image server's.
    std::optional<std::string> voiceServerContent;
    // The change stamps of the timestamp answer.
    std::string timestampBody =
        "<timestamp user_query=\"11\" friend_get_friend=\"12\" topic_get_list=\"13\"/>";
    // The answer code of the timestamp answer.
    std::string timestampCode = "200";
    // The recognised text of a voice message.
    std::string asrResult = "recognised words";
    // The body of the app-centre status answer.
    std::string appStatusBody =
        "<apps><app appid=\"5\" corpid=\"6\" unread_count=\"2\"/><app corpid=\"7\"/></apps>";
    // The text packets of history answers (get_diff_msgs, get_last_messages).
    std::vector<std::string> historyPackets;
    // The body of the recent-contacts answer.
    std::string latestContactsBody =
        "<latest_contacts><contact type=\"1\" chat_id=\"20002\" "
        "unread_count=\"3\"/></latest_contacts>";
    // The operation list: its body (empty for none), next_start and timestamp.
    std::string opListBody;
    std::string opListNextStart = "0";
    std::string opListTimestamp = "1700000000";
    // The body of the dynamic configuration answer.
    std::string dynamicConfigBody = "<config><groupfile switch=\"1\" /></config>";
};

// Changes the script under the families' lock.
template <typename F>
void scriptProtocol(WirePeer& peer, F&& change);

// Every text request of the protocol families the peer received, in order (envelopes as the
// text they were made from), optionally only those of one family and method.
std::vector<std::string> protocolRequests(WirePeer& peer, const std::string& family = "",
                                          const std::string& method = "");

// Pushes a notice on channel 0: as an envelope when `asEnvelope` and the packet converts,
// else as text.
bool pushNotice(WirePeer& peer, const std::string& text, bool asEnvelope = true);
// A notice's text: "family 1.0 N seq", the headers and the body.
std::string noticeText(WirePeer& peer, const std::string& family,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body = "");
// One record of a packed packet list: 8 zero bytes, the offline time and the length (both
// big-endian 32-bit), then the packet.
std::string packedRecord(const std::string& packet, uint32_t offlineTime = 0);

}  // namespace quenda::peer

#include "peer/WirePeer.h"

namespace quenda::peer {

struct PeerProtocolState {
    PeerProtocolScript script;
    std::vector<std::string> requests;
};

template <typename F>
void scriptProtocol(WirePeer& peer, F&& change) {
    peer.withFamily<PeerProtocolState>([&](PeerProtocolState& state) {
        change(state.script);
        return 0;
    });
}

}  // namespace quenda::peer
