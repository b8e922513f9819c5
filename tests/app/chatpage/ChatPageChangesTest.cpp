// The chat page in the chat view's slot over the real chat manager, in the real web engine, with
// the chat service held in memory: what the chat service tells of a shown message (its send
// status, its server ids, its recall) reaches the page through the chat manager's typed events
// alone, no named notification involved.

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/shell/Facade.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/StoreWritesNotice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/services/FakeChatService.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

constexpr int kWait = 20000;
// The fake service's user (no sign-in: the page's services count uid 0 as the user) and peer.
constexpr int64_t kSelfUid = 0;
constexpr int64_t kPeerUid = 10002;

class ChatPageChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        service_ = std::make_shared<test::FakeChatService>(kSelfUid);
        me_ = test::FakeChatService::character(kSelfUid);
        peer_ = test::FakeChatService::character(kPeerUid);
        auto core = std::make_shared<ChatServices>();
        core->chats = service_;
        manager_ = ChatManager::create();
        manager_->attach(core);
        // Every named notification the manager posts is counted: the changes must not need one.
        for (const auto& event : namedEvents())
            event->addEventObserver(this, [this](const NotificationCenter::Notification&) {
                ++namedNotifications_;
            });
    }
    void TearDown() override {
        for (const auto& event : namedEvents())
            event->removeEventObserver(this);
        page_.reset();
        if (context_)
            manager_->closeContext(context_);
        manager_->detach();
    }
    std::vector<std::shared_ptr<NotificationEvent>> namedEvents() const {
        return {manager_->onNewMessageReceived(), manager_->onMessagesSent(),
                manager_->onMessagesSending(), manager_->onChatViewNeedRefresh(),
                manager_->onMessageWithoutDb(), manager_->onJavascriptExecution()};
    }

    // A text line of the user's, `status` as the store has it.
    ZuBMMessagePtr ownLine(const std::string& text, uint64_t clientId, int32_t status) {
        auto m = std::make_shared<ZuBMMessage>();
        m->setChatType(ZUBMChatType::Person);
        m->setAddresser(me_);
        m->setAddressee(peer_);
        m->setOpposite(peer_);
        m->setC_basemsgid(clientId);
        m->setC_msgid(clientId);
        m->setS_basemsgid(clientId);
        m->setSendTime(Date{1765000000.0 + double(clientId % 1000)});
        m->setStatus(status);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = text;
        m->setContents({content});
        return m;
    }

    // The chat opened by the chat manager and shown in a page made by the chat page's slot, as
    // the chat window does it.
    void openPage() {
        context_ = std::make_shared<ChatUIContext>(peer_, manager_->core());
        manager_->openContext(context_);
        ASSERT_NE(context_->rawContext(), nullptr);
        ChatWindowSlots windowSlots;
        installChatPage(chatPageSupply(), windowSlots);
        page_ = windowSlots.chatPage(ChatSlotDeps{manager_, nullptr, nullptr, nullptr});
        page_->view()->resize(520, 640);
        page_->view()->show();
        page_->setContext(context_);
        page_->initChat();
    }

    // The chat window's ear for the manager's information lines: it hands them to the page on
    // the GUI thread.
    struct PageLineEar : IChatEventObserver {
        IChatPage* page = nullptr;
        void onChatEvent(const ChatEvent::PageLine& event) override {
            MainQueue::post(
                [page = page, line = event.line] { page->addMessageUIObj(line, true); });
        }
    };
    // A text the user sends while the local history refuses to store it (a full disk).
    void sendWhileTheStoreRefuses(const std::string& text) {
        service_->sendError =
            makeError("ZuBMMessageService", kMessageNotStoredCode,
                      "the message could not be stored: database or disk is full");
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = text;
        manager_->sendMessages({content}, context_, {});
    }

    QString js(const QString& script) {
        const auto value = quenda::test::scriptValue(
            page_->view()->findChild<QWebEngineView*>()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant()).toString();
    }
    // How the page shows the line drawn under that id: "none", "recalled", "failed" or "shown".
    QString lineState(uint64_t id) {
        const std::string key = nlohmann::json("msg_" + std::to_string(id)).dump();
        return js(QString::fromStdString(
            "(function () { var e = document.getElementById(" + key + ");"
            " if (!e) return 'none';"
            " if (e.querySelector('.msg-bubble-local') || e.classList.contains('content_middle'))"
            "   return 'recalled';"
            " if (e.querySelector('.msg-error-right, .msg-error-left')) return 'failed';"
            " return 'shown'; })()"));
    }

    std::shared_ptr<test::FakeChatService> service_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> peer_;
    std::shared_ptr<ChatManager> manager_;
    ChatUIContextPtr context_;
    std::unique_ptr<IChatPage> page_;
    int namedNotifications_ = 0;
};

