// The UI manager's group, friend and service-account operations and its code sheet, over the
// real main chat window, signed in as demo against the test peer: leaving a group behind the
// server's code challenge, deleting a friend, a service account's messages, one code sheet at
// a time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/FilePreviewPanel.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ListItems.h"
#include "app/kernel/AppDefaults.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionServices.h"
#include "app/profiles/ProfileWindows.h"
#include "app/profiles/ZuDeleteFriendTips.h"
#include "app/search/SearchTableAdapter.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchWindows.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "app/shell/WindowActionsInstall.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerTlsPage.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/WindowActionAnswers.h"
#include "platform/foundation/HttpCookieStorage.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebmClip.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// The add window's service-account page and the cloud preview are web pages.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

QString text(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// The message box on show whose informative text is `informative`, or null.
QMessageBox* visibleAlert(const QString& informative) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->informativeText() == informative)
            return box;
    }
    return nullptr;
}

// The first widget under `root` that is a `T`, or null.
template <class T>
T* findChildOf(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<T*>(w))
            return found;
    return nullptr;
}

class WindowActionsTest : public test::ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installProfileWindows();
        installSearchWindows();
        installHistoryWindows(sessionHistory, Facade::sharedInstance().navigator());
        installWindowActions(hooks);
        SignInSheets::setVerifyCodeImageService(QString::fromStdString(http.url("")));
    }
    // The web passport and public-account services of the peer over HTTPS (under the
    // certificate the configuration already trusts).
    std::string adjustConfig(std::string config) override {
        nlohmann::json parsed = nlohmann::json::parse(config);
        if (https.useTls(services.certificate()) && https.start()) {
            parsed["app"]["passport_service"] = https.url("");
            parsed["app"]["public_service"] = https.url("/");
        }
        return parsed.dump();
    }
    peer::PeerHttpServer https;

    // Answers the next confirmation alert with the button of that text, from inside the alert's
    // own event loop.
    void answerNextAlertWith(const QString& button) {
        answered = false;
        watch = std::make_unique<QTimer>();
        watch->setInterval(50);
        QObject::connect(watch.get(), &QTimer::timeout, [this, button] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible() || answered)
                    continue;
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == button) {
                        answered = true;
                        b->click();
                        return;
                    }
                }
            }
        });
        watch->start();
    }

    std::shared_ptr<UIManager> signedInUI() {
        if (signedIn() == nullptr)
            return nullptr;
        auto ui = facade.uiManager();
        if (!ui || !QTest::qWaitFor([&] { return ui->mainChatWindow() != nullptr; }, kWait))
            return nullptr;
        return ui;
    }

    // Seeds (before the sign-in) a group of another owner with demo among its members.
    int64_t seedForeignGroupWithDemo() {
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = 2;
        plan.teams = 1;
        plan.groups = 2;
        plan.topics = 0;
        const peer::SeedResult seeded = peer::seedDirectory(wire, plan);
        if (seeded.groups.size() < 2)
            return 0;
        const int64_t gid = seeded.groups[1];
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            auto& group = s.groups[gid];
            if (group.owner == kDemoUid)
                group.owner = plan.firstFriendImid;
            if (std::find(group.members.begin(), group.members.end(), kDemoUid) == group.members.end())
                group.members.push_back(kDemoUid);
            return 0;
        });
        return gid;
    }
    // What the leave tests start from: a group of another owner with demo among its members
    // (seeded before the sign-in; the peer asks a code for every leave when `codeAsked`), demo
    // signed in, and the group as the client cached it.
    struct GroupToLeave {
        int64_t gid = 0;
        std::shared_ptr<UIManager> ui;
        std::shared_ptr<ZuBMGroup> group;
    };
    void signInWithAGroupToLeave(bool codeAsked, GroupToLeave& out) {
        out.gid = seedForeignGroupWithDemo();
        ASSERT_NE(out.gid, 0);
        wire.withFamily<peer::WindowActionState>([&](peer::WindowActionState& s) {
            s.quitNeedsCode = codeAsked;
            return 0;
        });
        out.ui = signedInUI();
        ASSERT_NE(out.ui, nullptr);
        out.group = cachedGroup(out.gid);
        ASSERT_NE(out.group, nullptr) << "the group never reached the cache";
    }
    // The seeded group once the client cached it after the sign-in.
    std::shared_ptr<ZuBMGroup> cachedGroup(int64_t gid) {
        auto groups = CoreAccess::current().groups;
        std::shared_ptr<ZuBMGroup> group;
        const bool cached = QTest::qWaitFor(
            [&] { return groups && (group = groups->getCachedGroupById(GroupId(gid))) != nullptr; },
            kWait);
        return cached ? group : nullptr;
    }

    // The code sheet once one shows that is not `previous`.
    V2ChatVerifyCodeWindowController* nextCodeSheet(UIManager& ui, QWidget* previous = nullptr) {
        V2ChatVerifyCodeWindowController* sheet = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                sheet = static_cast<V2ChatVerifyCodeWindowController*>(
                    ui.operations().verifyCodeController());
                return sheet != nullptr && sheet != previous && sheet->isVisible();
            },
            kWait);
        return shown ? sheet : nullptr;
    }

    // Types the code as a user does and confirms it.
    void enterCode(V2ChatVerifyCodeWindowController& sheet, const QString& code) {
        sheet.verifyCodeField->clear();
        QTest::keyClicks(sheet.verifyCodeField, code);
        sheet.btnOk->click();
    }

    bool quitRecorded(int64_t gid) {
        const auto quits = peer::windowActionState(wire).quits;
        return std::find(quits.begin(), quits.end(), std::pair<int64_t, int64_t>{gid, kDemoUid}) !=
               quits.end();
    }

    // The main window once the shell made it after the sign-in.
    std::shared_ptr<V2ChatWindowController> mainWindow() {
        std::shared_ptr<V2ChatWindowController> found;
        const bool shown = QTest::qWaitFor(
            [&] {
                auto ui = facade.uiManager();
                found = ui ? mainChatWindowController(ui->windows().find(WindowKinds::kMainChat))
                           : nullptr;
                return found && found->window() && found->window()->isVisible();
            },
            kWait);
        return shown ? found : nullptr;
    }

    // Makes the account names "demo" and "demo2" known to the friend look-up.
    void nameAccounts() {
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.accounts["demo"] = kDemoUid;
            s.accounts["demo2"] = kFriendUid;
            return 0;
        });
    }

    bool answered = false;
    std::unique_ptr<QTimer> watch;
};

