// The contact card in the main window's right panel against the test peer: the rows of a
// friend with mail and telephone, of a stranger, the remark edited and refused with 999.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <atomic>

#include "app/chat/V2ChatWindowController.h"
#include "app/profiles/V3FriendInfoInChatWindowsViewController.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/kernel/SessionServices.h"
#include "app/kernel/WindowSlots.h"
#include "model/entity/ZuBMPerson.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/StringTable.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kFriendUid;
using test::kStrangerUid;
using test::kWait;

void answerNextAlert(QStringList& seen) {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen << box->text() << box->informativeText();
                box->accept();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(50);
}

class PanelCardTest : public test::ProfilePeerFixture {
  protected:
    V3FriendInfoInChatWindowsViewController* select(const std::shared_ptr<ZuBMPerson>& person) {
        auto window = mainChatWindowController(ui->windows().find(WindowKinds::kMainChat));
        EXPECT_NE(window, nullptr);
        window->showFriendInfo(ContactListSection{0, nullptr}, person);
        auto* view = ui->mainChatWindow()->findChild<V3PersonInfoView*>(
            QStringLiteral("friendInfoInChatCard"));
        return V3FriendInfoInChatWindowsViewController::of(view);
    }
    // The y of every value label in the rows, top down.
    static QList<int> rowTops(QWidget* document) {
        QList<int> tops;
        for (QLabel* label : document->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->x() >= V3FriendInfoInChatWindowsViewController::kValueX)
                tops << label->y();
        std::sort(tops.begin(), tops.end());
        tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
        return tops;
    }
};

