// The msg, query and config families of the protocol client's modules.
#include "peer/ProtocolAnswers.h"

#include <tuple>

#include "core/engine/BaseResponse.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "peer/MessageContentAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/ProfileAnswers.h"
#include "peer/ProfileCardAnswers.h"
#include "peer/PeerRequestText.h"
#include "peer/SeedAnswers.h"

namespace quenda::peer {
namespace {

// Records the request; answers whether the peer should answer it.
bool take(WirePeer& peer, const PeerRequest& request) {
    // The key joins family and method with a space, as in "msg msg_request". A request with an
    // empty method gives a key that ends in the space, and an entry in the silent set has to match
    // that exactly.
    const std::string key = request.header.family() + " " + request.header.method();
    return peer.withFamily<PeerProtocolState>([&](PeerProtocolState& state) {
        // Recorded before the silent set is consulted, so protocolRequests() also shows the
        // requests that got no answer.
        state.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        return state.script.silent.count(key) == 0;
    });
}

// The first line of an answer repeats the request's family, version and sequence, with "A" marking
// it as an answer where notices have "N". For a msg request of version 1.0 and sequence 7 it reads
// "msg 1.0 A 7".
std::string answerLine(const PeerRequest& request) {
    return request.header.family() + " " + request.header.version() + " A " + request.sequence;
}

// The plain acknowledgement for requests that need no data back: code 200 and the request's own
// method, so one function serves several methods.
void answerCode(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    request.reply(
        textPacket(answerLine(request), {{"code", "200"}, {"method", request.header.method()}}));
}

// The client is ready after its sign-in, with the status it signed in with: answered, and the
// user's friends hear the user's presence (an invisible user is offline to them).
void answerLoginReady(WirePeer& peer, const PeerRequest& request) {
    // A silenced request ends here, so the user's arrival is not announced either.
    if (!take(peer, request)) {
        return;
    }
    request.reply(
        textPacket(answerLine(request), {{"code", "200"}, {"method", request.header.method()}}));
    const std::string body = bodyOf(request);
    // The leading space keeps the search from matching an attribute whose name merely ends in
    // "status".
    const std::string key = " status=\"";
    const size_t at = body.find(key);
    // Without the attribute the status is 1. Otherwise the text given to toInt() starts just after
    // the opening quote and runs to the end of the body, so the number is read from its front.
    const int64_t status = at == std::string::npos ? 1 : toInt(std::string_view(body).substr(at + key.size()));
    if (request.user > 0)
        userArrived(peer, request.user, static_cast<int32_t>(status));
}

// A profile edit: stored, answered, and announced to the user and the user's friends.
void answerUserSet(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // The code is scripted through setUserSetAnswerCode(). With any value but 200 the client gets
    // that code, the stored profile stays as it was and no notice goes out.
    const int code = userSetAnswerCode(peer);
    request.reply(
        textPacket(answerLine(request), {{"code", std::to_string(code)}, {"method", "set"}}));
    if (code == 200)
        applyProfileSet(peer, request);
}

// A pin: answered, then told to the user's connection as the other devices hear it.
void answerSetVip(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    request.reply(textPacket(answerLine(request), {{"code", "200"}, {"method", "set_vip"}}));
    // The notice goes through the same request's connection, after the answer; a silenced pin gets
    // neither.
    echoPinNotice(peer, request);
}

void answerMessage(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // Both counters move on in one callback, so each message takes a pair of its own. The base id
    // is the scripted milliseconds shifted up by 20 bits: 1000 gives 1048576000 and the next
    // message, at 1001, gives 1049624576, so ids grow in the order the messages are answered.
    const auto [basemsgid, msgid2] = peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) {
        const int64_t millis = s.script.serverMillis++;
        return std::make_pair(static_cast<uint64_t>(millis) << 20, s.script.nextMsgid2++);
    });
    request.reply(textPacket(answerLine(request), {{"code", "200"},
                                                   {"method", request.header.method()},
                                                   {"s_basemsgid", std::to_string(basemsgid)},
                                                   {"s_msgid2", std::to_string(msgid2)}}));
}

