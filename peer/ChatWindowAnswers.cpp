/*
 * Fills the peer's social state with two linked demo accounts, and lets a test delay one history
 * answer. The delay works in two steps: a hold is stored in the peer's state, and the next request
 * passed through withHeldHistoryReply takes it out and gets a reply function that goes through it.
 */
#include "peer/ChatWindowAnswers.h"

#include <memory>
#include <string>

#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

struct ChatWindowState {
    std::function<void(std::function<void()> send)> historyHold;
};

}  // namespace

void seedDemoDirectory(WirePeer& peer, int64_t demo, int64_t demo2) {
    peer.withFamily<SocialState>([&](SocialState& s) {
        s.users[demo].teams = {{1, "Colleagues"}};
        // No remarks: each sees the other under the nickname the other chose, which a remark
        // would hide.
        s.users[demo].friends = {{demo2, 1, true, ""}};
        s.users[demo2].teams = {{1, "Colleagues"}};
        s.users[demo2].friends = {{demo, 1, true, ""}};
        s.persons[demo] = {{"nickname", "demo"}, {"status", "1"}};
        s.persons[demo2] = {{"nickname", "demo2"}, {"status", "1"}};
        SocialGroup group;
        group.name = "Demo group";
        group.owner = demo;
        group.members = {demo, demo2};
        // The next free id is used up, so seeding again adds a second group and discussion, while
        // the accounts' own entries are just overwritten.
        s.groups[s.nextGroupId++] = group;
        SocialTopic topic;
        topic.name = "Demo discussion";
        topic.owner = demo;
        topic.members = {demo, demo2};
        s.topics[s.nextTopicId++] = topic;
        return 0;
    });
}

void holdNextHistoryReply(WirePeer& peer, std::function<void(std::function<void()> send)> hold) {
    peer.withFamily<ChatWindowState>([&](ChatWindowState& s) {
        s.historyHold = std::move(hold);
        return 0;
    });
}

PeerRequest withHeldHistoryReply(WirePeer& peer, const PeerRequest& request) {
    // Reading and clearing in one step means that no second request can get the same hold. It is
    // used up here, even if the request is never answered.
    auto hold = peer.withFamily<ChatWindowState>(
        [](ChatWindowState& s) { return std::exchange(s.historyHold, nullptr); });
    PeerRequest held = request;
    if (hold) {
        // The hold runs when the answer is ready, not when the request arrives. The original reply
        // and the text are captured by value, so the sending function still works after the
        // request is gone.
        held.reply = [reply = request.reply, hold](const std::string& text) {
            hold([reply, text] { reply(text); });
        };
    }
    return held;
}

}  // namespace quenda::peer
