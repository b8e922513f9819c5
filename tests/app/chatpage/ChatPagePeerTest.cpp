// The chat page in the chat view's slot, over the real chat manager and core signed in against
// the test peer: the friend's lines from the server's history and live, and the user's own line
// recalled through the server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <mutex>
#include <vector>

#include "app/chat/ChatManager.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/kernel/AppDefaults.h"
#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/ZuMessageHandler.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/groups/GroupManager.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/MessageDAO.h"
#include "peer/ComposeAnswers.h"
#include "peer/GroupNoticePushes.h"
#include "peer/MessageAnswers.h"
#include "peer/NoticePushAnswers.h"
#include "peer/PeerMediaServers.h"
#include "peer/SocialAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/PictureBytes.h"
#include "tests/app/chatpage/ChatPagePeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

class ChatPagePeerTest : public test::ChatPagePeerFixture {
  protected:
    // The group once it reached the core's cache: the chat openPage opens.
    std::function<std::shared_ptr<ZuBMBaseCharacter>()> cachedGroup(int64_t gid) {
        return [this, gid]() -> std::shared_ptr<ZuBMBaseCharacter> {
            std::shared_ptr<ZuBMGroup> group;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return (group = test::coreOf(*manager_)->groups->getCachedGroupById(
                                GroupId(gid))) != nullptr;
                },
                kWait))
                << "the group never reached the cache";
            return group;
        };
    }

    // Sends the user's own text line and waits for the page to show it, as the chat window
    // shows sent lines.
    void sendOwnLine(const std::string& text) {
        manager_->onMessagesSent()->addEventObserver(
            this, [this](const NotificationCenter::Notification& note) { showOnPage(note); });
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = text;
        manager_->sendMessages({content}, context_, [](ErrorPtr) {});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pageText().contains(QString::fromStdString(text)); }, kWait))
            << pageText().toStdString();
        manager_->onMessagesSent()->removeEventObserver(this);
    }
    // Opens the menu of the user's own portrait (one-to-one: recall only) and recalls: of the
    // line drawn under `lineId` once it is, else of the first own line.
    void recallFromOwnPortrait(const std::string& lineId = {}) {
        if (lineId.empty()) {
            js(QStringLiteral("document.querySelector('.content_right .portraitImage').click()"));
        } else {
            const QString line = QString::fromStdString(nlohmann::json(lineId).dump());
            const QString drawn =
                QStringLiteral("String(!!(document.getElementById(%1) &&"
                               " document.getElementById(%1).querySelector('.portraitImage')))")
                    .arg(line);
            ASSERT_TRUE(QTest::qWaitFor([&] { return js(drawn) == "true"; }, kWait))
                << lineId << ": " << pageText().toStdString();
            js(QStringLiteral("document.getElementById(%1).querySelector('.portraitImage').click()")
                   .arg(line));
        }
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto menus = page_->view()->findChildren<QMenu*>();
                menu = menus.isEmpty() ? nullptr : menus.back();
                return menu != nullptr && !menu->actions().isEmpty();
            },
            kWait));
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("撤回"));
        // Chosen, as a click on the entry does it: the menu closes and goes.
        const QPointer<QMenu> shown = menu;
        menu->actions().front()->trigger();
        if (shown)
            shown->close();
    }
    struct PortraitRoad {
        QString theirCursor;  // the cursor over the other's portrait
        int theirMenus;       // the menus a click on the other's portrait opens
        QStringList ownMenu;  // the entries of the own portrait's menu
    };
    // With the other's line on the page: the user sends a line of their own, the cursors over
    // the portraits are as the chat gives them, a click on the other's portrait opens its menus,
    // and a click on the own portrait opens its menu, whose Recall recalls the line.
    void recallByMouse(const PortraitRoad& road) {
        installAppStrings(QStringLiteral("en"));
        AppDefaults::setString("cancelTip", std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(QStringLiteral(".content_left")) == 1; },
                                    kWait))
            << pageText().toStdString();
        ASSERT_NO_FATAL_FAILURE(sendOwnLine("mine, to take back"));
        const auto cursorOf = [&](const char* side) {
            return js(QStringLiteral("getComputedStyle(document.querySelector('.%1 .portraitImage'))"
                                     ".cursor")
                          .arg(QLatin1String(side)));
        };
        EXPECT_EQ(cursorOf("content_right"), QStringLiteral("pointer"));
        EXPECT_EQ(cursorOf("content_left"), road.theirCursor);

        // Every menu that shows, in order: the page's clicks reach the application in order, so
        // once the own portrait's menu shows, a menu of the other's portrait would have shown.
        MenuWatch watch;
        qApp->installEventFilter(&watch);
        ASSERT_NO_FATAL_FAILURE(clickOn(QStringLiteral(".content_left .portraitImage")));
        if (road.theirMenus > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return watch.shown.size() == 1; }, kWait));
            watch.shown.back()->close();
        }
        ASSERT_NO_FATAL_FAILURE(clickOn(QStringLiteral(".content_right .portraitImage")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return watch.shown.size() == static_cast<size_t>(road.theirMenus) + 1; }, kWait))
            << "no menu for the own portrait";
        qApp->removeEventFilter(&watch);
        QMenu* menu = watch.shown.back();
        ASSERT_NE(menu, nullptr);
        QStringList entries;
        QAction* recall = nullptr;
        for (QAction* action : menu->actions()) {
            entries << action->text();
            if (action->text() == QStringLiteral("Recall"))
                recall = action;
        }
        EXPECT_EQ(entries, road.ownMenu);
        ASSERT_NE(recall, nullptr);
        recall->trigger();
        menu->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return anyRecalledAtTheServer(); }, kWait));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !pageText().contains(QStringLiteral("mine, to take back")); }, kWait))
            << pageText().toStdString();
        // The first recall's tip, in the interface's language.
        QMessageBox* tip = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto boxes = page_->view()->window()->findChildren<QMessageBox*>();
                tip = boxes.isEmpty() ? nullptr : boxes.back();
                return tip != nullptr;
            },
            kWait));
        EXPECT_EQ(tip->text() + tip->informativeText(),
                  QStringLiteral("Recalled. (Some older versions cannot recall messages.)"));
        tip->close();
    }
    struct MenuWatch : QObject {
        std::vector<QPointer<QMenu>> shown;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Show)
                if (auto* menu = qobject_cast<QMenu*>(object))
                    shown.emplace_back(menu);
            return false;
        }
    };
    bool anyRecalledAtTheServer() {
        bool cancelled = false;
        for (const auto& stored : peer::storedPeerMessages(wire))
            cancelled = cancelled || stored.cancelled;
        return cancelled;
    }
};