// Keeps every address the application hands to the desktop.
class UrlWorkspace : public quenda::test::RecordingWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        urls.push_back(url);
        return RecordingWorkspace::openURL(url);
    }
    std::vector<QUrl> urls;
};

// Leaving a group where the server asks for a code: Cancel asks nothing of the server; OK
// fetches the challenge and shows the code sheet; a wrong code (410) brings the sheet back
// marked invalid with a fresh challenge; the right code makes the peer record the leave.
TEST_F(WindowActionsTest, LeavingAGroupAsksForTheCodeAgainAfterAWrongOne) {
    GroupToLeave leaving;
    ASSERT_NO_FATAL_FAILURE(signInWithAGroupToLeave(true, leaving));
    auto& [gid, ui, group] = leaving;

    answerNextAlertWith(text("global_Cancel"));
    ui->operations().showQuitGroupAlert(group);
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(peer::windowActionState(wire).quitChallenges, 0) << "Cancel asked for a challenge";

    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    V2ChatVerifyCodeWindowController* first = nextCodeSheet(*ui);
    ASSERT_NE(first, nullptr) << "no code sheet";
    EXPECT_EQ(first->strTitle, text("uiManager_ExitGroup"));
    EXPECT_FALSE(first->bInvalide);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->picturesShown() > 0; }, kWait));
    EXPECT_EQ(http.verifyImageKeys().back(), "quit-key-1");
    quenda::test::saveScreenshot(first, QStringLiteral("quit-group-code"));

    enterCode(*first, QStringLiteral("zzzz"));
    V2ChatVerifyCodeWindowController* again = nextCodeSheet(*ui, first);
    ASSERT_NE(again, nullptr) << "a wrong code did not ask again";
    EXPECT_TRUE(again->bInvalide);
    EXPECT_EQ(peer::windowActionState(wire).quitChallenges, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->picturesShown() > 0; }, kWait));
    EXPECT_EQ(http.verifyImageKeys().back(), "quit-key-2") << "the old challenge was shown again";
    quenda::test::saveScreenshot(again, QStringLiteral("quit-group-code-invalid"));
    EXPECT_FALSE(quitRecorded(gid));

    enterCode(*again, QStringLiteral("7xk2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return quitRecorded(gid); }, kWait))
        << "the peer never saw the leave";
    EXPECT_EQ(peer::windowActionState(wire).quitCodesSent,
              (std::vector<std::string>{"zzzz", "7xk2"}));
}

// Leaving a group as the peer answers by default: its challenge comes with the code, so "Leave
// group" and OK leave at once, without a code sheet; the peer takes the leave and tells every
// member who stays (offline here: the notice waits for them) that demo left.
TEST_F(WindowActionsTest, LeavingAGroupGoesThroughAndTellsTheMembersWhoStay) {
    GroupToLeave leaving;
    ASSERT_NO_FATAL_FAILURE(signInWithAGroupToLeave(false, leaving));
    auto& [gid, ui, group] = leaving;
    const auto staying = wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        std::vector<int64_t> others;
        for (const int64_t member : s.groups[gid].members)
            if (member != kDemoUid)
                others.push_back(member);
        return others;
    });
    ASSERT_FALSE(staying.empty());

    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitRecorded(gid); }, kWait))
        << "the leave never reached the peer";
    EXPECT_EQ(ui->operations().verifyCodeController(), nullptr) << "a code sheet was shown";
    EXPECT_EQ(peer::windowActionState(wire).quitCodesSent, std::vector<std::string>{"7xk2"});
    // The notice's headers, one "key:value" line each.
    const std::string who = "\r\nimid:" + std::to_string(kDemoUid) + "\r\n";
    const std::string where = "\r\ngid:" + std::to_string(gid) + "\r\n";
    for (const int64_t member : staying) {
        SCOPED_TRACE(member);
        const auto told = [&] {
            for (const auto& waiting : peer::waitingNotices(wire, member))
                if (waiting.find("\r\nmethod:quit_notify\r\n") != std::string::npos &&
                    waiting.find(who) != std::string::npos && waiting.find(where) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(told()) << "the member was not told that demo left";
    }
}

// The main window with its left panel (the chat list and the Groups tab) and the chat's compose
// area.
class LeaveWithLeftPanelTest : public WindowActionsTest {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        WindowActionsTest::installHooks(hooks);
        installComposeEditor();
        installLeftPanel();
    }
};

// Leaving as a user does while the group's chat is open in the main window: the peer's notice to
// the leaver takes the group out of the Groups tab, and the group's chat's compose area says why
// the user cannot write, without a reconnect.
TEST_F(LeaveWithLeftPanelTest, AfterALeaveTheGroupsTabDropsTheGroupAndItsChatSaysWhy) {
    GroupToLeave leaving;
    ASSERT_NO_FATAL_FAILURE(signInWithAGroupToLeave(false, leaving));
    auto& [gid, ui, group] = leaving;
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = findChildOf<LeftPanelViewController>(window->window());
    ASSERT_NE(panel, nullptr);
    panel->switchToGroupList();
    const auto listed = [&] {
        panel->groupList()->refreshTopicGroupList();
        (void)quenda::test::waitForQueuedWork();
        for (const auto& section : *panel->groupList()->tableAdapter().sectionList())
            for (const auto& member : section->members())
                if (auto c = itemCharacter(member); c && c->uid() == gid)
                    return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(listed, kWait)) << "the Groups tab never listed the group";
    facade.chatManager()->startChat(group);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == gid; }, kWait));
    auto* note = window->window()->findChild<QLabel*>(QStringLiteral("composeReadOnlyNote"));
    auto* editor = window->window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    ASSERT_NE(note, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(note->isVisibleTo(window->window()));
    EXPECT_FALSE(editor->isReadOnly());

    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitRecorded(gid); }, kWait))
        << "the leave never reached the peer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listed(); }, kWait))
        << "the Groups tab still lists the group left";
    // The group's chat, shown (again: the window may have let the chat of a group left go).
    facade.chatManager()->startChat(group);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == gid; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return note->isVisibleTo(window->window()) && editor->isReadOnly(); }, kWait))
        << "the compose area still takes text";
    EXPECT_EQ(note->text(), text("v2ChatEditorViewController_NotGroupMemberTip"));
    EXPECT_FALSE(note->text().startsWith("v2ChatEditorViewController_"));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("group-left-chat"));
}