// A line the page shows as being sent takes each change the chat service tells of it: failed
// shows its error mark, sent moves it under its server id, a recall shows the recall line.
TEST_F(ChatPageChangesTest, TheTypedChangeAloneRedrawsASentLine) {
    struct Case {
        const char* name;
        std::function<MessageChange(uint64_t clientId)> change;
        // The id the line is drawn under after the change (0: its own) and how it shows there.
        uint64_t movedTo;
        QString state;
    };
    const std::vector<Case> cases = {
        {"failed",
         [](uint64_t) {
             MessageChange c;
             c.fields = MessageChange::Status;
             c.status = ZuBMMessageStatus::Failed;
             return c;
         },
         0, QStringLiteral("failed")},
        {"sent with its server ids",
         [](uint64_t clientId) {
             MessageChange c;
             c.fields = MessageChange::Status | MessageChange::ServerIds;
             c.status = ZuBMMessageStatus::Sent;
             c.sBasemsgid = clientId + 5000;
             c.sMsgid = clientId + 5000;
             c.sMsgid2 = 777;
             return c;
         },
         5000, QStringLiteral("shown")},
        {"recalled",
         [](uint64_t) {
             MessageChange c;
             c.fields = MessageChange::Recalled | MessageChange::Content;
             c.recalled = true;
             return c;
         },
         0, QStringLiteral("recalled")},
    };
    std::vector<ZuBMMessagePtr> lines;
    for (size_t i = 0; i < cases.size(); ++i) {
        lines.push_back(ownLine("line " + std::to_string(i), (uint64_t(1) << 40) + i * 10,
                                ZuBMMessageStatus::Sending));
        service_->store(kPeerUid, lines.back());
    }
    ASSERT_NO_FATAL_FAILURE(openPage());
    for (const auto& line : lines)
        ASSERT_TRUE(QTest::qWaitFor([&] { return lineState(line->s_basemsgid()) == "shown"; }, kWait))
            << "the history never showed " << line->s_basemsgid();
    const int namedBefore = namedNotifications_;

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const uint64_t id = lines[i]->s_basemsgid();
        // The store's copy of the message, as the core tells it (not the page's object).
        auto told = ownLine("line " + std::to_string(i), lines[i]->c_basemsgid(),
                            ZuBMMessageStatus::Sending);
        const MessageChange change = c.change(lines[i]->c_basemsgid());
        if (change.has(MessageChange::Status))
            told->setStatus(change.status);
        service_->tellChange(kPeerUid, told, change);
        const uint64_t shownAt = id + c.movedTo;
        EXPECT_TRUE(QTest::qWaitFor([&] { return lineState(shownAt) == c.state; }, kWait))
            << "under " << shownAt << ": " << lineState(shownAt).toStdString();
        if (c.movedTo != 0) {
            EXPECT_EQ(lineState(id), QStringLiteral("none")) << "the line stayed under its first id";
        }
    }
    EXPECT_EQ(namedNotifications_, namedBefore) << "a named notification was posted";
}

