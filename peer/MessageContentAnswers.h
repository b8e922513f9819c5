#pragma once

// What the peer does for the tests of the chat page's message contents: speech recognition
// that answers with the codes and words a test scripts, one answer per request.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenda::peer {

class WirePeer;
struct PeerRequest;

// The next recognition requests are answered, in order, with these (code, words); once they
// are used up the default answer returns.
void scriptVoiceRecognition(WirePeer& peer, std::vector<std::pair<std::string, std::string>> answers);
// The scripted answer packet for a recognition request, or nothing when no answer is scripted.
std::optional<std::string> scriptedRecognitionAnswer(WirePeer& peer, const PeerRequest& request,
                                                     const std::string& firstLine);
// Recognition requests that took a scripted answer.
int scriptedRecognitionRequests(WirePeer& peer);

}  // namespace quenda::peer