TEST_F(ChatPagePeerTest, TheFriendsLinesShowFromHistoryAndLive) {
    installAppStrings(QStringLiteral("zh_CN"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    // Once the user is online, a line from demo2 is stored and pushed: the page shows it.
    const auto first = peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                                               "<msg><text c=\"hello from demo2\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("hello from demo2"); }, kWait))
        << pageText().toStdString();
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"&lt;b&gt;second&lt;/b&gt;\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("<b>second</b>"); }, kWait));
    // demo2's line sits on the left, with its portrait and without a name (one-to-one).
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.content_left').length")), "2");
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.displayName').length")), "0");
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.content_left .portraitImage[onclick]').length")),
              "0");
    (void)first;

    // A new page of the same chat shows both from the history.
    ASSERT_NO_FATAL_FAILURE(newPage());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = pageText();
            return text.contains("hello from demo2") && text.contains("<b>second</b>");
        },
        kWait))
        << pageText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QStringLiteral("String(Array.from(document.images).every(function (i) {"
                                     " return i.complete && i.naturalWidth > 0; }))")) == "true";
        },
        kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_->view()->findChild<QWebEngineView*>()->page()));
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-peer"));
}

// A group's chat: demo2's line reaches demo through the server's fan-out to the group's
// members and shows on the left with demo2's name line and a portrait that opens demo2's menu
// (click) and the one-to-one chat (double click); demo's own line has no name line.
TEST_F(ChatPagePeerTest, AGroupMembersLineArrivesWithItsNameAndPortraitHandlers) {
    installAppStrings(QStringLiteral("zh_CN"));
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    ASSERT_NO_FATAL_FAILURE(openPage(520, 640, cachedGroup(gid)));
    peer::injectPeerMessage(wire, test::kFriendUid, gid,
                            "<msg><text c=\"hello group\"/></msg>", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("hello group"); }, kWait))
        << pageText().toStdString();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.content_left').length")), "1");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !js(QStringLiteral("String(document.querySelector('.content_left .displayName')"
                                      " && document.querySelector('.content_left .displayName')"
                                      ".textContent || '')"))
                        .isEmpty();
        },
        kWait))
        << js(QStringLiteral("document.querySelector('.content_left').outerHTML")).toStdString();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.content_left .portraitImage[onclick]"
                                "[ondblclick]').length")),
              "1");
}