// Serves the scripted offline messages page by page, with start_id as the page index. last_id in
// the answer is that index plus one, which is the start_id of the next page.
void answerOffline(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // The "0" in front makes an empty start_id read as page 0, where stoll would throw on an empty
    // string; "3" becomes "03" and still reads as 3.
    const auto start = std::stoll("0" + request.header.getHeadValue("start_id"));
    std::string body;
    // Stays true when start_id lies past the pages or there are none: the answer is then code 200
    // without a body.
    bool last = true;
    peer.withFamily<PeerProtocolState>([&](PeerProtocolState& s) {
        const auto& pages = s.script.offlinePages;
        if (start >= 0 && static_cast<size_t>(start) < pages.size()) {
            for (const auto& packet : pages[static_cast<size_t>(start)]) {
                body += packedRecord(packet, 1700000000);
            }
            // Code 210 says that more pages follow and 200 that this was the last: with three
            // pages, start_id 0 and 1 are answered 210 and start_id 2 is answered 200.
            last = static_cast<size_t>(start) + 1 >= pages.size();
            if (last) {
                // Appended as it stands, without the head packedRecord() writes, after the last
                // page's records; content-length below counts it too.
                body += s.script.offlineTrailing;
            }
        }
        return 0;
    });
    std::string text =
        answerLine(request) + "\r\ncode:" + (last ? "200" : "210") +
        "\r\nmethod:get_offline_msg\r\ntype:0\r\nlast_time:" + std::to_string(1700000000 + start) +
        "\r\nlast_id:" + std::to_string(start + 1);
    // The content headers are written only when there is a body; the blank line that ends the
    // headers is sent either way.
    if (!body.empty()) {
        text += "\r\ncontent-type:binary\r\ncontent-length:" + std::to_string(body.size());
    }
    request.reply(text + "\r\n\r\n" + body);
}

void answerDynamicConfig(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    const std::string body = peer.withFamily<PeerProtocolState>(
        [](PeerProtocolState& s) { return s.script.dynamicConfigBody; });
    request.reply(
        textPacket(answerLine(request), {{"code", "200"}, {"method", "get_dynamic_config"}}, body));
}

void answerStatusPage(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    const std::string body = peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) {
        auto& pages = s.script.statusPages;
        if (pages.empty()) {
            return std::string("<status has_next=\"0\"/>");
        }
        // Each query gets the next page and the last one repeats: two pages are answered as first,
        // second, second and so on. The empty case has to return earlier, since size() - 1 would
        // wrap around.
        return pages[std::min(s.script.statusAnswers++, pages.size() - 1)];
    });
    request.reply(
        textPacket(answerLine(request), {{"code", "200"}, {"method", "query_status_data"}}, body));
}

void answerGetData(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    const std::string body =
        peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) { return s.script.dataBody; });
    request.reply(textPacket(answerLine(request), {{"code", "200"}, {"method", "get_data"}}, body));
}

// Answers both the image and the voice server queries; the flag set at registration tells them
// apart.
void answerMediaServer(WirePeer& peer, const PeerRequest& request, bool voice) {
    if (!take(peer, request)) {
        return;
    }
    const std::string content = peer.withFamily<PeerProtocolState>([voice](PeerProtocolState& s) {
        // Voice queries use their own content once it is set, even if it is empty, and fall back
        // to the shared media content until then.
        return voice && s.script.voiceServerContent ? *s.script.voiceServerContent
                                                    : s.script.mediaServerContent;
    });
    std::string text = answerLine(request) + "\r\ncode:200";
    if (!content.empty()) {
        text += "\r\ncontent-type:binary\r\ncontent-length:" + std::to_string(content.size());
    }
    request.reply(text + "\r\n\r\n" + content);
}

