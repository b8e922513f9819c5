/*
 * Recognition requests take their answers from a queue that a test fills beforehand. The queue and
 * the count of answers taken sit in one state object kept with the peer, which filling, answering
 * and counting all reach through withFamily. Once the queue is empty the caller gets nothing back.
 */
#include "peer/MessageContentAnswers.h"

#include <deque>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

struct RecognitionScript {
    std::deque<std::pair<std::string, std::string>> answers;
    int used = 0;
};

}  // namespace

void scriptVoiceRecognition(WirePeer& peer, std::vector<std::pair<std::string, std::string>> answers) {
    peer.withFamily<RecognitionScript>([&](RecognitionScript& script) {
        // Replaces whatever is still queued instead of adding to it, while `used` keeps counting
        // across scripts.
        script.answers.assign(answers.begin(), answers.end());
        return 0;
    });
}

std::optional<std::string> scriptedRecognitionAnswer(WirePeer& peer, const PeerRequest& request,
                                                     const std::string& firstLine) {
    auto next = peer.withFamily<RecognitionScript>(
        [](RecognitionScript& script) -> std::optional<std::pair<std::string, std::string>> {
            if (script.answers.empty())
                return std::nullopt;
            // Copied before the pop, which destroys the front element.
            auto answer = script.answers.front();
            script.answers.pop_front();
            ++script.used;
            return answer;
        });
    if (!next)
        return std::nullopt;
    // A scripted ("200", "hello") becomes the header code 200 and result="hello" in the body.
    return textPacket(firstLine,
                      {{"code", next->first},
                       {"method", "asr"},
                       {"md5", request.header.getHeadValue("md5")},
                       {"fid", request.header.getHeadValue("fid")}},
                      "<asr" + xmlAttribute("result", next->second) + "/>");
}

int scriptedRecognitionRequests(WirePeer& peer) {
    return peer.withFamily<RecognitionScript>([](RecognitionScript& script) { return script.used; });
}

}  // namespace quenda::peer
