#pragma once

// What the chat page's history and sending meet at the server beyond the message server's
// plain answers: messages refused for a word (402) or a link (401) the server does not accept,
// and history gap fills ("get_diff_msgs") that are never answered.
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;


struct ChatRefusals {
    // A message whose body holds one of these texts is refused with 402.
    std::vector<std::string> words;
    // A message whose body holds one of these texts is refused with 401.
    std::vector<std::string> links;
};
void setChatRefusals(WirePeer& peer, const ChatRefusals& refusals);
// The next `count` gap-fill queries are read and never answered.
void leaveGapFillsUnanswered(WirePeer& peer, int count);
// How many gap-fill queries were left unanswered so far.
int unansweredGapFills(WirePeer& peer);

}  // namespace quenda::peer
