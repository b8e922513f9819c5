// Group and discussion messages for a member who is away: the server keeps one waiting copy per
// member, the member takes it at sign-in into the store and the recent chats once, and a message
// heard live is acknowledged so that it never comes back as offline.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/messaging/MessageManager.h"
#include "peer/SocialAnswers.h"
#include "tests/model/messaging/MessagingTestSupport.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

struct SharedChatCase {
    const char* name;
    int32_t wireType;  // the chat type messages carry on the wire
    ZuBMCharacterType character;
    ZUBMChatType chatType;
};

void PrintTo(const SharedChatCase& c, std::ostream* out) {
    *out << c.name;
}

class GroupOfflineTest : public ::testing::TestWithParam<SharedChatCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Users of their own per case: the stores of one test process share its home.
        const int64_t base = 60000 + 100 * counter_;
        kAlice = base + 1;
        kBob = base + 2;
        kChat = 880000 + counter_;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ = std::filesystem::temp_directory_path() /
                     ("group-offline-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
        peer_.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            if (GetParam().wireType == 2) {
                s.groups[kChat] = peer::SocialGroup{
                    .name = "away team", .owner = kAlice, .members = {kAlice, kBob}};
            } else {
                s.topics[kChat] = peer::SocialTopic{
                    .name = "away talk", .owner = kAlice, .members = {kAlice, kBob}};
            }
            return 0;
        });
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    // Sends one text to the shared chat as `user`; its server base id (0 when it failed).
    uint64_t sendToChat(SignedInUser& user, const std::string& text) {
        auto chat =
            user.openChat(kChat, std::make_shared<RecordingDelegate>(), GetParam().character);
        auto sent = std::make_shared<Collected<SentPart>>();
        sendText(*chat, text, sent);
        EXPECT_TRUE(sent->waitFor(1));
        if (sent->size() == 0 || sent->values()[0].error) {
            return 0;
        }
        return sent->values()[0].part->s_basemsgid();
    }

    std::vector<std::string> storedTexts(SignedInUser& user) {
        std::vector<std::string> texts;
        for (const auto& row : user.storedWith(kChat, GetParam().chatType)) {
            texts.push_back(row.msgText.value_or(""));
        }
        return texts;
    }

    // The server's recent chats and their last messages, as the message manager asks them.
    void fetchRecentChats(SignedInUser& user) {
        auto manager = std::make_shared<MessageManager>();
        manager->attachMessageService(user.service);
        Collected<ErrorPtr> done;
        manager->getLastMesssageOfContacts(50, Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0]);
    }

    int32_t unread(SignedInUser& user) {
        auto conversation = user.conversations->conversationOf(ChatKey{GetParam().chatType, kChat});
        return conversation ? conversation->unReadCount() : -1;
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    int64_t kChat = 0;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    static inline int counter_ = 0;
};

TEST_P(GroupOfflineTest, AnAwayMemberGetsTheMessageOnceAndALiveOneNeverComesBack) {
    uint64_t awayId = 0;
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        ASSERT_FALSE(alice.loginReady());
        awayId = sendToChat(alice, "while you were away");
        ASSERT_NE(awayId, 0u);
    }
    // One waiting copy for the member who was away, none for the sender.
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 1);
    EXPECT_EQ(peer::peerPendingCount(peer_, kAlice), 0);
    EXPECT_EQ(peer::peerPendingCount(peer_, kChat), 0);

    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        EXPECT_EQ(storedTexts(bob), (std::vector<std::string>{"while you were away"}));
        ASSERT_EQ(bob.listener->received.size(), 1u);
        const auto [message, source] = bob.listener->received.values()[0];
        EXPECT_EQ(source, ZuBMMessageService::kSourceOffline);
        EXPECT_EQ(message->chatType(), GetParam().chatType);
        EXPECT_EQ(message->s_basemsgid(), awayId);
        ASSERT_TRUE(message->addresser() && message->opposite());
        EXPECT_EQ(message->addresser()->uid(), kAlice);
        EXPECT_EQ(message->opposite()->uid(), kChat);
        // The recent chats show the shared chat with one unread message.
        const auto list = bob.conversations->getRecentConversation(10);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0]->chatType(), GetParam().chatType);
        EXPECT_EQ(list[0]->characterId(), kChat);
        EXPECT_EQ(unread(bob), 1);
        EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
    }

    // Bob is back and online when the next one comes: he hears it live and acknowledges it.
    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        EXPECT_EQ(bob.listener->received.size(), 0u) << "the away message came twice";
        const uint64_t liveId =
            peer::injectPeerMessage(peer_, kAlice, kChat, "<msg><text c=\"heard live\"/></msg>",
                                    GetParam().wireType)
                .s_basemsgid;
        ASSERT_TRUE(bob.listener->received.waitFor(1));
        EXPECT_EQ(bob.listener->received.values()[0].first->s_basemsgid(), liveId);
        EXPECT_TRUE(peer_.waitFor([&] { return peer::peerPendingCount(peer_, kBob) == 0; }, 10s))
            << "the live message was never acknowledged";
        EXPECT_EQ(storedTexts(bob),
                  (std::vector<std::string>{"while you were away", "heard live"}));
        EXPECT_EQ(unread(bob), 2);
    }
    SignedInUser bobAgain(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bobAgain.ok());
    ASSERT_FALSE(bobAgain.loginReady());
    EXPECT_EQ(bobAgain.listener->received.size(), 0u);
    EXPECT_EQ(storedTexts(bobAgain),
              (std::vector<std::string>{"while you were away", "heard live"}));
    EXPECT_EQ(unread(bobAgain), 2);
}

// The server's recent chats name the shared chat by its own type and id, for its members and its
// sender alike, and bring its line with the member's unread count.
TEST_P(GroupOfflineTest, TheRecentChatsListTheSharedChatForEveryMember) {
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        ASSERT_NE(sendToChat(alice, "listed"), 0u);
        ASSERT_NO_FATAL_FAILURE(fetchRecentChats(alice));
        EXPECT_FALSE(alice.conversations->conversationOf(ChatKey{ZUBMChatType::Person, kChat}));
        EXPECT_EQ(unread(alice), 0);
        EXPECT_EQ(storedTexts(alice), (std::vector<std::string>{"listed"}));
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(fetchRecentChats(bob));
        EXPECT_EQ(storedTexts(bob), (std::vector<std::string>{"listed"})) << round;
        EXPECT_EQ(unread(bob), 1) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedChats, GroupOfflineTest,
                         ::testing::Values(SharedChatCase{"Group", 2, ZuBMCharacterType::Group,
                                                          ZUBMChatType::Group},
                                           SharedChatCase{"Discussion", 6, ZuBMCharacterType::Topic,
                                                          ZUBMChatType::Topic}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenda::test
