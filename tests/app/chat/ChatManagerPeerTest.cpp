#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <any>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "app/chat/ChatManager.h"
#include "model/message/ZuBMChatContext.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/events/NotificationEvent.h"
#include "peer/ChatWindowAnswers.h"
#include "peer/SocialAnswers.h"
#include "platform/ui/OnMain.h"
#include "tests/app/chat/ChatPeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

std::vector<ZuBMMessageContentPtr> text(const std::string& value) {
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = value;
    return {content};
}

// What one event carried, each time it fired (any thread).
struct EventLog {
    explicit EventLog(const std::shared_ptr<NotificationEvent>& source) : source_(source) {
        source_->addEventObserver(this, [this](const NotificationCenter::Notification& n) {
            std::lock_guard lock(mutex);
            payloads.push_back(n.userInfo);
        });
    }
    ~EventLog() { source_->removeEventObserver(this); }
    size_t size() {
        std::lock_guard lock(mutex);
        return payloads.size();
    }
    Dictionary at(size_t i) {
        std::lock_guard lock(mutex);
        return payloads.at(i);
    }
    std::mutex mutex;
    std::vector<Dictionary> payloads;

  private:
    std::shared_ptr<NotificationEvent> source_;
};

class ChatManagerPeerTest : public test::ChatPeerFixture {};

// Starting demo2's chat puts it first in the list and opens its chat; a text to a friend goes
// the normal way: "message-contents" while sending, one answer per part with its sending id.
TEST_F(ChatManagerPeerTest, AFriendsChatOpensAndSendsTheNormalWay) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    EventLog activated(manager->onChatActivated());
    EventLog sending(manager->onMessagesSending());
    EventLog sent(manager->onMessagesSent());

    manager->startChat(friendCharacter());
    auto context = manager->session()->activatedChat();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->uid(), test::kFriendUid);
    EXPECT_EQ(manager->session()->chatList().front(), context);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_TRUE(activated.at(0).count(ChatEventKey::kTarget));

    manager->openContext(context);
    ASSERT_NE(context->rawContext(), nullptr);

    std::atomic<int> answers{0};
    ErrorPtr firstError;
    manager->sendMessages(text("hello"), context, [&](ErrorPtr error) {
        if (error && !firstError)
            firstError = error;
        ++answers;
    });
    ASSERT_EQ(sending.size(), 1u);
    EXPECT_TRUE(sending.at(0).count(ChatEventKey::kMessageContents));
    EXPECT_FALSE(sending.at(0).count(ChatEventKey::kMessages));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.load() == 1 && sent.size() == 1; }, kWait));
    EXPECT_EQ(firstError, nullptr);
    const Dictionary answer = sent.at(0);
    EXPECT_FALSE(answer.count(ChatEventKey::kError));
    EXPECT_NE(std::any_cast<uint64_t>(answer.at(ChatEventKey::kSendingId)), 0u);
    auto part = std::any_cast<ZuBMMessagePtr>(answer.at(ChatEventKey::kMessage));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::any_cast<ChatUIContextPtr>(answer.at(ChatEventKey::kContext)), context);

    manager->closeContext(context);
    EXPECT_EQ(context->rawContext(), nullptr);
}

// A send answers its caller once, whatever it became: after the last of its parts with the first
// part's error, or at once when there is no chat to send in.
TEST_F(ChatManagerPeerTest, ASendAnswersOnceAfterItsLastPart) {
    enum class Chat { Open, None };
    struct Case {
        const char* name;
        size_t textBytes;
        Chat chat;
        bool failed;
    };
    const Case cases[] = {
        {"one part", 5, Chat::Open, false},
        {"a text cut into parts", 3 * ZuBMChatContext::kMaxPartBodyBytes, Chat::Open, false},
        {"no chat", 5, Chat::None, true},
    };
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    manager->startChat(friendCharacter());
    auto context = manager->session()->activatedChat();
    ASSERT_NE(context, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog sent(manager->onMessagesSent());
        if (c.chat == Chat::Open)
            manager->openContext(context);
        const auto contents = text(std::string(c.textBytes, 'a'));
        // The parts the server takes: none without an open chat.
        const size_t parts =
            c.chat == Chat::Open ? ZuBMChatContext::splitIntoParts(contents).size() : 0;
        if (c.textBytes > ZuBMChatContext::kMaxPartBodyBytes) {
            ASSERT_GT(parts, 1u);
        }
        std::mutex mutex;
        std::vector<ErrorPtr> answers;
        manager->sendMessages(contents,
                              c.chat == Chat::None ? nullptr : context, [&](ErrorPtr error) {
                                  std::lock_guard lock(mutex);
                                  answers.push_back(error);
                              });
        const auto answered = [&] {
            std::lock_guard lock(mutex);
            return answers;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !answered().empty() && sent.size() == parts; }, kWait))
            << "answers " << answered().size() << " parts sent " << sent.size();
        // Every part has answered: the send's answer came once, after them.
        ASSERT_EQ(answered().size(), 1u);
        EXPECT_EQ(answered()[0] != nullptr, c.failed);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_FALSE(sent.at(i).count(ChatEventKey::kError)) << i;
        if (c.chat == Chat::Open)
            manager->closeContext(context);
    }
}