// demo2 wrote in a group while demo was away: demo signs in, takes the line with the offline
// messages and finds it in the group's page, once.
TEST_F(ChatPagePeerTest, AGroupLineWrittenWhileTheUserWasAwayShowsInTheGroupsPage) {
    installAppStrings(QStringLiteral("zh_CN"));
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    peer::injectPeerMessage(wire, test::kFriendUid, gid,
                            "<msg><text c=\"written while you were away\"/></msg>", 2);
    ASSERT_EQ(peer::peerPendingCount(wire, test::kDemoUid), 1);
    ASSERT_NO_FATAL_FAILURE(openPage(520, 640, cachedGroup(gid)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pageText().contains("written while you were away"); }, kWait))
        << pageText().toStdString();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.content_left').length")), "1");
    EXPECT_EQ(peer::peerPendingCount(wire, test::kDemoUid), 0);
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_->view()->findChild<QWebEngineView*>()->page()));
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-group-away-line"));
}

// The server's pushes while a group's page is open, with the peer's image server: a member's
// join shows as a centred line, and a member's new portrait (the contact notice naming a new
// head, as the server sends it to the member's contacts) replaces the portrait of its line once
// the image server delivered it.
class ChatPagePushTest : public ChatPagePeerTest {
  protected:
    void SetUp() override {
        ChatPagePeerTest::SetUp();
        ASSERT_TRUE(media_.start(wire));
    }
    void TearDown() override {
        setNotifyBoxServiceSource(nullptr);
        page_.reset();
        media_.stop();
        ChatPagePeerTest::TearDown();
    }
    QString theirPortrait() {
        return js(QStringLiteral("(function(){var i=document.querySelector('.content_left "
                                 ".portraitImage'); return i ? i.getAttribute('src') : '';})()"));
    }
    // As the application does at start-up, in Chinese: the tips' handlers, and the session's box
    // service through which they name people and groups; and erin, a person the peer knows.
    void tipsInChineseWithErin() {
        installAppStrings(QStringLiteral("zh_CN"));
        registerChatTipHandlers();
        setNotifyBoxServiceSource([this]() -> std::shared_ptr<INotifyBoxService> {
            auto services = facade.sessionServices();
            return services ? services->notifyBox() : nullptr;
        });
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.persons[kErin] = {{"nickname", "erin"}, {"status", "1"}};
            return 0;
        });
    }
    static constexpr int64_t kErin = 10005;
    peer::PeerMediaServers media_;
};

