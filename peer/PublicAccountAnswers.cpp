/*
 * Serves scripted offline pages for one query method. Registration binds the method to a handler
 * that reads the start mid from the request, notes it, looks up its page and replies with the
 * packets packed into one body. Tests set the pages and read back the start mids through the same
 * per-peer state, and setting new pages keeps the mids already noted.
 */
#include "peer/PublicAccountAnswers.h"

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/ProtocolAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

struct PublicAccountState {
    std::map<int64_t, PeerPublicOfflinePage> pages;
    std::vector<int64_t> asked;
};

// Searches the raw bytes instead of parsing them. The 11 skips the search text itself, and stoll
// stops at the closing quote, so start_mid="42" gives 42. A missing, non-numeric or overflowing
// value gives -1, which is noted and looked up like any other mid.
int64_t startMidOf(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find("start_mid=\"");
    if (at == std::string::npos)
        return -1;
    try {
        return std::stoll(text.substr(at + 11));
    } catch (const std::exception&) {
        return -1;
    }
}

void answerMessageList(WirePeer& peer, const PeerRequest& request) {
    const int64_t start = startMidOf(request.bytes);
    // The page is copied out, so the reply is built after withFamily has returned.
    const PeerPublicOfflinePage page =
        peer.withFamily<PublicAccountState>([&](PublicAccountState& s) {
            s.asked.push_back(start);
            auto it = s.pages.find(start);
            return it == s.pages.end() ? PeerPublicOfflinePage{} : it->second;
        });
    std::string body;
    for (const auto& packet : page.packets)
        body += packedRecord(packet, 1700000000);
    std::string text = request.header.family() + " " + request.header.version() + " A " +
                       request.sequence + "\r\ncode:" + std::to_string(page.code) +
                       "\r\nmethod:get_msg_list\r\nnext_mid:" + std::to_string(page.nextMid);
    if (!body.empty()) {
        text += "\r\ncontent-type:binary\r\ncontent-length:" + std::to_string(body.size());
    }
    request.reply(text + "\r\n\r\n" + body);
}

}  // namespace

void setPublicOfflinePages(WirePeer& peer, std::map<int64_t, PeerPublicOfflinePage> pages) {
    peer.withFamily<PublicAccountState>([&](PublicAccountState& s) {
        s.pages = std::move(pages);
        return 0;
    });
}

std::vector<int64_t> publicOfflineRequests(WirePeer& peer) {
    return peer.withFamily<PublicAccountState>([](PublicAccountState& s) { return s.asked; });
}

void registerPublicAccountAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "query", "get_msg_list", answerMessageList);
}

}  // namespace quenda::peer