// A code asked for whose picture cannot be loaded (the picture host refuses): the sheet says so
// in a line of its own, and Cancel ends it without a leave.
TEST_F(WindowActionsTest, ACodeSheetWhosePictureCannotLoadSaysSo) {
    GroupToLeave leaving;
    ASSERT_NO_FATAL_FAILURE(signInWithAGroupToLeave(true, leaving));
    auto& [gid, ui, group] = leaving;
    // A port nothing listens on (a reserved one, never handed out): every picture request is
    // refused.
    SignInSheets::setVerifyCodeImageService(QStringLiteral("http://127.0.0.1:1"));

    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    V2ChatVerifyCodeWindowController* sheet = nextCodeSheet(*ui);
    ASSERT_NE(sheet, nullptr) << "no code sheet";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->pictureErrorLabel->isVisible(); }, kWait))
        << "the sheet says nothing of the picture it could not load";
    EXPECT_EQ(sheet->pictureErrorLabel->text(),
              text("v2ChatVerifyCodeWindowController_PictureFailed"));
    EXPECT_EQ(sheet->picturesShown(), 0);
    quenda::test::saveScreenshot(sheet, QStringLiteral("quit-group-code-no-picture"));
    QPointer<V2ChatVerifyCodeWindowController> shown(sheet);
    sheet->btnCancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, kWait));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_FALSE(quitRecorded(gid));
    EXPECT_TRUE(peer::windowActionState(wire).quitCodesSent.empty());
}

// A challenge that comes with its code leaves without a sheet; the server's refusals show their
// texts (451, 500, any other); a refused challenge shows its own text and sends no leave.
TEST_F(WindowActionsTest, LeavingAGroupWithoutASheetAndItsRefusals) {
    GroupToLeave leaving;
    ASSERT_NO_FATAL_FAILURE(signInWithAGroupToLeave(false, leaving));
    auto& [gid, ui, group] = leaving;

    struct Refusal {
        int code;
        const char* key;
    };
    for (const Refusal& refusal : {Refusal{451, "uiManager_DisbandGroupTooMany"},
                                   Refusal{500, "uiManager_SeverProcessTimeOut"},
                                   Refusal{403, "contactListMenuController_StrErrorTip"}}) {
        SCOPED_TRACE(refusal.code);
        peer::scriptQuitCode(wire, gid, refusal.code);
        answerNextAlertWith(text("global_OK"));
        ui->operations().showQuitGroupAlert(group);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = visibleAlert(text(refusal.key))) != nullptr; }, kWait));
        if (refusal.code == 451)
            quenda::test::saveScreenshot(sheet, QStringLiteral("quit-group-refused"));
        QPointer<QMessageBox> shown(sheet);
        sheet->buttons().front()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, kWait));
    }
    EXPECT_FALSE(quitRecorded(gid));

    wire.withFamily<peer::WindowActionState>([](peer::WindowActionState& s) {
        s.quitChallengeAnswer = 500;
        return 0;
    });
    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    QMessageBox* failed = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (failed = visibleAlert(
                        text("groupInfoMemberViewController_VerifyCodeRequestFail"))) != nullptr;
        },
        kWait));
    failed->buttons().front()->click();
    const size_t sent = peer::windowActionState(wire).quitCodesSent.size();
    EXPECT_EQ(sent, 3u) << "a leave went out without a challenge";

    wire.withFamily<peer::WindowActionState>([](peer::WindowActionState& s) {
        s.quitChallengeAnswer = 200;
        return 0;
    });
    answerNextAlertWith(text("global_OK"));
    ui->operations().showQuitGroupAlert(group);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quitRecorded(gid); }, kWait));
    EXPECT_EQ(ui->operations().verifyCodeController(), nullptr)
        << "a code sheet showed for a filled challenge";
    EXPECT_EQ(peer::windowActionState(wire).quitCodesSent.back(), "7xk2");
}