void answerTimestamp(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // Code and body both come from the script, read in one callback, so a refusal can be played as
    // well as a normal answer.
    const auto [code, body] = peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) {
        return std::make_pair(s.script.timestampCode, s.script.timestampBody);
    });
    request.reply(textPacket(answerLine(request), {{"code", code}, {"method", "user"}}, body));
}

void answerRecognition(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // An answer scripted for this request goes first; the general result text is used only when
    // there is none.
    if (auto scripted = scriptedRecognitionAnswer(peer, request, answerLine(request))) {
        request.reply(*scripted);
        return;
    }
    const std::string words =
        peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) { return s.script.asrResult; });
    // md5 and fid are sent back as the request gave them, which ties the result to the recording
    // it was asked for.
    request.reply(textPacket(answerLine(request),
                             {{"code", "200"},
                              {"method", "asr"},
                              {"md5", request.header.getHeadValue("md5")},
                              {"fid", request.header.getHeadValue("fid")}},
                             "<asr" + xmlAttribute("result", words) + "/>"));
}

void answerAppStatus(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    const std::string body = peer.withFamily<PeerProtocolState>(
        [](PeerProtocolState& s) { return s.script.appStatusBody; });
    request.reply(textPacket(answerLine(request),
                             {{"code", "200"}, {"method", "get_latest_appcenters"}}, body));
}

// Shared by two queries, so the method is taken from the request. The scripted packets and the
// type, gid and last_id lines are the same whatever was asked for.
void answerHistory(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    std::string body;
    peer.withFamily<PeerProtocolState>([&](PeerProtocolState& s) {
        for (const auto& packet : s.script.historyPackets) {
            body += packedRecord(packet, 1700000000);
        }
        return 0;
    });
    std::string text = answerLine(request) + "\r\ncode:200\r\nmethod:" + request.header.method() +
                       "\r\ntype:1\r\ngid:30003\r\nlast_id:9";
    if (!body.empty()) {
        text += "\r\ncontent-type:binary\r\ncontent-length:" + std::to_string(body.size());
    }
    request.reply(text + "\r\n\r\n" + body);
}

void answerLatestContacts(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    const std::string body = peer.withFamily<PeerProtocolState>(
        [](PeerProtocolState& s) { return s.script.latestContactsBody; });
    request.reply(textPacket(answerLine(request),
                             {{"code", "200"}, {"method", "get_latest_contacts"}}, body));
}

void answerOpList(WirePeer& peer, const PeerRequest& request) {
    if (!take(peer, request)) {
        return;
    }
    // The list, the next start and the timestamp are read in one callback, so they belong to the
    // same state of the script.
    const auto [body, next, stamp] = peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) {
        return std::make_tuple(s.script.opListBody, s.script.opListNextStart,
                               s.script.opListTimestamp);
    });
    request.reply(textPacket(
        answerLine(request),
        {{"code", "200"}, {"method", "get_op_list"}, {"next_start", next}, {"timestamp", stamp}},
        body));
}

// Log lines are recorded and never acknowledged: the client waits for nothing.
void recordOnly(WirePeer& peer, const PeerRequest& request) {
    // The result of take() is dropped on purpose: with no answer to hold back, the silent set
    // makes no difference here.
    take(peer, request);
}

}  // namespace

std::vector<std::string> protocolRequests(WirePeer& peer, const std::string& family,
                                          const std::string& method) {
    // Copies the whole list out first, so the headers are parsed outside the state's callback.
    const auto all =
        peer.withFamily<PeerProtocolState>([](PeerProtocolState& s) { return s.requests; });
    std::vector<std::string> out;
    for (const auto& text : all) {
        const auto header = parsePacketHeader(std::vector<uint8_t>(text.begin(), text.end()));
        // An empty family or method matches any, so "msg" with an empty method lists all msg
        // requests in the order they came. A text whose header does not parse is left out even
        // when both are empty.
        if (header && (family.empty() || header->family() == family) &&
            (method.empty() || header->method() == method)) {
            out.push_back(text);
        }
    }
    return out;
}

