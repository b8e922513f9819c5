// The main window's own portrait and status menu against the test peer: a status change reaches
// the peer once, the same status sends nothing, offline then online signs in again, and the
// portrait fades while offline.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "app/lists/ListImages.h"
#include "app/profiles/UserInfoController.h"
#include "model/entity/ZuBMUser.h"
#include "peer/ProtocolAnswers.h"
#include "platform/ui/ImageHelper.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

class UserInfoTest : public test::ProfilePeerFixture {
  protected:
    // Finds the action by the status number in its data, not by text or position; null if the menu
    // has no such status.
    QAction* item(UserInfoController& c, int status) {
        for (QAction* a : c.statusMenu()->actions())
            if (a->data().toInt() == status)
                return a;
        return nullptr;
    }
    std::vector<std::string> userSets() { return peer::protocolRequests(wire, "user", "set"); }
    // Counts packets, not occurrences: each adds at most one. The search text has no closing
    // quote, so the value matches as a prefix: "2" finds status="2" and would also find
    // status="21".
    size_t statusSets(const std::string& value) {
        size_t n = 0;
        for (const auto& t : userSets())
            n += t.find("status=\"" + value) != std::string::npos;
        return n;
    }
};

TEST_F(UserInfoTest, StatusMenuSendsChangesOnceAndTheOwnPortraitFadesOffline) {
    signInWithWindow();
    auto* portrait = mainChild<QLabel>("ownPortrait");
    auto* button = mainChild<QToolButton>("statusButton");
    ASSERT_TRUE(portrait && button);
    // A controller of the test's own drives the window's portrait and button, so the shown status
    // and picture can be read from it. Both views are set before refresh() fills them.
    UserInfoController controller(profile, facade.navigator());
    controller.setPortraitView(portrait);
    controller.setStatusButton(button);
    controller.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.shownStatus() == 1; }, kWait));
    EXPECT_EQ(button->property("imageName").toString(), QStringLiteral("status_online_ready_10"));

    // The menu: five statuses in order, with their names and images.
    const QStringList names = {QStringLiteral("Online"), QStringLiteral("Busy"),
                               QStringLiteral("Away"), QStringLiteral("Invisible"),
                               QStringLiteral("Offline")};
    ASSERT_EQ(controller.statusMenu()->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(controller.statusMenu()->actions()[i]->text(), names[i]);
        // The data runs from 1 for Online to 5 for Offline; item() and the status checks below use
        // these numbers.
        EXPECT_EQ(controller.statusMenu()->actions()[i]->data().toInt(), i + 1);
    }
    // The menu opens at the button's right edge, five pixels above its bottom, in window
    // coordinates: for a 20 by 20 button that is (20, 15) from its top left corner.
    EXPECT_EQ(controller.menuPoint(),
              button->mapTo(button->window(), QPoint(button->width(), button->height() - 5)));
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.statusMenu()->isVisible(); }, kWait));
    std::cout << "screenshot: "
              << quenda::test::saveScreenshot(ui->mainChatWindow(),
                                              QStringLiteral("status-menu-window"))
                     .toStdString()
              << "\n";
    quenda::test::saveScreenshot(controller.statusMenu(), QStringLiteral("status-menu"));
    controller.statusMenu()->hide();

    // The same status sends nothing; Busy goes to the peer once.
    const size_t before = userSets().size();
    // Online is already shown, so this click must send nothing. It shares one count with the Busy
    // click after it: a total of one more packet proves both.
    controller.statusMenuClicked(item(controller, 1));
    item(controller, 2)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.shownStatus() == 2; }, kWait));
    // The round trip gives a surplus packet time to reach the peer; counting straight after the
    // status change could miss it.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(userSets().size(), before + 1);
    EXPECT_EQ(statusSets("2"), 1u);
    EXPECT_EQ(button->property("imageName").toString(), QStringLiteral("status_online_busy_10"));
    controller.statusMenuClicked(item(controller, 2));
    // Nothing visible changes here, so there is no state to wait for; the round trip stands in for
    // it.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(userSets().size(), before + 1) << "the same status again sends nothing";

    // Offline: the portrait fades; online again signs in anew.
    const QImage colour = controller.shownPortrait();
    const size_t logins = textsOf("login", "login").size();
    item(controller, 5)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.shownStatus() == 5; }, kWait));
    EXPECT_EQ(controller.shownPortrait(), ui::ImageHelper::convertToDark(colour));
    EXPECT_EQ(button->property("imageName").toString(), QStringLiteral("status_offline_10"));
    quenda::test::saveScreenshot(ui->mainChatWindow(), QStringLiteral("main-window-offline"));
    item(controller, 1)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.shownStatus() == 1; }, kWait));
    // Going online from Offline takes a new login packet, where the change from Online to Busy
    // needed just a status packet.
    EXPECT_EQ(textsOf("login", "login").size(), logins + 1);
    EXPECT_EQ(controller.shownPortrait(), colour);
}

// No controller is made here, so the window itself has to fill the portrait.
TEST_F(UserInfoTest, TheMainWindowShowsTheOwnPortraitNotALetter) {
    signInWithWindow();
    auto* portrait = mainChild<QLabel>("ownPortrait");
    ASSERT_NE(portrait, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portrait->pixmap().isNull(); }, kWait));
    // demo has no portrait file: the default avatar, in colour, scaled to the view.
    const QImage expected =
        ListImages::named(QStringLiteral("default_user_avatar"))
            .scaled(portrait->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // QImage's comparison also fails on differing formats, and a pixmap may hand back another one
    // than the scaled image has, so both are converted first.
    EXPECT_EQ(portrait->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
}

}  // namespace
}  // namespace quenda::app