// One code sheet at a time in the whole application: a second one closes the first, whose
// block is never called; the sign-in window, the chat window and the profiles share it.
TEST_F(WindowActionsTest, ASecondCodeSheetClosesTheFirstWithoutItsBlock) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    QStringList calls;
    ui->operations().showVerifyCodeWindow(QStringLiteral("first"), QStringLiteral("k1"),
                                          ui->mainChatWindow(), false,
                                          [&](const QString& code) { calls << "first " + code; });
    V2ChatVerifyCodeWindowController* first = nextCodeSheet(*ui);
    ASSERT_NE(first, nullptr);
    QPointer<QWidget> firstAlive(first);
    ui->sheets()->showVerifyCodeWindow(QStringLiteral("second"), QStringLiteral("k2"),
                                       ui->mainChatWindow(), true,
                                       [&](const QString& code) { calls << "second " + code; });
    V2ChatVerifyCodeWindowController* second = nextCodeSheet(*ui, first);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !firstAlive || !firstAlive->isVisible(); }, kWait));
    enterCode(*second, QStringLiteral("abcd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(calls, QStringList{QStringLiteral("second abcd")});
}

// Deleting a friend: the delete sheet over the main window, the server's code sheet under the
// UI manager's title, then the peer drops the friendship.
TEST_F(WindowActionsTest, DeletingAFriendReachesThePeerThroughTheCodeSheet) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto person = std::dynamic_pointer_cast<ZuBMPerson>(friendCharacter());
    ASSERT_NE(person, nullptr);
    peer::PeerLoginScript script;
    script.needVerifyCode = true;
    wire.setLoginScript(script);

    ui->appWindows().deleteFriend(person);
    ZuDeleteFriendTips* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* tips = dynamic_cast<ZuDeleteFriendTips*>(widget); tips && tips->isVisible())
                    sheet = tips;
            return sheet != nullptr;
        },
        kWait));
    sheet->btnOk()->click();
    V2ChatVerifyCodeWindowController* code = nextCodeSheet(*ui);
    ASSERT_NE(code, nullptr) << "no code sheet for the deletion";
    EXPECT_EQ(code->strTitle, text("uiManager_DeletePersonSoOften"));
    enterCode(*code, QStringLiteral("abcd"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
                const auto& friends = s.users[kDemoUid].friends;
                return std::none_of(friends.begin(), friends.end(),
                                    [](const peer::SocialFriend& f) { return f.imid == kFriendUid; });
            });
        },
        kWait))
        << "the peer never saw the deletion";
}

// Links of the application's scheme: the scheme in any case, the host exactly "message"; "id"
// opens that person's chat (found on the server when not cached); the user's own account only
// brings the window forward.
TEST_F(WindowActionsTest, ALinkOpensThePersonsChat) {
    nameAccounts();
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    const uint64_t before = window->context() ? window->context()->uid() : 0;
    for (const char* refused : {"korva://Message?id=demo2", "korva://messages?id=demo2",
                                "korva://message?id=", "korva://message", "zu://message?id=demo2",
                                "korva://message?id=nobody"}) {
        delegate->handleURL(refused);
    }
    ASSERT_TRUE(peerRoundTrip());  // "nobody" is looked up on the server
    EXPECT_EQ(window->context() ? window->context()->uid() : 0, before)
        << "a link that names no chat opened one";

    delegate->handleURL("KORVA://message?id=demo2");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait))
        << "the link did not open demo2's chat";

    delegate->handleURL("korva://message?id=demo");
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_NE(window->context(), nullptr);
    EXPECT_EQ(window->context()->uid(), test::kFriendUid) << "the own account opened a chat";
    EXPECT_TRUE(window->window()->isVisible());
}

// A link handed over before the sign-in waits in the defaults and opens once the recent chats
// have loaded after the sign-in; the kept link is then empty.
TEST_F(WindowActionsTest, ALinkBeforeSignInOpensOnceAfterTheRecentChatsLoaded) {
    nameAccounts();
    delegate->handleURL("korva://message?id=demo2");
    EXPECT_EQ(AppDefaults::stringForKey("ZuWebUrlRequest"), "korva://message?id=demo2");
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait))
        << "the kept link did not open demo2's chat";
    EXPECT_EQ(AppDefaults::stringForKey("ZuWebUrlRequest"), "");
}

// The staff's addresses: up to 100 open the mail client (each address percent-encoded, so none
// adds recipients or headers) and go to the clipboard as "a;b;"; more stay on the clipboard
// only; members who are not staff (403) bring the notice first; nobody staff answers -1 and
// leaves the clipboard alone.
TEST_F(WindowActionsTest, StaffAddressesGoToTheClipboardAndUpToAHundredToTheMailClient) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto urls = std::make_shared<UrlWorkspace>();
    ui::setWorkspace(urls);

    auto addresses = [](int count) {
        std::vector<nlohmann::json> records;
        for (int i = 0; i < count; ++i)
            records.push_back({{"uid", 30000 + i},
                               {"email", "u" + std::to_string(i) + "@corp.example"},
                               {"data_code", 200}});
        return records;
    };
    struct Case {
        const char* name;
        std::vector<nlohmann::json> records;
        int32_t result;
        bool notice;             // the staff-only notice shows first
        const char* clipboard;   // null: the clipboard is left alone
        const char* mailto;      // null: the mail client does not open
    };
    const std::vector<Case> cases = {
        {"one address and one not staff",
         {{{"uid", 1}, {"email", "a@corp.example"}, {"data_code", 200}},
          {{"uid", 2}, {"email", nullptr}, {"data_code", 403}}},
         1, true, "a@corp.example;", "mailto:a@corp.example,"},
        {"nobody staff", {{{"uid", 1}, {"data_code", 403}}, {{"uid", 2}, {"data_code", "403"}}},
         -1, false, nullptr, nullptr},
        {"staff without addresses", {{{"uid", 1}, {"email", nullptr}, {"data_code", 200}}}, 0,
         false, "", nullptr},
        {"an address that tries to add a recipient and a body",
         {{{"uid", 1}, {"email", "x@corp.example?cc=evil@else.example&body=hi,y@else.example"},
           {"data_code", 200}}},
         1, false, "x@corp.example?cc=evil@else.example&body=hi,y@else.example;",
         "mailto:x@corp.example%3Fcc%3Devil@else.example%26body%3Dhi%2Cy@else.example,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        urls->urls.clear();
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        if (c.notice)
            answerNextAlertWith(text("global_OK"));
        answered = false;
        EXPECT_EQ(ui->operations().writeStaffMailToPasteboardAndClient(c.records, 42, true),
                  c.result);
        EXPECT_EQ(answered, c.notice);
        watch.reset();
        EXPECT_EQ(QApplication::clipboard()->text(),
                  c.clipboard ? QString::fromUtf8(c.clipboard) : QStringLiteral("untouched"));
        if (c.mailto) {
            ASSERT_EQ(urls->urls.size(), 1u);
            EXPECT_EQ(urls->urls.front().toEncoded(), QByteArray(c.mailto));
            EXPECT_TRUE(urls->urls.front().query().isEmpty()) << "an address added a query";
        } else {
            EXPECT_TRUE(urls->urls.empty());
        }
    }

    ui->mainChatWindow()->showNormal();
    urls->urls.clear();
    EXPECT_EQ(ui->operations().writeStaffMailToPasteboardAndClient(addresses(100), 42, true), 100);
    ASSERT_EQ(urls->urls.size(), 1u);
    EXPECT_EQ(urls->urls.front().path().count(QLatin1Char(',')), 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui->mainChatWindow()->isMinimized(); }, 2000))
        << "the main window stayed up while the mail client opened";
    ui->mainChatWindow()->showNormal();
    urls->urls.clear();
    EXPECT_EQ(ui->operations().writeStaffMailToPasteboardAndClient(addresses(101), 42, false), 101);
    EXPECT_TRUE(urls->urls.empty()) << "101 addresses opened the mail client";
    EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char(';')), 101);
}

