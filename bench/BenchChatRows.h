#pragma once

// The rows of one long chat as the store keeps them, for the store's benchmarks: the signed-in
// user (kChatMe) and one peer (kChatPeer) write in turn, a millisecond apart, so the rows of both
// directions belong to the one chat with the peer, as they do in the client.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/store/IStoreServices.h"
#include "model/store/ZuBMDAOMessage.h"

namespace quenda::bench {

inline constexpr int64_t kChatMe = 5;
inline constexpr int64_t kChatPeer = 7;

// The store's services with kChatMe signed in.
class SignedInAsMe : public IStoreServices {
  public:
    int64_t currentUserId() const override { return kChatMe; }
    std::string loginId() const override { return "me"; }
    void sendStatisticData(const std::string&, const std::string&) override {}
    void deleteLocalResource(ChatKey, const ZuBMDAOMessage&) override {}
};

// `n` rows of the chat; row i says text(i).
inline std::vector<ZuBMDAOMessage> chatRows(int64_t n,
                                            const std::function<std::string(int64_t)>& text) {
    std::vector<ZuBMDAOMessage> rows(static_cast<size_t>(n));
    const int64_t start = 1700000000000;
    for (int64_t i = 0; i < n; ++i) {
        auto& m = rows[static_cast<size_t>(i)];
        m.chatType = 2;
        m.from = i % 2 ? kChatPeer : kChatMe;
        m.to = i % 2 ? kChatMe : kChatPeer;
        m.s_basemsgid = static_cast<uint64_t>(start + i) << 20;
        m.s_msgid = static_cast<uint64_t>(i);
        m.c_basemsgid = m.s_basemsgid;
        m.c_msgid = static_cast<uint64_t>(i);
        m.status = 2;
        m.messageCTime = Date{static_cast<double>(start + i) / 1000.0};
        const std::string said = text(i);
        m.messageBody = "<msg><text c=\"" + said + "\"/></msg>";
        m.msgText = said;
        m.senderName = "Sender";
    }
    return rows;
}

}  // namespace quenda::bench