// Takes a new push sequence number on each call, so a notice that is built and never sent still
// uses one up.
std::string noticeText(WirePeer& peer, const std::string& family,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
    return textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()), headers, body);
}

bool pushNotice(WirePeer& peer, const std::string& text, bool asEnvelope) {
    std::string envelope;
    // A conversion result other than 0 is not reported: the notice then goes out as plain text
    // below, and the caller learns only whether the sending worked.
    if (asEnvelope &&
        engine::xml2pb(text.data(), static_cast<uint32_t>(text.size()), envelope, true) == 0) {
        return peer.sendData(std::vector<uint8_t>(envelope.begin(), envelope.end()), 0, 1);
    }
    return peer.sendText(text);
}

// A record is a 16-byte head followed by the packet: eight zero bytes, the offline time and the
// packet's length, four bytes each. A packet of 5 bytes makes a record of 21, and records can be
// joined end to end because each one gives its length.
std::string packedRecord(const std::string& packet, uint32_t offlineTime) {
    std::string record(8, '\0');
    // Writes the highest byte first: 300 goes out as 0, 0, 1, 44.
    auto put = [&record](uint32_t v) {
        record.push_back(static_cast<char>(v >> 24));
        record.push_back(static_cast<char>(v >> 16));
        record.push_back(static_cast<char>(v >> 8));
        record.push_back(static_cast<char>(v));
    };
    put(offlineTime);
    put(static_cast<uint32_t>(packet.size()));
    return record + packet;
}

// Ties each family and method to its answer function; a request type that is to be recorded by
// take() has to be listed here.
void registerProtocolAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "msg", "msg_request", answerMessage);
    addPeerAnswer(map, "msg", "tmsg_request", answerMessage);
    addPeerAnswer(map, "msg", "msg_ack", answerCode);
    addPeerAnswer(map, "msg", "msg_read_ack", answerCode);
    addPeerAnswer(map, "msg", "msg_cancel", answerCode);
    addPeerAnswer(map, "query", "get_offline_msg", answerOffline);
    addPeerAnswer(map, "query", "get_diff_msgs", answerHistory);
    addPeerAnswer(map, "query", "get_last_messages", answerHistory);
    addPeerAnswer(map, "query", "get_latest_contacts", answerLatestContacts);
    addPeerAnswer(map, "query", "get_op_list", answerOpList);
    addPeerAnswer(map, "config", "get_dynamic_config", answerDynamicConfig);
    addPeerAnswer(map, "log", "LocalLog", recordOnly);
    addPeerAnswer(map, "user", "login_ready", answerLoginReady);
    // The one entry added through addSignedInAnswer(), as the edit is stored under the user of the
    // connection.
    addSignedInAnswer(map, "user", "set", answerUserSet);
    addPeerAnswer(map, "user", "kickout", answerCode);
    addPeerAnswer(map, "user", "set_data", answerCode);
    addPeerAnswer(map, "user", "set_vip", answerSetVip);
    addPeerAnswer(map, "user", "get_data", answerGetData);
    addPeerAnswer(map, "query", "query_status_data", answerStatusPage);
    addPeerAnswer(map, "timestamp", "user", answerTimestamp);
    // These two are registered by family with an empty method, and the lambdas supply the voice
    // flag that the common handler signature has no room for.
    addPeerAnswer(map, "IMAGESVR", "", [](WirePeer& peer, const PeerRequest& request) {
        answerMediaServer(peer, request, false);
    });
    addPeerAnswer(map, "VOICESVR", "", [](WirePeer& peer, const PeerRequest& request) {
        answerMediaServer(peer, request, true);
    });
    addPeerAnswer(map, "voice", "asr", answerRecognition);
    addPeerAnswer(map, "event", "event_request", answerCode);
    addPeerAnswer(map, "event", "event", answerCode);
    addPeerAnswer(map, "appcenter", "appcenter_read_ack", answerCode);
    addPeerAnswer(map, "appcenter", "get_latest_appcenters", answerAppStatus);
}

}  // namespace quenda::peer