// The add window is one for people and groups: a second one closes the first; the history
// window is made once; another group's information window is made anew (the old one closed)
// and only for a group with a name.
TEST_F(WindowActionsTest, WindowSlotsKeepTheirReuseRules) {
    const int64_t gid = seedForeignGroupWithDemo();
    ASSERT_NE(gid, 0);
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto addWindow = [&]() -> QWidget* {
        IWindowController* held = ui->windows().find(WindowKinds::kAddWindow);
        return held ? held->window() : nullptr;
    };
    ui->appWindows().showAddFriendWindow();
    QPointer<QWidget> first(addWindow());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    auto person = std::dynamic_pointer_cast<ZuBMPerson>(friendCharacter());
    ASSERT_NE(person, nullptr);
    ui->appWindows().showAddFriendWindowWithFriendInfo(person);
    QPointer<QWidget> second(addWindow());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(!first || !first->isVisible()) << "the first add window stayed open";
    // A member menu's or contact card's add item reaches the same slot.
    ASSERT_TRUE(ProfileWindowOperations::shared().showAddFriendWindow);
    ProfileWindowOperations::shared().showAddFriendWindow(friendCharacter(), true);
    QPointer<QWidget> fromMenu(addWindow());
    ASSERT_NE(fromMenu, nullptr);
    EXPECT_NE(fromMenu, second);
    EXPECT_TRUE(fromMenu->isVisible());
    EXPECT_TRUE(!second || !second->isVisible()) << "the card's add window stayed beside it";
    second = fromMenu;

    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);
    ui->appWindows().showAddGroupWindowWithGroupInfo(group, true);
    auto* joinWindow = dynamic_cast<AddController*>(addWindow());
    ASSERT_NE(joinWindow, nullptr);
    EXPECT_TRUE(!second || !second->isVisible()) << "the add-friend window stayed beside it";
    EXPECT_EQ(joinWindow->addView()->currentIndex(), AddController::kTabGroup);
    ui->appWindows().showAddPublicNoWindow();
    auto* pubWindow = dynamic_cast<AddController*>(addWindow());
    ASSERT_NE(pubWindow, nullptr);
    EXPECT_EQ(pubWindow->addView()->currentIndex(), AddController::kTabPublic);
    pubWindow->close();

    ui->appWindows().showMessageManagerWindow(QStringLiteral("hello"), nullptr);
    IWindowController* history = ui->windows().find(kMessageManagerWindowKind);
    ASSERT_NE(history, nullptr);
    QWidget* historyWindow = history->window();
    EXPECT_TRUE(historyWindow->isVisible());
    ui->appWindows().showMessageManagerWindow(QString(), person);
    EXPECT_EQ(ui->windows().find(kMessageManagerWindowKind), history) << "the history window was made again";
    historyWindow->close();

    // A group of others that the user is not in.
    auto stranger = std::make_shared<ZuBMGroup>();
    stranger->setUid(group->uid() + 1000);
    stranger->setGroupName(std::string("Strangers"));
    auto notMine = [&]() -> QWidget* {
        IWindowController* held = ui->windows().find(WindowKinds::kNotMyGroupInfo);
        return held ? held->window() : nullptr;
    };
    ui->appWindows().showGroupInfoWindow(stranger, 2);
    QPointer<QWidget> info(notMine());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    ui->appWindows().showGroupInfoWindow(stranger, 0);
    EXPECT_NE(notMine(), info.data()) << "another group's window was reused";
    QPointer<QWidget> again(notMine());
    auto unnamed = std::make_shared<ZuBMGroup>();
    unnamed->setUid(group->uid() + 2000);
    ui->appWindows().showGroupInfoWindow(unnamed, 0);
    EXPECT_EQ(notMine(), again.data()) << "a group without a name got a window";
    EXPECT_FALSE(again && again->isVisible()) << "the previous window stayed open";
}