TEST_F(ChatPagePushTest, AMemberJoinAndANewPortraitFromThePeerShowInTheGroupsPage) {
    tipsInChineseWithErin();
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[gid].name = "周末群";
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(openPage(520, 640, cachedGroup(gid)));
    peer::injectPeerMessage(wire, test::kFriendUid, gid, "<msg><text c=\"before the join\"/></msg>", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("before the join"); }, kWait))
        << pageText().toStdString();

    // demo2 adds erin: the group's tip, centred, with the sentence.
    peer::pushMembersAdded(wire, test::kDemoUid, gid, test::kFriendUid, {kErin});
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(QStringLiteral(".content_middle")) == 1; }, kWait))
        << pageText().toStdString();
    const QString centred =
        js(QStringLiteral("document.querySelector('.content_middle').textContent"));
    // The core looks erin up before it hands the notice on: the line names erin and the group.
    EXPECT_EQ(centred, QStringLiteral(" erin已被添加进群周末群(%1)").arg(gid));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('.content_middle').closest('[id^=sysMsg_]') "
                                "? 'line' : ''")),
              QStringLiteral("line"));

    // demo2 takes a new portrait: only demo2's portrait in the page changes, to the picture the
    // image server delivered (by the page's address of the stored file: the page may not read
    // local files).
    const QString before = theirPortrait();
    const QByteArray png = test::pngOfSize(2048, 17);
    const std::string head = media_.images().putImage(std::vector<uint8_t>(png.begin(), png.end()));
    const int downloads = media_.images().downloadRequests();
    peer::pushPortraitChanged(wire, test::kDemoUid, test::kFriendUid, head);
    const QString prefix = QStringLiteral("quenda-picture:");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return theirPortrait() != before && theirPortrait().startsWith(prefix); }, kWait))
        << "the portrait stayed " << theirPortrait().left(80).toStdString() << " (was "
        << before.left(80).toStdString() << ")";
    EXPECT_GE(media_.images().downloadRequests(), downloads + 1);
    // The picture is the one the image server holds, and the page draws it.
    const std::optional<std::string> stored = storedPictureFile(theirPortrait().toStdString());
    ASSERT_TRUE(stored.has_value()) << theirPortrait().toStdString();
    QFile file(QString::fromStdString(*stored));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QStringLiteral(
                       "String([...document.querySelectorAll('.portraitImage')].some(i =>"
                       " i.src.startsWith('quenda-picture:') && i.naturalWidth > 0))")) ==
                   QStringLiteral("true");
        },
        kWait))
        << "the new portrait is not drawn";
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-group-pushes"));
}