TEST_F(PanelCardTest, FriendRowsStrangerRowsAndTheRefusedRemark) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[kFriendUid]["email"] = "demo2@corp.test";
        s.persons[kFriendUid]["phone"] = "0105550100";
        return 0;
    });
    // The sign-in's staff refresh sends the right panel from a friend's card home while the user
    // is not authed: the card is opened once the window has had that refresh, or the card
    // goes while its remark is typed (and its end, unseen, sends nothing).
    auto accounts = CoreAccess::current().publicAccounts;
    ASSERT_NE(accounts, nullptr);
    std::atomic<int> staffRefreshes{0};
    auto counting = Block_IEventListener::create(
        [&staffRefreshes](const EventObject&, const std::any&) { ++staffRefreshes; });
    accounts->onStaffInfoRefreshed()->addEventListener(counting);
    signInWithWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return staffRefreshes > 0; }, kWait));
    bool handled = false;
    MainQueue::post([&handled] { handled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, kWait));
    accounts->onStaffInfoRefreshed()->removeEventListener(counting);
    auto* card = select(profile->cachedPerson(UserId(kFriendUid)));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->laidOutMode() == CardMode::Friend; }, kWait));
    // The mail and telephone rows come with the friend's record.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->documentView()->height() == 149; }, kWait))
        << card->documentView()->height();
    EXPECT_EQ(rowTops(card->documentView()), (QList<int>{0, 24, 48, 72, 108, 132}));
    ASSERT_NE(card->remarkVal(), nullptr);
    EXPECT_EQ(card->remarkVal()->text(), QStringLiteral("Bee"));
    EXPECT_EQ(card->remarkVal()->geometry().topLeft(), QPoint(97, 24));
    EXPECT_EQ(card->remarkEditBut()->x(), 101 + card->remarkVal()->width());
    std::cout << "screenshot: "
              << quenda::test::saveScreenshot(ui->mainChatWindow(),
                                              QStringLiteral("panel-card-friend"))
                     .toStdString()
              << "\n";

    // A remark of 25 reaches the peer as 20, also when the rows are drawn anew while it is
    // typed (as a presence change or the staff record coming in draws them).
    const size_t sets = textsOf("friend", "set").size();
    card->editRemarkActions();
    card->remarkTextField()->setText(QString(25, QLatin1Char('q')));
    QPointer<QWidget> typedIn = card->documentView();
    card->resetLayout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return typedIn.isNull(); }, kWait));
    ASSERT_NE(card->remarkTextField(), nullptr);
    EXPECT_FALSE(card->remarkTextField()->isHidden());
    EXPECT_EQ(card->remarkTextField()->text(), QString(25, QLatin1Char('q')));
    EXPECT_TRUE(card->remarkVal()->isHidden());
    card->controlTextDidEndEditing();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return textsOf("friend", "set").size() == sets + 1; }, kWait));
    EXPECT_NE(textsOf("friend", "set").back().find("monicker=\"" + std::string(20, 'q') + "\""),
              std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return card->remarkVal() && card->remarkVal()->text() == QString(20, QLatin1Char('q'));
        },
        kWait));

    // 999: the fallback text as title and message, the old remark back.
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.codes["friend set"] = 999;
        return 0;
    });
    QStringList seen;
    answerNextAlert(seen);
    card->editRemarkActions();
    card->remarkTextField()->setText(QStringLiteral("Nope"));
    card->controlTextDidEndEditing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, kWait));
    const QString fallback =
        ui::localized(QStringLiteral("errorInfo_errorDict_SetFriendMonicker_210"));
    EXPECT_EQ(seen[0], fallback);
    EXPECT_EQ(seen[1], fallback);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return card->remarkVal() && card->remarkVal()->text() == QString(20, QLatin1Char('q'));
        },
        kWait));

    // A stranger: three rows, no remark.
    std::optional<std::shared_ptr<ZuBMPerson>> stranger;
    profile->person(UserId(kStrangerUid), Completion<std::shared_ptr<ZuBMPerson>>(
                                              [&](std::shared_ptr<ZuBMPerson> p, ErrorPtr) {
                                                  MainQueue::post([&, p] { stranger = p; });
                                              }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.has_value(); }, kWait));
    select(*stranger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->laidOutMode() == CardMode::Other; }, kWait));
    EXPECT_EQ(card->documentView()->height(), 84);
    EXPECT_EQ(rowTops(card->documentView()), (QList<int>{0, 24, 48}));
    EXPECT_EQ(card->remarkVal(), nullptr);
    EXPECT_EQ(card->displayNameInHeadview()->text(), QStringLiteral("Carol"));
    quenda::test::saveScreenshot(ui->mainChatWindow(), QStringLiteral("panel-card-stranger"));
}

// Someone's name and signature that look like markup show as they are in the panel card's
// tool tips.
TEST_F(PanelCardTest, MarkupInANameOrSignatureShowsAsTextInItsToolTips) {
    const QString name = QStringLiteral("<b>Mallory</b><img src=\"x\">");
    const QString comment = QStringLiteral("<i>busy</i> <a href=\"https://x.test/\">here</a>");
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.persons[kStrangerUid]["nickname"] = name.toStdString();
        s.persons[kStrangerUid]["personal_comment"] = comment.toStdString();
        return 0;
    });
    signInWithWindow();
    std::optional<std::shared_ptr<ZuBMPerson>> stranger;
    profile->person(UserId(kStrangerUid), Completion<std::shared_ptr<ZuBMPerson>>(
                                              [&](std::shared_ptr<ZuBMPerson> p, ErrorPtr) {
                                                  MainQueue::post([&, p] { stranger = p; });
                                              }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.has_value(); }, kWait));
    auto* card = select(*stranger);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card->displayNameInHeadview()->text().startsWith(QStringLiteral("<b>")); },
        kWait));
    EXPECT_EQ(quenda::test::shownToolTip(card->displayNameInHeadview()), name);
    EXPECT_EQ(quenda::test::shownToolTip(card->personalComment()), comment);
    quenda::test::saveScreenshot(ui->mainChatWindow(), QStringLiteral("panel-card-markup-name"));
}

}  // namespace
}  // namespace quenda::app