// The left panel's search page, with the actions the panel gives it: a double click (or Return
// in the list) on a chat under "Chat history" opens the history window on that chat, a click on
// the entry for more chats opens it over all chats, and a person row's card button the card.
TEST_F(WindowActionsTest, TheSearchPageOpensTheHistoryWindowAndTheCard) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto person = friendCharacter();
    ASSERT_NE(person, nullptr);
    SearchViewController page(nullptr, {}, searchPageActions());
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> confirmed;
    page.onChatConfirmedToStart = [&](std::shared_ptr<ZuBMBaseCharacter> c) {
        confirmed.push_back(std::move(c));
    };
    page.performSearch(QStringLiteral("hello"));
    const auto historyWindow = [&]() -> QWidget* {
        IWindowController* held = ui->windows().find(kMessageManagerWindowKind);
        return held ? held->window() : nullptr;
    };
    struct Case {
        const char* name;
        std::function<void()> pick;
    };
    const std::vector<Case> cases = {
        {"a chat's history",
         [&] {
             page.onItemDoubleClick(std::make_shared<ZuBMSmartObjectWrapper>(
                 std::make_shared<const ZuBMSmartData>(ZuBMSmartData{2, person, 3, ""})));
         }},
        {"more chats",
         [&] {
             page.onItemSelection(std::make_shared<ZuBMSmartObjectWrapper>(
                 std::make_shared<const ZuBMSmartData>()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QWidget* open = historyWindow())
            open->close();
        c.pick();
        ASSERT_NE(historyWindow(), nullptr);
        EXPECT_TRUE(historyWindow()->isVisible());
        EXPECT_EQ(confirmed.back(), nullptr) << "the search did not end";
    }
    // The history page up and searching the keyword, before its picture is taken.
    auto* history = dynamic_cast<MessageManagerWindowController*>(
        ui->windows().find(kMessageManagerWindowKind));
    ASSERT_NE(history, nullptr);
    QWebEnginePage* historyPage = history->viewController()->webViewEx()->page();
    const auto searching = [&] {
        bool done = false;
        bool ready = false;
        historyPage->runJavaScript(
            QStringLiteral("typeof H === 'object' && document.body.innerText.length > 0"),
            [&](const QVariant& v) {
                ready = v.toBool();
                done = true;
            });
        return QTest::qWaitFor([&] { return done; }, 5000) && ready;
    };
    ASSERT_TRUE(QTest::qWaitFor(searching, 20000));
    quenda::test::saveScreenshot(historyWindow(), QStringLiteral("search-history-window"));
    historyWindow()->close();

    const auto& card = page.searchResultListViewController()->tableAdapter()->showPersonInfoWindow;
    ASSERT_TRUE(card);
    card(person);
    IWindowController* held = ui->windows().find("personInfo");
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->window()->isVisible());
    held->window()->close();
}

// The add menu pops up above "+" with its entries enabled for presence 1 to 4 (after a sign-in
// or sign-out event: any presence but 5) and Quit last, enabled in every presence; creating a group asks the server first: 251 offers
// the credits exchange, whose default button opens the operator's page in the desktop's
// browser with the session cookies stored (Secure) for that host; Cancel and other codes do
// nothing.
TEST_F(WindowActionsTest, TheAddMenuAndTheGroupCreationPermission) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto urls = std::make_shared<UrlWorkspace>();
    ui::setWorkspace(urls);
    auto user = CoreAccess::current().currentUser();
    ASSERT_NE(user, nullptr);
    window->window()->setGeometry(300, 200, 900, 640);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    QMenu* menu = window->addMenu();
    ASSERT_NE(menu, nullptr);
    // The four add entries, a separator and Quit.
    ASSERT_EQ(menu->actions().size(), 6);
    EXPECT_TRUE(menu->actions().at(4)->isSeparator());
    EXPECT_EQ(menu->actions().at(5), window->quitMenuItem());
    const QList<QAction*> entries = menu->actions().mid(0, 4);

    struct Presence {
        int32_t status;
        bool whenPoppedUp;
        bool afterSignIn;
    };
    for (const Presence& p : {Presence{5, false, false}, Presence{0, false, true},
                              Presence{4, true, true}, Presence{1, true, true}}) {
        SCOPED_TRACE(p.status);
        user->setStatusType(p.status);
        window->refreshMenuItem();
        EXPECT_EQ(menu->actions().front()->isEnabled(), p.afterSignIn);
        window->addButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
        for (QAction* item : entries)
            EXPECT_EQ(item->isEnabled(), p.whenPoppedUp) << item->text().toStdString();
        EXPECT_TRUE(window->quitMenuItem()->isEnabled()) << "Quit is there in every presence";
        const QRect button(window->addButton()->mapToGlobal(QPoint(0, 0)), window->addButton()->size());
        EXPECT_LE(menu->geometry().bottom(), button.top()) << "the menu is not above the button";
        EXPECT_EQ(menu->geometry().left(), button.left());
        if (p.status == 1) {
            ASSERT_TRUE(quenda::test::waitForQueuedWork());
            quenda::test::saveScreenshot(menu, QStringLiteral("add-menu"));
        }
        menu->hide();
    }

    UIManager::setOperatorWebSite(QStringLiteral("https://web.quenda.chat/"));
    QAction* createGroup = menu->actions().at(3);
    struct Answer {
        int permission;
        const char* button;  // the credits alert's button pressed, null: no alert expected
        bool opens;
    };
    HttpCookieStorage::shared().deleteAllCookies();
    for (const Answer& a : {Answer{251, "global_Cancel", false}, Answer{403, nullptr, false},
                            Answer{251, "v2ChatWindowController_ToExchange", true}}) {
        SCOPED_TRACE(a.permission);
        urls->urls.clear();
        wire.withFamily<peer::WindowActionState>([&](peer::WindowActionState& s) {
            s.createPermission = a.permission;
            return 0;
        });
        const int queries = peer::windowActionState(wire).createQueries;
        if (a.button)
            answerNextAlertWith(text(a.button));
        window->addFriendButtonMenuItemPressed(createGroup);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return peer::windowActionState(wire).createQueries == queries + 1; }, kWait));
        if (a.button) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait)) << "no credits alert";
        } else {
            ASSERT_TRUE(peerRoundTrip());  // the answer has reached the window
            EXPECT_EQ(visibleAlert(text("v2ChatWindowController_strTip")), nullptr);
        }
        watch.reset();
        if (a.opens) {
            ASSERT_EQ(urls->urls.size(), 1u);
            EXPECT_EQ(urls->urls.front().toString(),
                      QStringLiteral("https://web.quenda.chat/wealth/exchangeGroup.php"));
            const auto cookies = HttpCookieStorage::shared().cookiesForURL(
                "https://web.quenda.chat/wealth/exchangeGroup.php");
            ASSERT_FALSE(cookies.empty()) << "no session cookies for the exchange page";
            for (const HttpCookie& cookie : cookies)
                EXPECT_TRUE(cookie.secure) << cookie.name;
            EXPECT_TRUE(HttpCookieStorage::shared().cookiesForURL("https://else.example/").empty());
        } else {
            EXPECT_TRUE(urls->urls.empty());
        }
    }
    UIManager::setOperatorWebSite(QString());
}