// A text that the local history could not store is not sent: its line stays on the page marked
// failed, and the page says under it why.
TEST_F(ChatPageChangesTest, ATextTheStoreRefusedStaysFailedWithItsReason) {
    peer_->setRelation(2);
    ASSERT_NO_FATAL_FAILURE(openPage());
    auto ear = std::make_shared<PageLineEar>();
    ear->page = page_.get();
    manager_->addEventObserver(ear);
    sendWhileTheStoreRefuses("typed while the disk was full");
    const QString shown = QStringLiteral(
        "(function () { var t = document.body ? document.body.innerText : '';"
        " return (t.indexOf('typed while the disk was full') >= 0 ? 'line ' : '') +"
        " (document.querySelector('.msg-error-right') ? 'failed ' : '') +"
        " (t.indexOf('the local history could not store it') >= 0 ? 'reason' : ''); })()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return js(shown) == "line failed reason"; }, kWait))
        << js(shown).toStdString();
    std::cout << "screenshot: "
              << test::saveScreenshot(page_->view(), "chat-page-text-not-stored").toStdString()
              << "\n";
    manager_->removeEventObserver(ear.get());
}

// A text the local history could not store is sent again from its failed mark, which shows the
// hand and "Send again": while the store still refuses, the new send fails the same way and the
// page still shows the text once, failed; once the store takes it, the text shows once, sent.
TEST_F(ChatPageChangesTest, AnUnstoredTextIsSentAgainFromItsFailedMark) {
    peer_->setRelation(2);
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js(QStringLiteral("String(!!document.getElementById('list'))")) == "true"; },
        kWait));
    // As the chat window does: the live lines and the manager's information lines reach the
    // page on the GUI thread.
    struct LineEar : PageLineEar {
        using PageLineEar::onChatEvent;
        // The sends the store refused to keep, and those it kept.
        std::atomic<int> unstored{0};
        std::atomic<int> kept{0};
        void onChatEvent(const ChatEvent::Sent& event) override {
            if (event.error && event.error->code == kMessageNotStoredCode)
                ++unstored;
            else if (!event.error)
                ++kept;
        }
        void onChatEvent(const ChatEvent::NewMessage& event) override {
            MainQueue::post([page = page, message = event.message] { page->addMessage(message); });
        }
    };
    auto ear = std::make_shared<LineEar>();
    ear->page = page_.get();
    manager_->addEventObserver(ear);
    sendWhileTheStoreRefuses("typed while the disk was full");

    // The bubbles holding the text, each as "failed" (with the mark that sends again) or "sent";
    // and the reason lines.
    const QString bubbles = QStringLiteral(
        "(function () { return Array.from(document.querySelectorAll('.item.content_right'))"
        " .filter(function (e) {"
        "   return e.textContent.indexOf('typed while the disk was full') >= 0; })"
        " .map(function (e) { var m = e.querySelector('.msg-error-right');"
        "   return !m ? 'sent' : (m.getAttribute('title') === 'Send again' &&"
        "     getComputedStyle(m).cursor === 'pointer' && m.hasAttribute('onclick')"
        "     ? 'failed' : 'mark');"
        " }).join(','); })()");
    const auto reasons = [&] {
        return js(QStringLiteral("String((document.body.innerText.match("
                                 "/the local history could not store it/g) || []).length)"))
            .toInt();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "failed" && reasons() == 1; }, kWait))
        << js(bubbles).toStdString() << " " << reasons();

    // The page with the mark under the mouse.
    auto* web = page_->view()->findChild<QWebEngineView*>();
    const auto clickMark = [&] {
        ASSERT_TRUE(quenda::test::clickPageElement(page_->view(), web->page(),
                                                   QStringLiteral(".msg-error-right"), kWait));
    };
    const auto markCentre =
        quenda::test::pageElementCentre(web->page(), QStringLiteral(".msg-error-right"), kWait);
    ASSERT_TRUE(markCentre);
    QTest::mouseMove(quenda::test::pageInput(page_->view()), *markCentre);
    ASSERT_TRUE(quenda::test::waitForPageFrame(web->page()));
    std::cout
        << "screenshot: "
        << test::saveScreenshot(page_->view(), "chat-page-text-not-stored-send-again").toStdString()
        << "\n";

    // Sent again while the store still refuses: failed again, with its reason, shown once (without
    // a session the information lines have no ids of their own: the new reason line takes the
    // old one's place).
    ASSERT_NO_FATAL_FAILURE(clickMark());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ear->unstored == 2; }, kWait)) << ear->unstored;
    ASSERT_TRUE(quenda::test::pageRoundTrip(web->page()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "failed" && reasons() == 1; }, kWait))
        << js(bubbles).toStdString();

    // The store takes it: sent, shown once, nothing failed left.
    service_->sendError = nullptr;
    ASSERT_NO_FATAL_FAILURE(clickMark());
    EXPECT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "sent"; }, kWait))
        << js(bubbles).toStdString();
    ASSERT_TRUE(quenda::test::pageRoundTrip(web->page()));
    EXPECT_EQ(js(bubbles), QStringLiteral("sent"));
    EXPECT_EQ(js(QStringLiteral("String(document.querySelectorAll('.msg-error-right').length)")),
              QStringLiteral("0"));
    EXPECT_EQ(ear->unstored, 2);
    EXPECT_EQ(ear->kept, 1);
    // The reason left with the failed bubble it told of.
    EXPECT_EQ(reasons(), 0);
    manager_->removeEventObserver(ear.get());
}

// A page closed while the answer of its history load waits on the GUI thread's queue: the answer
// reaches nothing, and a page opened later shows the history.
TEST_F(ChatPageChangesTest, AHistoryAnswerForAClosedPageIsDropped) {
    auto line = ownLine("kept", uint64_t(1) << 41, ZuBMMessageStatus::Sent);
    service_->store(kPeerUid, line);
    ASSERT_NO_FATAL_FAILURE(openPage());  // the fake answers at once; the hop is still queued
    page_.reset();
    bool drained = false;
    MainQueue::post([&] { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, kWait));

    ChatWindowSlots windowSlots;
    installChatPage(chatPageSupply(), windowSlots);
    page_ = windowSlots.chatPage(ChatSlotDeps{manager_, nullptr, nullptr, nullptr});
    page_->view()->show();
    page_->setContext(context_);
    page_->initChat();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lineState(line->s_basemsgid()) == "shown"; }, kWait));
}

}  // namespace
}  // namespace quenda::app
