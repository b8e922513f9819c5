// Mail to a group's staff end to end: signed in as demo (an authenticated member of enterprise
// 35) against the test peer, whose staff directory answers the members' mail records; the UI
// manager offers the action for the enterprise's own groups, puts the addresses on the
// clipboard, opens the mail client for up to 100 of them, says what happened in a toast and
// records the statistic.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/chat/ChatWindowInstall.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "peer/ComposeAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "peer/StaffMailAnswers.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kWait;

// The signed-in user's enterprise. The status page scripted in SetUp spells the same number out as
// text, so the two have to change together, or the wait for the user's corp_id in the test never
// ends well.
constexpr int64_t kCorp = 35;

// Stands in for the desktop: openURL keeps the address and reports success, so a mailto link can
// be examined without a mail client starting, while the other operations report failure. The mutex
// guards the list, and opened() hands out a copy, so a caller can walk the result without holding
// the lock.
class MailWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        return true;
    }
    bool openFile(const QString&) override { return false; }
    bool revealInFileManager(const QString&) override { return false; }
    bool relaunch() override { return false; }
    std::vector<QUrl> opened() {
        std::lock_guard lock(mutex);
        return urls;
    }
    std::mutex mutex;
    std::vector<QUrl> urls;
};

class StaffMailTest : public test::WithOrganisation<test::ChatPeerFixture> {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        test::WithOrganisation<test::ChatPeerFixture>::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no case runs without the
        // staff directory.
        ASSERT_TRUE(directoryStarted);
        ui::setWorkspace(mail);
        // One page with nothing after it, carrying both the enterprise and the authentication
        // mark. It is scripted before the test signs in, and the test waits for the client's user
        // to show both.
        scriptProtocol(wire, [](peer::PeerProtocolScript& script) {
            script.statusPages = {"<status has_next=\"0\"><corporation corp_id=\"35\"/>"
                                  "<ee authed=\"1\"/></status>"};
        });
    }
    void installHooks(AppDelegate::Hooks& hooks) override { installChatWindows(hooks.ui); }
    // A group of demo's with `count` members besides demo, from `first` on.
    int64_t group(int count, int64_t first, int64_t innerGroup = kCorp) {
        // Member ids run upwards from `first`: group(100, 60001) covers 60001 to 60100. The
        // callers space their ranges 1000 apart so that no member belongs to two groups.
        const int64_t gid = peer::addLargeGroup(wire, kDemoUid, count, {}, first);
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.groups[gid].innerGroup = innerGroup;
            return 0;
        });
        return gid;
    }
    // The group cached with its members after the sign-in.
    std::shared_ptr<ZuBMGroup> loaded(int64_t gid, size_t members) {
        auto groups = CoreAccess::current().groups;
        std::shared_ptr<ZuBMGroup> cached;
        if (!QTest::qWaitFor(
                [&] { return (cached = groups->getCachedGroupById(GroupId(gid))) != nullptr; },
                kWait))
            return nullptr;
        std::atomic<bool> done{false};
        // The member list is loaded on a thread of its own while qWaitFor keeps this thread's
        // events running. `done` turns true only on an ok result, so a failed load uses up the
        // whole wait and ends as a null return.
        std::thread loader([&] { done = groups->loadGroupMemberList(GroupId(gid), false).ok(); });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, kWait);
        // Joined before either return: the thread writes to the local `done`, and destroying a
        // std::thread that is still joinable ends the process.
        loader.join();
        if (!finished)
            return nullptr;
        if (!QTest::qWaitFor(
                [&] { return groups->getCachedGroupMemberList(GroupId(gid)).size() == members; },
                kWait))
            return nullptr;
        return cached;
    }
    // Gives an empty string while no toast is visible, so it can be polled until the expected text
    // appears.
    QString toast(UIManager& ui) {
        auto shown = ui.operations().mainWindowTipToast;
        return shown && shown->isVisible() ? shown->popoverWindow()->popoverWindowFrame()->stringValue
                                           : QString();
    }
    // A running total over the whole test, which is why each case compares it with the count taken
    // before its own send.
    size_t mailRecords() {
        size_t n = 0;
        for (const auto& record : peer::protocolRequests(wire, "log", "LocalLog"))
            n += record.find("mailto=") != std::string::npos ? 1 : 0;
        return n;
    }

    std::shared_ptr<MailWorkspace> mail = std::make_shared<MailWorkspace>();
};

