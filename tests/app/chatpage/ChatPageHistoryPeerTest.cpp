// The chat page in the chat view's slot over the real chat manager and core, signed in against
// the test peer: sent lines settle under the ids the server gave them, the server's refusals
// leave their lines, a refresh for another chat changes nothing, and a reconnection's reload
// draws the chat again.

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/services/ChatService.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/ChatHistoryAnswers.h"
#include "peer/MessageAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chatpage/ChatPagePeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/StoreWriteRefusal.h"

namespace quenda::app {
namespace {

using test::kWait;

class ChatPageHistoryPeerTest : public test::ChatPagePeerFixture {
  protected:
    ChatPageHistoryPeerTest() { showsOneTimeLines_ = true; }
    void send(const std::string& text) {
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = text;
        manager_->sendMessages({content}, context_, [](ErrorPtr) {});
    }
    // The ids of the page's bubbles holding the text.
    QString idsWith(const QString& text) {
        return js(QStringLiteral("Array.from(document.querySelectorAll('[id^=\"msg_\"]'))"
                                 ".filter(function (e) { return e.textContent.indexOf(%1) >= 0; })"
                                 ".map(function (e) { return e.id; }).join(',')")
                      .arg(QString::fromStdString(nlohmann::json(text.toStdString()).dump())));
    }
};

TEST_F(ChatPageHistoryPeerTest, SentLinesTakeTheServersIdsAndRefusalsLeaveTheirLines) {
    installAppStrings(QStringLiteral("en"));
    peer::setChatRefusals(wire, {{"forbidden"}, {"bad.example"}});
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(QStringLiteral("!!document.getElementById('list')")) == "true"; },
                                kWait));

    // Taken: the line's element carries the id the server stored it under.
    send("taken by the server");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peer::storedPeerMessages(wire).empty(); }, kWait));
    const auto stored = peer::storedPeerMessages(wire).back();
    const QString finalId = QStringLiteral("msg_%1").arg(stored.s_basemsgid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idsWith(QStringLiteral("taken by the server")) == finalId; },
                                kWait))
        << idsWith(QStringLiteral("taken by the server")).toStdString();

    // Refused for a word, then for a link: one line each, and the bubbles stay.
    send("a forbidden word");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return pageText().contains(
                QStringLiteral("it contains a word the server does not accept"));
        },
        kWait))
        << pageText().toStdString();
    send("see http://bad.example/x");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return pageText().contains(
                QStringLiteral("it contains a link the server does not accept"));
        },
        kWait))
        << pageText().toStdString();
    EXPECT_EQ(pageText().count(QStringLiteral("does not accept")), 2);
    EXPECT_FALSE(idsWith(QStringLiteral("a forbidden word")).isEmpty());
    EXPECT_FALSE(idsWith(QStringLiteral("bad.example")).isEmpty());
    EXPECT_EQ(peer::storedPeerMessages(wire).size(), 1u);
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-refused"));
}