// The cloud-file preview: made once and placed centred over the main window with the bottom
// edges level; the page gets the session cookie over HTTPS on the operator's domain and none
// elsewhere; a 403 renews the passport and loads the page once more, a second 403 is left.
TEST_F(WindowActionsTest, TheCloudPreviewRetriesOnceAfterA403WithTheSessionCookie) {
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    peer::PeerTlsPage page;
    ASSERT_TRUE(page.start());
    ZUBMCookieHelper::setWebDomain("localhost");
    page.answerNext({403});
    // The test page's certificate is trusted beside the peer's, as a CA file of both would be.
    quenda::test::TrustedCertificate trust(*page.certificate(), true);
    QWidget* main = ui->mainChatWindow();
    main->setGeometry(200, 150, 1000, 700);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    const QRect mainFrame = ui->getMainWindowRect();
    ui->appWindows().openCloudFileWithPreviewWindow(QString::fromStdString(page.url("/preview/1")),
                                                    QStringLiteral("report.pdf"));
    QWidget* preview = ui->appWindows().cloudFilePreviewWindow();
    ASSERT_NE(preview, nullptr);
    // The loads the view finished: a load more would start when the one before finished.
    QSignalSpy loads(preview->findChild<QWebEngineView*>(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(loads.isValid());
    const QRect placed = preview->frameGeometry();
    EXPECT_EQ(placed.left(), mainFrame.x() + (mainFrame.width() - placed.width()) / 2);
    EXPECT_EQ(placed.bottom(), mainFrame.bottom());
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("report.pdf"));

    // The page's own requests (the engine also asks for an icon).
    auto pageRequests = [&](const std::string& path) {
        std::vector<peer::PeerTlsPage::Request> found;
        for (const auto& request : page.requests())
            if (request.path == path)
                found.push_back(request);
        return found;
    };
    const size_t renewals = https.passportRequests().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageRequests("/preview/1").size() >= 2; }, kWait))
        << "the 403 was not followed by one more load";
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() >= 2; }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(https.passportRequests().size(), renewals + 1) << "the passport was not renewed once";
    auto requests = pageRequests("/preview/1");
    ASSERT_EQ(requests.size(), 2u) << "the page was loaded more than once again";
    for (const auto& request : requests) {
        const auto cookie = request.headers.find("Cookie");
        ASSERT_NE(cookie, request.headers.end());
        EXPECT_EQ(cookie->second.rfind("ZUKRSID=", 0), 0u) << cookie->second;
        EXPECT_NE(cookie->second.find(";ZU_CLIENT="), std::string::npos) << cookie->second;
    }
    EXPECT_EQ(requests[1].headers.find("Cookie")->second.rfind(
                  std::string("ZUKRSID=") + peer::PeerHttpServer::kPassportKrsid + ";", 0),
              0u)
        << "the reload did not carry the renewed passport";
    quenda::test::saveScreenshot(preview, QStringLiteral("cloud-preview"));

    // The same window for the next file, where it was; another host gets no cookie; a second
    // 403 of one opening is left as the service sent it.
    main->move(10, 10);
    page.answerNext({403, 403});
    loads.clear();
    std::string other = page.url("/preview/2");
    other.replace(other.find("localhost"), 9, "127.0.0.1");
    ui->appWindows().openCloudFileWithPreviewWindow(QString::fromStdString(other),
                                                    QStringLiteral("b.pdf"));
    EXPECT_EQ(ui->appWindows().cloudFilePreviewWindow(), preview);
    EXPECT_EQ(preview->frameGeometry().topLeft(), placed.topLeft());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pageRequests("/preview/2").empty(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() >= 2; }, kWait));
    ASSERT_TRUE(peerRoundTrip());  // a renewal the second 403 asked for has come back
    requests = pageRequests("/preview/2");
    EXPECT_EQ(requests.size(), 2u) << "one renewal and one more load per opening";
    for (const auto& request : requests)
        EXPECT_EQ(request.headers.find("Cookie"), request.headers.end())
            << "a host outside the operator's domain got the session cookie";
    preview->close();
    ZUBMCookieHelper::setWebDomain("quenda.chat");
}

