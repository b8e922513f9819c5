// The session family: notices the server sends to a signed-in session on its own.
#include "peer/SessionAnswers.h"

#include "peer/PeerFamily.h"
#include "peer/ProtocolAnswers.h"

namespace quenda::peer {

std::string multiClientNoticeText(WirePeer& peer, const std::vector<PeerDevice>& devices,
                                  int64_t timestamp) {
    // The devices become item elements in the order of the vector. An empty vector still gives a
    // contact element, one without items, so the notice can also say that no device is online.
    std::string body = "<contact" + xmlAttribute("timestamp", std::to_string(timestamp)) + ">";
    for (const auto& d : devices) {
        body += "<item" + xmlAttribute("platform", std::to_string(d.platform)) +
                xmlAttribute("time", std::to_string(d.time)) + xmlAttribute("device", d.device) +
                xmlAttribute("location", d.location) + "/>";
    }
    body += "</contact>";
    return noticeText(peer, "contact", {{"method", "multi_client_notify"}}, body);
}

// Passes no timestamp, so the notice carries the default from the header, 1700000000. A test that
// needs another time has to build the text with multiClientNoticeText itself.
bool pushMultiClientNotice(WirePeer& peer, const std::vector<PeerDevice>& devices) {
    return pushNotice(peer, multiClientNoticeText(peer, devices), false);
}

}  // namespace quenda::peer