// demo2 sends more lines than the page keeps while the chat is open: the page holds its newest
// lines only, in order, and scrolling to the top brings the others back from the store, page by
// page, until the first line shows again above all the rest in their order.
TEST_F(ChatPageHistoryPeerTest, AFloodKeepsTheNewestLinesAndScrollingUpBringsTheOthersBack) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(QStringLiteral("!!document.getElementById('list')")) == "true"; },
                                kWait));
    const int sent = static_cast<int>(V2ChatMessageViewController::kShownLinesMost) + 60;
    for (int i = 0; i < sent; ++i)
        peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                                "<msg><text c=\"flood line " + std::to_string(1000 + i) + "\"/></msg>");
    // The numbers of the lines the page shows, top to bottom.
    const auto shown = [&] {
        std::vector<int> numbers;
        const QString text = js(QStringLiteral(
            "Array.from(document.querySelectorAll('#list > .msg-set > *')).map(function (e) {"
            " var m = /flood line (\\d+)/.exec(e.textContent); return m ? m[1] : 'x'; }).join(',')"));
        for (const QString& number : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            numbers.push_back(number.toInt());
        return numbers;
    };
    const auto inOrderFrom = [](const std::vector<int>& numbers, int first, int last) {
        if (numbers.empty() || numbers.front() != first || numbers.back() != last)
            return false;
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (numbers[i] != first + static_cast<int>(i))
                return false;
        }
        return true;
    };
    const int newest = 1000 + sent - 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { auto n = shown(); return !n.empty() && n.back() == newest; }, kWait));
    const auto window = shown();
    EXPECT_LE(window.size(), V2ChatMessageViewController::kShownLinesMost);
    ASSERT_FALSE(window.empty());
    EXPECT_GT(window.front(), 1000);
    EXPECT_TRUE(inOrderFrom(window, window.front(), newest));

    // The user scrolls to the top again and again: older pages come on top.
    for (int round = 0; round < sent && shown().front() != 1000; ++round) {
        const int before = shown().front();
        js(QStringLiteral("(document.scrollingElement || document.documentElement).scrollTop = 0; 0"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown().front() < before; }, kWait))
            << "scrolling to the top brought nothing above line " << before;
    }
    EXPECT_TRUE(inOrderFrom(shown(), 1000, newest));
}

TEST_F(ChatPageHistoryPeerTest, ARefreshForAnotherChatChangesNothingAndAReloadDrawsTheChat) {
    installAppStrings(QStringLiteral("en"));
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"stored before\"/></msg>");
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("stored before"); }, kWait))
        << pageText().toStdString();

    // Another chat's synchronised page: this page stays as it is.
    auto other = std::make_shared<ZuBMPerson>();
    other->setUid(10099);
    other->setType(ZuBMCharacterType::Person);
    auto otherChat = manager_->core()->chats->openChat(other, {});
    ASSERT_NE(otherChat, nullptr);
    auto stranger = std::make_shared<ZuBMMessage>();
    stranger->setS_basemsgid(uint64_t(1) << 40);
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "from another chat";
    stranger->setContents({text});
    manager_->tell(ChatEvent::PageRefresh{otherChat, ChatPage{stranger}});
    ASSERT_TRUE(quenda::test::pageRoundTrip(page_->view()->findChild<QWebEngineView*>()->page()));
    EXPECT_FALSE(pageText().contains("from another chat"));
    EXPECT_TRUE(pageText().contains("stored before"));

    // A reconnection reloads the chat from its first page.
    page_->loadMessagesFromServer(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("stored before"); }, kWait))
        << pageText().toStdString();
    EXPECT_EQ(count(QStringLiteral("[id^=\"msg_\"]")), 1);
}

// The compose area hands files over by the notification "ZU_SEND_FILE": only the page of the
// chat it names takes them.
TEST_F(ChatPageHistoryPeerTest, FilesHandedOverReachOnlyThePageOfTheirChat) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(QStringLiteral("!!document.getElementById('list')")) == "true"; },
                                kWait));
    const std::string path = (home.path() / "handed.txt").string();
    std::ofstream(path) << "handed over";
    auto other = std::make_shared<ZuBMPerson>();
    other->setUid(10099);
    other->setType(ZuBMCharacterType::Person);
    auto otherContext = std::make_shared<ChatUIContext>(other);
    const auto uploads = [&] {
        return js(QStringLiteral("String(document.querySelectorAll('[id^=\"cloud_upload_\"]').length)")).toInt();
    };
    NotificationCenter::defaultCenter().post(
        "ZU_SEND_FILE", nullptr,
        Dictionary{{"files", std::vector<std::string>{path}}, {"context", otherContext}, {"direct", true}});
    ASSERT_TRUE(quenda::test::pageRoundTrip(page_->view()->findChild<QWebEngineView*>()->page()));
    EXPECT_EQ(uploads(), 0);
    NotificationCenter::defaultCenter().post(
        "ZU_SEND_FILE", nullptr,
        Dictionary{{"files", std::vector<std::string>{path}}, {"context", context_}, {"direct", true}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploads() == 1; }, kWait)) << pageText().toStdString();
}