// The members' presence comes from the server's contact query as it answers: the records of the
// persons asked for, or the refusal's code; before the sign-in there is no connection to ask.
TEST_F(ChatManagerPeerTest, MemberPresenceIsTheServersContactAnswer) {
    static constexpr int64_t kAway = 20950;
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[kAway] = {{"nickname", "away"}, {"status", "3"}};
        return 0;
    });
    struct Answer {
        std::atomic<bool> done{false};
        std::shared_ptr<ZuIMSContactResponse> reply;
        ErrorPtr error;
    };
    auto ask = [](ChatManager& manager, std::vector<int64_t> uids) {
        auto answer = std::make_shared<Answer>();
        ZUIMSConQueryObject query;
        query.uids = std::move(uids);
        query.queryFields = std::vector<std::string>{"status"};
        manager.getMemberOnlineStateWithParam(
            query, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                       [answer](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                           answer->reply = std::move(reply);
                           answer->error = std::move(error);
                           answer->done = true;
                       }));
        return answer;
    };

    auto before = facade.chatManager();
    ASSERT_NE(before, nullptr);
    auto offline = ask(*before, {test::kFriendUid});
    ASSERT_TRUE(offline->done.load());
    EXPECT_NE(offline->error, nullptr);

    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    const struct {
        const char* name;
        int forced;
        int64_t ackCode;
        std::map<int64_t, int32_t> statuses;
    } cases[] = {
        {"both known", 0, 200, {{test::kFriendUid, 1}, {kAway, 3}}},
        {"refused", 500, 500, {}},
    };
    for (const auto& c : cases) {
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            if (c.forced != 0)
                s.codes["contact query"] = c.forced;
            else
                s.codes.erase("contact query");
            return 0;
        });
        auto answer = ask(*manager, {test::kFriendUid, kAway, 20999});
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done.load(); }, kWait)) << c.name;
        EXPECT_EQ(answer->error, nullptr) << c.name;
        ASSERT_NE(answer->reply, nullptr) << c.name;
        EXPECT_EQ(answer->reply->ackCode, c.ackCode) << c.name;
        std::map<int64_t, int32_t> statuses;
        if (answer->reply->data) {
            for (const auto& person : *answer->reply->data)
                statuses[person->imid] = person->status;
        }
        EXPECT_EQ(statuses, c.statuses) << c.name;
    }
}

// One history load per open chat: the second is refused at once with 999; once the first has
// its page a third goes through. A chat that is not open answers with an error.
TEST_F(ChatManagerPeerTest, HistoryLoadsGoOneAtATimePerChat) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    manager->startChat(friendCharacter());
    auto context = manager->session()->activatedChat();
    ASSERT_NE(context, nullptr);

    std::vector<ErrorPtr> closedAnswers;
    manager->messageListBeforeBaseMessage(
        nullptr, 20, 0, [&](ChatPage, ErrorPtr e) { closedAnswers.push_back(e); }, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedAnswers.size() == 1; }, kWait));
    EXPECT_NE(closedAnswers[0], nullptr);

    manager->openContext(context);
    manager->resetSyncFlags(context);  // the first page asks the server, which holds it
    std::function<void()> sendFirstPage;
    peer::holdNextHistoryReply(wire, [&](std::function<void()> send) {
        ui::onMain(qApp, [&sendFirstPage, send] { sendFirstPage = send; });
    });
    std::vector<ErrorPtr> first, second, third;
    auto record = [](std::vector<ErrorPtr>& into) {
        return [&into](ChatPage, ErrorPtr e) { into.push_back(e ? e : makeError("ok", 0)); };
    };
    manager->messageListBeforeBaseMessage(nullptr, 20, 0, record(first), context);
    manager->messageListBeforeBaseMessage(nullptr, 20, 0, record(second), context);
    ASSERT_EQ(second.size(), 1u) << "the second load is answered at once";
    EXPECT_EQ(second[0]->domain, ChatManager::kLoadInProgressDomain);
    EXPECT_EQ(second[0]->code, ChatManager::kLoadInProgressCode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sendFirstPage != nullptr; }, kWait));
    EXPECT_TRUE(first.empty());
    sendFirstPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 1; }, kWait));
    EXPECT_NE(first[0]->code, ChatManager::kLoadInProgressCode);

    manager->messageListBeforeBaseMessage(nullptr, 20, 0, record(third), context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.size() == 1; }, kWait));
    EXPECT_NE(third[0]->code, ChatManager::kLoadInProgressCode);
    manager->closeContext(context);
}

// A first page that the server completed reaches the window as a refresh of the chat view; the
// load's own answer is then the "lost" error, given once and on the GUI thread like every other
// answer of a load.
TEST_F(ChatManagerPeerTest, AFirstPageTheServerCompletedRefreshesTheViewAndTheLoadReportsLost) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    manager->startChat(friendCharacter());
    auto context = manager->session()->activatedChat();
    ASSERT_NE(context, nullptr);
    manager->openContext(context);
    std::atomic<int> sent{0};
    manager->sendMessages(text("kept by the server"), context, [&](ErrorPtr) { ++sent; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.load() == 1; }, kWait));

    EventLog refreshes(manager->onChatViewNeedRefresh());
    manager->resetSyncFlags(context);
    std::vector<ErrorPtr> answers;
    bool onGuiThread = false;
    manager->messageListBeforeBaseMessage(
        nullptr, 20, 0,
        [&](ChatPage, ErrorPtr e) {
            onGuiThread = QThread::currentThread() == qApp->thread();
            answers.push_back(e);
        },
        context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, kWait));
    ASSERT_TRUE(peerRoundTrip());  // a second answer would come by now
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(refreshes.size(), 1u);
    ASSERT_NE(answers[0], nullptr);
    EXPECT_EQ(answers[0]->domain, kCompletionDomain);
    EXPECT_EQ(answers[0]->code, kCompletionLostCode);
    EXPECT_TRUE(onGuiThread);
    manager->closeContext(context);
}

}  // namespace
}  // namespace quenda::app
