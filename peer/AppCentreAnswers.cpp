/*
 * Builds the tip notice as XML text and pushes it, and reads acknowledgements back out of the
 * recorded requests. Reading uses regular expressions on the raw text, not an XML parser, and
 * keeps no state between calls, so each call scans the recorded requests again.
 */
#include "peer/AppCentreAnswers.h"

#include <regex>
#include <string>

#include "peer/ProtocolAnswers.h"

namespace quenda::peer {
namespace {

// Gives 0 when the attribute is missing, is not a plain decimal number or does not fit in 64 bits,
// so callers cannot tell these from a real 0.
int64_t attribute(const std::string& element, const char* name) {
    const std::regex pattern(std::string("\\b") + name + "=\"(-?[0-9]+)\"");
    std::smatch match;
    if (!std::regex_search(element, match, pattern))
        return 0;
    try {
        return std::stoll(match[1].str());
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool pushAppTip(WirePeer& peer, int64_t corpId, int64_t agentId, int64_t lastUpdate) {
    const std::string body = "<appcenter_notify><notify appid=\"" + std::to_string(agentId) +
                             "\" corpid=\"" + std::to_string(corpId) + "\" last_update=\"" +
                             std::to_string(lastUpdate) + "\"/></appcenter_notify>";
    return pushNotice(peer, noticeText(peer, "appcenter", {{"method", "appcenter_notify"}}, body),
                      false);
}

std::vector<AppReadAck> appReadAcks(WirePeer& peer) {
    std::vector<AppReadAck> out;
    const std::regex ack("<ack\\b[^>]*>");
    for (const auto& text : protocolRequests(peer, "appcenter", "appcenter_read_ack")) {
        // One request may carry several entries. The word boundary keeps longer element names such
        // as "acknowledge" out.
        for (std::sregex_iterator it(text.begin(), text.end(), ack), end; it != end; ++it) {
            const std::string element = it->str();
            out.push_back({attribute(element, "from"), attribute(element, "to"),
                           attribute(element, "corpid"), attribute(element, "last_read")});
        }
    }
    return out;
}

}  // namespace quenda::peer