// demo's store takes no writes (a full disk): a text demo sends fails with its reason, stays on
// the page when the chat's first page is loaded again, and its failed mark sends it again; sent
// again while the store still refuses, it fails the same way and reaches nobody. Once the store
// writes, sent again from the mark, it is stored once in demo's history, reaches demo2 (a
// quenda-chat process of its own) once, and the page shows it once, sent. Each reason line
// leaves the page with the failed bubble it told of.
TEST_F(ChatPageHistoryPeerTest, AnUnstoredTextIsSentAgainFromItsMarkOnceTheStoreWrites) {
    ASSERT_TRUE(quenda::test::StoreWriteRefusal::install());
    struct AllowAtEnd {
        ~AllowAtEnd() { quenda::test::StoreWriteRefusal::allow(); }
    } allowAtEnd;
    installAppStrings(QStringLiteral("en"));
    peer::PeerLoginScript accounts;
    accounts.accounts = {{"demo", std::to_string(test::kDemoUid)},
                         {"demo2", std::to_string(test::kFriendUid)}};
    wire.setLoginScript(accounts);
    auto demo2 = startChatProcess("demo2");
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js(QStringLiteral("!!document.getElementById('list')")) == "true"; }, kWait));
    auto userContext = CoreAccess::current().login->zuServerManager()->loginUserContext();
    ASSERT_NE(userContext, nullptr);
    auto porch = userContext->dbPorch();
    ASSERT_NE(porch, nullptr);
    quenda::test::StoreWriteRefusal::refuse(porch->databasePool()->DBPath());

    const std::string text = "typed while the disk was full";
    // The page's bubbles holding the text, each "failed" (with the mark that sends again) or
    // "sent"; and the reason lines.
    const QString bubbles =
        QStringLiteral(
            "Array.from(document.querySelectorAll('.item.content_right'))"
            " .filter(function (e) { return e.textContent.indexOf(%1) >= 0; })"
            " .map(function (e) { var m = e.querySelector('.msg-error-right');"
            "   return !m ? 'sent' : (m.getAttribute('onclick') ? 'failed' : 'mark'); }).join(',')")
            .arg(QString::fromStdString(nlohmann::json(text).dump()));
    const auto reasons = [&] {
        return pageText().count(QStringLiteral("the local history could not store it"));
    };
    const auto fromDemoWithText = [&] {
        int n = 0;
        for (const auto& stored : peer::storedPeerMessages(wire))
            n += stored.from == test::kDemoUid && stored.body.find(text) != std::string::npos;
        return n;
    };

    send(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "failed" && reasons() == 1; }, kWait))
        << js(bubbles).toStdString() << "\n"
        << pageText().toStdString();
    ASSERT_TRUE(
        quenda::test::waitForPageFrame(page_->view()->findChild<QWebEngineView*>()->page()));
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-peer-text-not-stored"));
    // The chat's first page loaded again (as after a reconnection): the store never kept the
    // text, and the page draws it again, failed, with its mark.
    js(QStringLiteral(
        "document.querySelector('.msg-error-right').closest('.item').drawnBefore = 1"));
    page_->loadMessagesFromServer(V2ChatMessageViewController::kLoadWayFirst);
    const QString drawnAgain =
        QStringLiteral(
            "String(Array.from(document.querySelectorAll('.item.content_right'))"
            " .filter(function (e) { return e.textContent.indexOf(%1) >= 0 &&"
            "   !e.drawnBefore; }).length)")
            .arg(QString::fromStdString(nlohmann::json(text).dump()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return js(drawnAgain) == "1" && js(bubbles) == "failed"; }, kWait))
        << js(bubbles).toStdString() << "\n"
        << pageText().toStdString();
    // Sent again: the failed bubble and the line that told why leave together, whatever the
    // new send does; while the store still refuses, the new bubble fails with a reason of its
    // own. The lines on the page now are marked to tell them from the new ones.
    const auto markShownLines = [&] {
        js(QStringLiteral("document.querySelectorAll('.item').forEach(function (e) {"
                          " e.shownBefore = 1; }), 1"));
    };
    const QString oldLines = QStringLiteral(
        "String(Array.from(document.querySelectorAll('.item')).filter(function (e) {"
        " return e.shownBefore && (e.querySelector('.msg-error-right') ||"
        "   e.textContent.indexOf('the local history could not store it') >= 0); }).length)");
    markShownLines();
    ASSERT_EQ(js(oldLines), QStringLiteral("2"));
    ASSERT_NO_FATAL_FAILURE(clickOn(QStringLiteral(".msg-error-right")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(oldLines) == "0"; }, kWait))
        << pageText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "failed" && reasons() == 1; }, kWait))
        << js(bubbles).toStdString() << "\n"
        << pageText().toStdString();
    EXPECT_EQ(fromDemoWithText(), 0) << "a text demo's history lacks reached the server";

    quenda::test::StoreWriteRefusal::allow();
    markShownLines();
    ASSERT_NO_FATAL_FAILURE(clickOn(QStringLiteral(".msg-error-right")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(bubbles) == "sent"; }, kWait))
        << js(bubbles).toStdString();
    EXPECT_EQ(js(oldLines), QStringLiteral("0"));
    ASSERT_TRUE(demo2->waitLine("received " + std::to_string(test::kDemoUid)).has_value());
    ASSERT_TRUE(chatProcessRoundTrip(*demo2));
    int received = 0;
    for (const auto& line : demo2->linesWith("received " + std::to_string(test::kDemoUid)))
        received += line.find(text) != std::string::npos;
    EXPECT_EQ(received, 1);
    EXPECT_EQ(fromDemoWithText(), 1);
    int kept = 0;
    auto rows = MessageDAO(*porch).getLocalMessageList(ZUBMChatType::Person, test::kFriendUid, 0,
                                                       100, true);
    ASSERT_TRUE(rows.ok());
    if (*rows) {
        for (const auto& row : **rows)
            kept += row.msgText.value_or("").find(text) != std::string::npos;
    }
    EXPECT_EQ(kept, 1) << "the text is not in demo's history once";
    EXPECT_EQ(js(bubbles), QStringLiteral("sent"));
    EXPECT_EQ(count(QStringLiteral(".msg-error-right")), 0);
    EXPECT_EQ(reasons(), 0) << pageText().toStdString();
    ASSERT_TRUE(
        quenda::test::waitForPageFrame(page_->view()->findChild<QWebEngineView*>()->page()));
    quenda::test::saveScreenshot(page_->view(),
                                 QStringLiteral("chat-page-peer-text-sent-again"));
    demo2->send("quit");
    demo2->waitLine("bye");
}

// The client's reply time-out set to 8 s instead of its 45 s, so that a request left unanswered
// on purpose ends sooner; the peer answers every other request within milliseconds.
class ChatPageGapFillTimeoutTest : public ChatPageHistoryPeerTest {
  protected:
    void SetUp() override {
        ZUIMSClientOptions options;
        options.requestTimeout = std::chrono::seconds(8);
        ZuServerManager::setClientOptions(options);
        ChatPageHistoryPeerTest::SetUp();
    }
    void TearDown() override {
        ChatPageHistoryPeerTest::TearDown();
        ZuServerManager::setClientOptions({});
    }
};

// A gap fill the server never answers fails at the reply time-out; the first page's wait ends
// with it, and live lines then show.
TEST_F(ChatPageGapFillTimeoutTest, AnUnansweredGapFillStillEndsTheWait) {
    installAppStrings(QStringLiteral("en"));
    peer::leaveGapFillsUnanswered(wire, 1);
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer::unansweredGapFills(wire) == 1; }, kWait))
        << "the chat asked the server for no gap fill";
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"after the gap\"/></msg>");
    // The reply time-out is 8 s here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("after the gap"); }, 75000))
        << pageText().toStdString();
}

}  // namespace
}  // namespace quenda::app