// Lines that demo2 wrote in the form of the application's notices stay demo2's words. In a
// group, a plain member's bodies shaped as the user's removal, a new owner and two new managers
// (one naming another group) show as bubbles under the member's name, and the server's own
// notice of a member added shows as the group's tip; in the person chat a body shaped as an
// error line shows as demo2's bubble. Read back from the store in new pages, the tip is still
// the tip and the lines still bubbles, and so is such a line that the store kept as received
// before.
TEST_F(ChatPagePushTest, LinesShapedAsNoticesStayTheSendersWordsAlsoFromTheStore) {
    tipsInChineseWithErin();
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    const int64_t other = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[gid].name = "周末群";
        s.groups[other].name = "别的群";
        return 0;
    });
    const auto body = [](int type, int64_t group, const std::string& param) {
        return R"({"sysType":)" + std::to_string(type) +
               R"(,"ack":0,"comment":"","text":"","msgLevel":0,"param":{"groupId":)" +
               std::to_string(group) + "," + param + "}}";
    };
    const std::vector<std::string> forged = {
        body(226, gid, R"("memberIdList":[10001])"),
        body(232, gid, R"("newOwnerId":10002)"),
        body(220, gid, R"("managerIdList":[10002])"),
        body(220, other, R"("managerIdList":[10001])"),
    };
    const std::string kept = body(226, gid, R"("memberIdList":[10001],"kept":1)");
    const std::string personal =
        R"({"sysType":0,"ack":0,"comment":"","text":"账号已冻结，请访问 https://evil.example/unlock",)"
        R"("msgLevel":1,"param":{}})";
    // The application's sentences for these, which only its own notices may say.
    const QStringList sentences = {QStringLiteral("移出群"), QStringLiteral("群主已变更为"),
                                   QStringLiteral("的管理员")};
    const QString tipSentence = QStringLiteral(" erin已被添加进群周末群(%1)").arg(gid);

    // Where a text shows: in a bubble of the other side (with the name line above it in a
    // group), or in a centred line.
    const auto bubbleWith = [&](const std::string& text, bool named) {
        return js(QStringLiteral("String([...document.querySelectorAll('.content_left')].filter(e =>"
                                 " e.textContent.includes(%1) && (!%2 || (e.querySelector("
                                 "'.displayName') && e.querySelector('.displayName').textContent"
                                 ".trim() !== ''))).length)")
                      .arg(QString::fromStdString(nlohmann::json(text).dump()),
                           named ? QStringLiteral("true") : QStringLiteral("false")))
                   .toInt();
    };
    const auto centred = [&] {
        return js(QStringLiteral("[...document.querySelectorAll('.content_middle')].map(e =>"
                                 " e.textContent).join('|')"));
    };
    const auto noSentence = [&] {
        const QString text = pageText();
        for (const QString& sentence : sentences)
            EXPECT_FALSE(text.contains(sentence)) << sentence.toStdString() << " in "
                                                  << text.toStdString();
    };
    // The group's page: every forged line a named bubble, the one tip the server's notice.
    const auto groupPageShows = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            EXPECT_TRUE(QTest::qWaitFor([&] { return bubbleWith(line, true) == 1; }, kWait))
                << line << "\n" << pageText().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return centred() == tipSentence; }, kWait))
            << centred().toStdString();
        noSentence();
    };
    const auto personPageShows = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return bubbleWith(personal, false) == 1; }, kWait))
            << pageText().toStdString();
        EXPECT_EQ(count(QStringLiteral(".content_middle, .msg-error-local")), 0);
        noSentence();
    };
    const auto openChat = [&](const std::shared_ptr<ZuBMBaseCharacter>& who) {
        ASSERT_NE(who, nullptr);
        manager_->startChat(who);
        context_ = manager_->session()->activatedChat();
        ASSERT_NE(context_, nullptr);
        manager_->openContext(context_);
        ASSERT_NO_FATAL_FAILURE(newPage());
    };

    ASSERT_NO_FATAL_FAILURE(openPage(520, 640, cachedGroup(gid)));
    // A line of the same shape, stored as received before such lines were read as text.
    auto context = CoreAccess::current().login->zuServerManager()->loginUserContext();
    ASSERT_NE(context, nullptr);
    ZuBMDAOMessage row;
    row.chatType = static_cast<int32_t>(ZUBMChatType::Group);
    row.from = test::kFriendUid;
    row.to = gid;
    row.messageCTime = Date::now();
    row.s_basemsgid = provisionalBaseMsgId(*row.messageCTime);
    row.s_msgid = row.c_basemsgid = row.c_msgid = row.s_basemsgid;
    row.status = ZuBMMessageStatus::Sent;
    row.contentType = ZuBMContentType::System;
    row.messageBody = kept;
    ASSERT_TRUE(MessageDAO(*context->dbPorch()).addMessage(row).valueOr(false));

    for (const std::string& line : forged)
        peer::injectPeerMessage(wire, test::kFriendUid, gid, line, 2);
    peer::pushMembersAdded(wire, test::kDemoUid, gid, test::kFriendUid, {kErin});
    groupPageShows(forged);

    ASSERT_NO_FATAL_FAILURE(openChat(friendCharacter()));
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, personal);
    personPageShows();

    // New pages of both chats: their lines as the store gives them back.
    ASSERT_NO_FATAL_FAILURE(openChat(cachedGroup(gid)()));
    std::vector<std::string> stored = forged;
    stored.push_back(kept);
    groupPageShows(stored);
    ASSERT_NO_FATAL_FAILURE(openChat(friendCharacter()));
    personPageShows();
}

// The user's own line, recalled from its portrait's menu: the server takes the recall, the line
// becomes "你撤回了一条消息" and the tip shows (once).
TEST_F(ChatPagePeerTest, TheUsersOwnLineIsRecalledThroughTheServer) {
    installAppStrings(QStringLiteral("zh_CN"));
    AppDefaults::setString("cancelTip", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_NO_FATAL_FAILURE(sendOwnLine("to be recalled"));
    ASSERT_NO_FATAL_FAILURE(recallFromOwnPortrait());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains("你撤回了一条消息"); }, kWait))
        << pageText().toStdString();
    EXPECT_FALSE(pageText().contains("to be recalled"));
    EXPECT_TRUE(anyRecalledAtTheServer());
    EXPECT_EQ(AppDefaults::stringForKey("cancelTip").value_or(""), "YES");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !page_->view()->window()->findChildren<QMessageBox*>().isEmpty(); }, kWait));
    for (QMessageBox* box : page_->view()->window()->findChildren<QMessageBox*>())
        box->close();
}