// The main window's preview panel plays a received video with the application's own player:
// the same file again closes it, another file switches it, a recall of another message leaves
// it, the recall of its message and a chat change close it; the chat window takes the keyboard
// back.
TEST_F(WindowActionsTest, TheVideoPreviewPanelOpensTogglesAndClosesOnRecall) {
    const std::string first = (home.path() / "clip.webm").string();
    const std::string second = (home.path() / "other.webm").string();
    ASSERT_TRUE(test::writeWebmClip(first, 50) && test::writeWebmClip(second, 25))
        << "GStreamer could not encode the test clips";
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);

    const QRect clicked(300, 260, 160, 90);
    ui->appWindows().openFileWithPreviewPanel(QString::fromStdString(first), clicked, 77);
    FilePreviewPanel* panel = window->previewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->zoomSource(), clicked);
    EXPECT_EQ(window->currentPreviewPanelMsgId(), 77);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return panel->player()->mediaStatus() == QMediaPlayer::BufferedMedia ||
                   panel->player()->mediaStatus() == QMediaPlayer::EndOfMedia;
        },
        kWait))
        << "the clip never loaded: " << panel->player()->errorString().toStdString();
    EXPECT_EQ(panel->player()->error(), QMediaPlayer::NoError);
    EXPECT_TRUE(panel->player()->hasVideo());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->player()->position() > 0; }, kWait))
        << "the clip does not play";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::activeWindow() == window->window(); }, 2000))
        << "the chat window did not take the keyboard back";
    // The video surface is the platform's own and does not show in a widget grab: the panel's
    // shot carries the frame its player shows now.
    const QImage frame = panel->videoWidget()->videoSink()->videoFrame().toImage();
    ASSERT_FALSE(frame.isNull()) << "no frame on show";
    QLabel shot;
    shot.setPixmap(QPixmap::fromImage(frame.scaled(panel->size(), Qt::KeepAspectRatio)));
    shot.setAlignment(Qt::AlignCenter);
    shot.setStyleSheet(QStringLiteral("background:black;"));
    shot.resize(panel->size());
    shot.show();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(&shot, QStringLiteral("preview"));

    ui->appWindows().openFileWithPreviewPanel(QString::fromStdString(first), clicked, 77);
    EXPECT_FALSE(panel->isVisible()) << "the same file again did not close the panel";
    EXPECT_TRUE(window->currentPreviewPanelFilePath().isEmpty());

    ui->appWindows().openFileWithPreviewPanel(QString::fromStdString(first), QRect(), 77);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->zoomSource().size(), QSize(0, 0)) << "no place: it grows from its centre";
    ui->appWindows().openFileWithPreviewPanel(QString::fromStdString(second), clicked, 78);
    EXPECT_TRUE(panel->isVisible()) << "another file closed the panel";
    EXPECT_EQ(panel->path(), QString::fromStdString(second));
    ui->appWindows().closePreviewPanelwithMsgId(77);
    EXPECT_TRUE(panel->isVisible()) << "the recall of another message closed the panel";
    ui->appWindows().closePreviewPanelwithMsgId(78);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(window->currentPreviewPanelMsgId(), 0);

    ui->appWindows().openFileWithPreviewPanel(QString::fromStdString(first), clicked, 79);
    ASSERT_TRUE(panel->isVisible());
    facade.chatManager()->startChat(friendCharacter(), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, kWait))
        << "a chat change left the panel open";
}

// A service account: unfollowing asks first (Cancel sends nothing) and a refusal shows its
// sheet; switching its messages requests 1 for a blocked account (3) and 3 for any other, and
// answers 210 at once while the user is offline.
TEST_F(WindowActionsTest, AServiceAccountsUnfollowAndMessageScheme) {
    https.publicAccounts().putAccount({900, "News", true, 1700000000, 1, 0, 0});
    auto ui = signedInUI();
    ASSERT_NE(ui, nullptr);
    auto accounts = CoreAccess::current().publicAccounts;
    std::shared_ptr<ZuBMPublicAccount> account;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (account = accounts->getCachedPubById(PublicAccountId(900))) != nullptr; },
        kWait))
        << "the followed account never reached the cache";
    auto& service = https.publicAccounts();
    constexpr const char* kBlock = "/client_service/block_public_account_set";
    constexpr const char* kDelete = "/client_service/delete_public_account";

    // The scheme asked for goes out as the block flag: 1 (received) unblocks (0), 3 blocks (1).
    struct Scheme {
        int32_t from;
        int32_t blockFlag;
    };
    for (const Scheme& c : {Scheme{3, 0}, Scheme{1, 1}, Scheme{2, 1}, Scheme{0, 1}}) {
        SCOPED_TRACE(c.from);
        service.clearRequests();
        account->setScheme(c.from);
        std::optional<int64_t> answered;
        std::atomic<bool> done{false};
        ui->operations().setPubScheme(
            account, [&](std::optional<int64_t> code, std::shared_ptr<const Error>) {
                answered = code;
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kWait));
        EXPECT_EQ(answered, 200);
        const auto sent = service.requestsTo(kBlock);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(sent.front().body).value("type", -1), c.blockFlag);
    }

    auto user = CoreAccess::current().currentUser();
    const int32_t status = user->statusType();
    user->setStatusType(5);
    service.clearRequests();
    std::shared_ptr<const Error> offline;
    ui->operations().setPubScheme(
        account,
        [&](std::optional<int64_t>, std::shared_ptr<const Error> error) { offline = error; });
    ASSERT_NE(offline, nullptr) << "offline, the answer did not come at once";
    EXPECT_EQ(offline->code, 210);
    EXPECT_EQ(offline->domain, "");
    EXPECT_TRUE(service.requestsTo(kBlock).empty());
    user->setStatusType(status);

    service.clearRequests();
    answerNextAlertWith(text("global_Cancel"));
    ui->operations().deletePubNo(account);
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(service.requestsTo(kDelete).empty()) << "Cancel unfollowed";

    service.scriptNext(kDelete, {500, "application/json", R"({"code":500})"});
    answerNextAlertWith(text("global_OK"));
    ui->operations().deletePubNo(account);
    QMessageBox* failed = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (failed = visibleAlert(text("uiManager_CancelFocusFail"))) != nullptr; }, kWait));
    failed->buttons().front()->click();

    answerNextAlertWith(text("global_OK"));
    ui->operations().deletePubNo(account);
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.requestsTo(kDelete).size() == 2; }, kWait));
    // The answer taken: the account marked gone, or the failure told.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !account->isExisting() || visibleAlert(text("uiManager_CancelFocusFail")); },
        kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(visibleAlert(text("uiManager_CancelFocusFail")), nullptr);
}

// An "appid" link follows the app's service account only after the user agrees, then opens its
// chat.
TEST_F(WindowActionsTest, AnAppLinkFollowsOnlyOnceTheUserAgrees) {
    https.publicAccounts().putAccount({901, "Leave", false, 1700000000, 2, 77, 0});
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    constexpr const char* kFollow = "/client_service/follow_public_account";

    answerNextAlertWith(text("global_Cancel"));
    delegate->handleURL("korva://message?appid=77");
    EXPECT_TRUE(answered) << "no question before following";
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(https.publicAccounts().requestsTo(kFollow).empty()) << "followed without asking";

    answerNextAlertWith(text("global_OK"));
    delegate->handleURL("korva://message?id=&appid=77");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return https.publicAccounts().requestsTo(kFollow).size() == 1; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == 901; }, kWait))
        << "the account's chat did not open";
}

}  // namespace
}  // namespace quenda::app