TEST_F(StaffMailTest, TheGroupsStaffAreMailedThroughTheStaffDirectory) {
    const int64_t hundred = group(100, 60001);
    const int64_t hundredOne = group(101, 61001);
    const int64_t mixed = group(2, 62001);
    const int64_t nobody = group(2, 63001);
    const int64_t foreign = group(2, 64001, 99);
    // The listed ids are the members who are not staff. Of the mixed group's 62001 and 62002 only
    // 62001 yields an address; the group of 63001 and 63002 yields none.
    peer::installStaffMailRecords(directory, {62002, 63001, 63002});
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->mainChatWindow() != nullptr; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto user = CoreAccess::current().currentUser();
            return user && user->authed() && user->corp_id() == kCorp;
        },
        kWait));

    // Offered for the enterprise's own group the user owns, not for another enterprise's.
    auto own = loaded(hundred, 101);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(ui->operations().isShowMailButtonForGroup(own));
    auto other = loaded(foreign, 3);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(ui->operations().isShowMailButtonForGroup(other));

    struct Case {
        const char* what;
        int64_t gid;
        size_t members;       // with demo
        bool alert;           // the staff-only notice
        int mailtoAddresses;  // 0: the mail client does not open
        int clipboardEntries; // -1: the clipboard is left alone
        const char* toastKey;
        bool statistic;
    };
    // Neighbouring cases expect different toast keys, so a toast still showing from the case
    // before is not taken for the new one. Keep that when adding or reordering rows.
    const std::vector<Case> cases = {
        {"a hundred", hundred, 101, false, 100, 100, "uiManager_GroupMailsInPastboard", true},
        {"a hundred and one", hundredOne, 102, false, 0, 101, "uiManager_GroupMailsInPastboard100",
         true},
        {"one not staff", mixed, 3, true, 1, 1, "uiManager_GroupMailsInPastboard", true},
        {"nobody staff", nobody, 3, false, 0, -1, "uiManager_AllNoStaff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(loaded(c.gid, c.members), nullptr);
        ui->mainChatWindow()->showNormal();
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        const size_t opened = mail->opened().size();
        const size_t records = mailRecords();
        bool alerted = false;
        // Started before the send, so that it also fires inside the event loop of a modal notice
        // and can click it away; otherwise such a notice would hold up the call. `alerted` limits
        // it to one click per case.
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible() && !alerted) {
                    alerted = true;
                    box->buttons().front()->click();
                }
            }
        });
        watch.start();
        ui->operations().sendMailsForGroup(c.gid);
        const QString expected = ui::localized(QString::fromUtf8(c.toastKey));
        // The toast marks the end of the send: the address and clipboard checks below read once,
        // without waiting, and rely on both being done by then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return toast(*ui) == expected; }, kWait))
            << "toast: " << toast(*ui).toStdString();
        watch.stop();
        EXPECT_EQ(alerted, c.alert);
        if (c.mailtoAddresses > 0) {
            // Fatal on a mismatch, because back() on an empty list is undefined.
            ASSERT_EQ(mail->opened().size(), opened + 1);
            const QUrl url = mail->opened().back();
            EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
            // Counts separators, not addresses: each address is followed by a comma, the last one
            // too, so 100 addresses give 100 commas rather than 99. The clipboard's semicolons
            // below are counted the same way.
            EXPECT_EQ(url.path().count(QLatin1Char(',')), c.mailtoAddresses);
        } else {
            EXPECT_EQ(mail->opened().size(), opened);
        }
        const QString clipboard = QApplication::clipboard()->text();
        if (c.clipboardEntries < 0)
            EXPECT_EQ(clipboard, QStringLiteral("untouched"));
        else
            EXPECT_EQ(clipboard.count(QLatin1Char(';')), c.clipboardEntries);
        // The record reaches the peer on its own time, after the toast perhaps, hence the wait
        // here.
        if (c.statistic)
            EXPECT_TRUE(QTest::qWaitFor([&] { return mailRecords() == records + 1; }, kWait));
        else
            EXPECT_EQ(mailRecords(), records);
    }
    // Shows that the staff directory was really asked over HTTP at least once during the cases.
    EXPECT_FALSE(directory.requests("/gecs/employee/get").empty());
}

}  // namespace
}  // namespace quenda::app