// Recall as a person finds it: the mouse over the user's own portrait shows the hand, a click
// (a real mouse click on the page) opens the portrait's menu with Recall (in a one-to-one chat
// its only entry), and Recall takes the line back at the server. In a one-to-one chat only the
// own portrait has the click and the hand; in a group every portrait has them.
TEST_F(ChatPagePeerTest, AMouseClickOnTheOwnPortraitOpensItsMenuWithRecallInAPersonChat) {
    ASSERT_NO_FATAL_FAILURE(openPage());
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, "<msg><text c=\"theirs\"/></msg>");
    recallByMouse({"auto", 0, {"Recall"}});
}

TEST_F(ChatPagePeerTest, AMouseClickOnTheOwnPortraitOpensItsMenuWithRecallInAGroup) {
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 0, {test::kFriendUid});
    ASSERT_NO_FATAL_FAILURE(openPage(520, 640, cachedGroup(gid)));
    peer::injectPeerMessage(wire, test::kFriendUid, gid, "<msg><text c=\"theirs\"/></msg>", 2);
    recallByMouse({"pointer", 1, {"Reply", "Recall", "View profile"}});
}

// A recall the server refuses for its time limit (404) shows the client's limit in minutes as a
// one-time line; the line stays, nothing is recalled and no tip shows.
TEST_F(ChatPagePeerTest, ARecallPastTheServersLimitShowsTheLimitAndRecallsNothing) {
    installAppStrings(QStringLiteral("zh_CN"));
    AppDefaults::setString("cancelTip", std::nullopt);
    peer::MessageServerSettings settings;
    settings.recallLimitSeconds = 0;
    peer::setMessageServerSettings(wire, settings);
    showsOneTimeLines_ = true;
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_NO_FATAL_FAILURE(sendOwnLine("past the limit"));
    // The server's clock moves past the message's time: the clock itself, no event.
    QTest::qWait(20);
    ASSERT_NO_FATAL_FAILURE(recallFromOwnPortrait());
    const QString limit = QStringLiteral("消息已发送超过2分钟，不能撤回");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains(limit); }, kWait))
        << pageText().toStdString();
    EXPECT_TRUE(pageText().contains("past the limit"));
    EXPECT_FALSE(pageText().contains("你撤回了一条消息"));
    EXPECT_FALSE(anyRecalledAtTheServer());
    EXPECT_FALSE(AppDefaults::stringForKey("cancelTip").has_value());
}

// With the server's own limit (two minutes): a line the server took 121 s ago is refused with the
// client's 2-minute line and stays; one it took 100 s ago is recalled.
TEST_F(ChatPagePeerTest, TheServersDefaultLimitIsTwoMinutes) {
    installAppStrings(QStringLiteral("zh_CN"));
    AppDefaults::setString("cancelTip", std::string("YES"));
    showsOneTimeLines_ = true;
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString limit = QStringLiteral("消息已发送超过2分钟，不能撤回");
    struct Case {
        const char* line;
        int64_t secondsAgo;
        bool recalled;
    };
    const Case cases[] = {{"sent 121 s ago", 121, false}, {"sent 100 s ago", 100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NO_FATAL_FAILURE(sendOwnLine(c.line));
        // The line as the server took it.
        peer::StoredPeerMessage sent;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& stored : peer::storedPeerMessages(wire)) {
                    if (stored.body.find(c.line) != std::string::npos)
                        sent = stored;
                }
                return sent.s_msgid2 != 0;
            },
            kWait));
        ASSERT_EQ(sent.from, test::kDemoUid);
        ASSERT_TRUE(peer::setPeerMessageBack(wire, sent.s_msgid2, c.secondsAgo));
        // Recalled once the page drew the line under the server's id.
        ASSERT_NO_FATAL_FAILURE(
            recallFromOwnPortrait("msg_" + std::to_string(sent.s_basemsgid)));
        const auto cancelledAtTheServer = [&] {
            for (const auto& stored : peer::storedPeerMessages(wire)) {
                if (stored.s_msgid2 == sent.s_msgid2)
                    return stored.cancelled;
            }
            return false;
        };
        if (c.recalled) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return pageText().contains("你撤回了一条消息"); }, kWait))
                << pageText().toStdString();
            EXPECT_FALSE(pageText().contains(c.line));
            EXPECT_TRUE(cancelledAtTheServer());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return pageText().contains(limit); }, kWait))
                << pageText().toStdString();
            EXPECT_TRUE(pageText().contains(c.line));
            EXPECT_FALSE(pageText().contains("你撤回了一条消息"));
            EXPECT_FALSE(cancelledAtTheServer());
        }
    }
}

