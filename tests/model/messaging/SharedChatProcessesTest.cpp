// A group or discussion message for a member who is away, with each user a process of its own
// (quenda-chat) against the wire peer over TCP: the member signs in and finds it in the store and
// the recent chats with its unread count, once; signing in again brings nothing twice, and a
// message heard live never comes back as offline.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "peer/LocalClient.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"
#include "tests/model/messaging/ChildProcess.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kDemo = 2301;
constexpr int64_t kDemo2 = 2302;
constexpr int64_t kChat = 300001;

struct SharedChatRoad {
    const char* name;
    bool group;        // a group, else a discussion group
    int32_t listType;  // the chat type the recent chats list writes
    // The command that sends `text` to the chat.
    std::string send(const std::string& text) const {
        return (group ? "group " + std::to_string(kChat) + " 0 "
                      : "topic " + std::to_string(kChat) + " ") +
               text;
    }
};

void PrintTo(const SharedChatRoad& road, std::ostream* out) {
    *out << road.name;
}

class SharedChatProcessesTest : public ::testing::TestWithParam<SharedChatRoad> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("shared-chat-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        peer::PeerLoginScript script;
        script.accounts = {{"demo", std::to_string(kDemo)}, {"demo2", std::to_string(kDemo2)}};
        peer_.setLoginScript(script);
        ASSERT_TRUE(peer::openMessageStore(peer_, (dir_ / "peer.sqlite").string()));
        peer_.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            if (GetParam().group) {
                s.groups[kChat] =
                    peer::SocialGroup{.name = "team", .owner = kDemo, .members = {kDemo, kDemo2}};
            } else {
                s.topics[kChat] =
                    peer::SocialTopic{.name = "talk", .owner = kDemo, .members = {kDemo, kDemo2}};
            }
            return 0;
        });
        ASSERT_TRUE(peer_.start());
    }
    void TearDown() override {
        chats_.clear();
        peer_.stop();
        fs::remove_all(dir_);
    }

    // A client of `account` whose store lives in `home`, signed in and past its offline fetch.
    ChildProcess& startChat(const std::string& home, const std::string& account) {
        auto& chat = chats_[home];
        chat.reset();
        chat = std::make_unique<ChildProcess>(
            std::vector<std::string>{QUENDA_CHAT_BIN, "--port", std::to_string(peer_.port()),
                                     "--key", peer::base64Der(peer_.rootPublicKeyDer()),
                                     "--account", account, "--home", (dir_ / home).string()});
        EXPECT_TRUE(chat->waitLine("ready", 30s));
        return *chat;
    }

    void quit(const std::string& home) {
        chats_[home]->send("quit");
        EXPECT_TRUE(chats_[home]->waitLine("bye"));
        EXPECT_EQ(chats_[home]->wait(), 0);
    }

    // The texts of the shared chat in `chat`'s store, oldest first.
    std::vector<std::string> storedTexts(ChildProcess& chat) {
        std::vector<std::string> texts;
        const std::string type = std::to_string(GetParam().listType);
        for (const auto& row :
             chat.ask("rows " + std::to_string(kChat) + " " + type, "row ", "end")) {
            texts.push_back(words(row).back());
        }
        return texts;
    }

    // The recent chats as the list writes them, and the shared chat's entry.
    std::string chatEntry(int unread) const {
        return std::to_string(GetParam().listType) + ":" + std::to_string(kChat) + ":" +
               std::to_string(unread);
    }

    std::vector<std::string> received(ChildProcess& chat) {
        std::vector<std::string> texts;
        for (const auto& line : chat.linesWith("received ")) {
            EXPECT_EQ(words(line)[1], std::to_string(kDemo)) << line;
            texts.push_back(words(line).back());
        }
        return texts;
    }

    fs::path dir_;
    peer::WirePeer peer_;
    std::map<std::string, std::unique_ptr<ChildProcess>> chats_;
};

TEST_P(SharedChatProcessesTest, AnAwayMemberGetsTheMessageOnceAndALiveOneNeverComesBack) {
    auto& demo = startChat("demo", "demo");
    demo.send(GetParam().send("away"));
    const auto sent = demo.waitLine("sent ");
    ASSERT_TRUE(sent);
    ASSERT_EQ(words(*sent).size(), 4u) << *sent;
    const std::string awayId = words(*sent)[1];

    // demo2 signs in: the message is in the store, in the recent chats with one unread, once.
    auto& demo2 = startChat("demo2", "demo2");
    EXPECT_EQ(received(demo2), (std::vector<std::string>{"away"}));
    ASSERT_EQ(demo2.linesWith("received ").size(), 1u);
    EXPECT_EQ(words(demo2.linesWith("received ")[0])[2], awayId);
    EXPECT_EQ(storedTexts(demo2), (std::vector<std::string>{"away"}));
    EXPECT_EQ(demo2.ask("list", "list", "list"),
              (std::vector<std::string>{"list " + chatEntry(1)}));
    const std::string unreadAsk =
        "unread " + std::to_string(kChat) + " " + std::to_string(GetParam().listType);
    EXPECT_EQ(demo2.ask(unreadAsk, "unread", "unread"),
              (std::vector<std::string>{"unread " + std::to_string(kChat) + " 1"}));
    quit("demo2");

    // Signing in again brings nothing twice.
    auto& again = startChat("demo2", "demo2");
    EXPECT_TRUE(again.linesWith("received ").empty());
    EXPECT_EQ(storedTexts(again), (std::vector<std::string>{"away"}));

    // A message heard live is acknowledged, so the next sign-in does not bring it again.
    demo.send(GetParam().send("live"));
    ASSERT_TRUE(demo.waitLine("sent "));
    ASSERT_TRUE(again.waitLine("received "));
    EXPECT_EQ(received(again), (std::vector<std::string>{"live"}));
    EXPECT_TRUE(peer_.waitFor([&] { return peer::peerPendingCount(peer_, kDemo2) == 0; }, 20s))
        << "the live message was never acknowledged";
    quit("demo2");
    auto& last = startChat("demo2", "demo2");
    EXPECT_TRUE(last.linesWith("received ").empty());
    EXPECT_EQ(storedTexts(last), (std::vector<std::string>{"away", "live"}));
    EXPECT_EQ(last.ask("list", "list", "list"), (std::vector<std::string>{"list " + chatEntry(2)}));
    quit("demo2");
    quit("demo");
}

INSTANTIATE_TEST_SUITE_P(Roads, SharedChatProcessesTest,
                         ::testing::Values(SharedChatRoad{"Group", true, 3},
                                           SharedChatRoad{"Discussion", false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenda::test