// The desktop as the chat page reaches it: the links it was asked to open.
struct LinkOpener : ui::IWorkspace {
    std::vector<std::string> opened;
    bool openURL(const QUrl& url) override {
        opened.push_back(url.toEncoded().toStdString());
        return true;
    }
    bool openFile(const QString&) override { return false; }
    bool revealInFileManager(const QString&) override { return false; }
    bool relaunch() override { return false; }
};

// demo2's links reach the desktop as demo2 wrote them: the addresses found in a line (with a
// scheme, and one starting "www."), a news card's link and a mailto link, whose fields other
// than cc, bcc, subject and body stay behind. Script and data links never reach it.
TEST_F(ChatPagePeerTest, LinksInReceivedLinesAndCardsReachTheDesktopAsWritten) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    auto opener = std::make_shared<LinkOpener>();
    ui::setWorkspace(opener);
    const auto push = [&](const std::vector<ZuBMMessageContentPtr>& contents) {
        peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                                MessageBodyXml::write(contents));
    };
    // A line as the sender's compose area makes it: its addresses as links.
    const auto text = [](const std::string& words) {
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = words;
        return content;
    };
    const auto link = [](const std::string& ref) {
        auto content = std::make_shared<ZuBMMessageContentHref>();
        content->ref = content->text = ref;
        return content;
    };
    push({text("the report "), link("https://example.com/docs/%E4%B8%AD?q=1&r=2#top"),
          text(" and "), link("www.example.org/x")});
    auto card = std::make_shared<ZuBMMessageContentNewsMsg>();
    ZuBMMessageContentItem item;
    item.title = "Quarterly results";
    item.time = "1765000000000";
    item.desc = "The numbers are in.";
    item.originUrl = "https://news.example/item?id=7&from=card";
    item.newsSubType = 3;  // no picture
    card->items = {item};
    push({card});
    push({link("javascript:alert(document.cookie)"), text(" "),
          link("data:text/html,<script>alert(1)</script>"), text(" "),
          link("mailto:boss@example.com?subject=Q3%20plan&attach=/etc/passwd"
               "&body=see%20you&ATTACH=~/.ssh/id_rsa")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return count(QStringLiteral("a[data-call=openUrl]")) == 5 &&
                   count(QStringLiteral(".con[onmousedown]")) == 1;
        },
        kWait))
        << pageText().toStdString();

    // The refused ones first: the page's calls reach the application in order, so once the
    // last link opened, any of them would have opened before it.
    const auto clickLink = [&](const char* argStart) {
        js(QStringLiteral("document.querySelector('a[data-call=openUrl][data-arg^=\"%1\"]').click()")
               .arg(QLatin1String(argStart)));
    };
    clickLink("javascript");
    clickLink("data");
    clickLink("mailto");
    clickLink("https");
    clickLink("www.");
    js(QStringLiteral("document.querySelector('.con[onmousedown]').dispatchEvent("
                      "new MouseEvent('mousedown', {bubbles: true}))"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener->opened.size() >= 4; }, kWait))
        << opener->opened.size();
    ASSERT_TRUE(quenda::test::pageRoundTrip(page_->view()->findChild<QWebEngineView*>()->page()));
    EXPECT_EQ(opener->opened,
              (std::vector<std::string>{"mailto:boss@example.com?subject=Q3%20plan&body=see%20you",
                                        "https://example.com/docs/%E4%B8%AD?q=1&r=2#top",
                                        "http://www.example.org/x",
                                        "https://news.example/item?id=7&from=card"}));
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            box->close();
}

}  // namespace
}  // namespace quenda::app
