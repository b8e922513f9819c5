// The friend-team choice sheet: over the real main chat window with the friend teams the test
// peer gives demo, and on its own without a person manager (the list never comes).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "app/chat/ChatWindowInstall.h"
#include "app/groups/GroupWindowsInstall.h"
#include "app/groups/ZUSysSelectTeamWindowController.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMTeam.h"
#include "model/persons/PersonManager.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

ZUSysSelectTeamWindowController* openSheet() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<QDialog*>(widget);
        if (sheet && sheet->isVisible())
            if (auto* team = dynamic_cast<ZUSysSelectTeamWindowController*>(sheet))
                return team;
    }
    return nullptr;
}

class TeamSheetTest : public test::ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installGroupWindows();
        installAppStrings(QStringLiteral("en"));
    }

    // Opens the sheet over the main window and waits for the two teams to be offered.
    ZUSysSelectTeamWindowController* showSheet(std::optional<std::pair<int, QString>>& answer) {
        auto ui = facade.uiManager();
        ui->appWindows().showSelectTeamForModalForChatWindow(
            [&answer](int code, QString team) { answer.emplace(code, team); });
        ZUSysSelectTeamWindowController* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = openSheet()) != nullptr && sheet->groupInfo()->count() == 3; },
            kWait))
            << "the sheet never offered both teams";
        return sheet;
    }
};

// With the named teams 3 and 7 (after the default team), choosing the second of them and OK
// answers 1 and "7"; the default team answers "0"; Cancel answers 0 and no team; the sheet hangs
// on the main chat window.
TEST_F(TeamSheetTest, ChoosingTheSecondTeamAnswersItsId) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.users[kDemoUid].teams = {{3, "Family"}, {7, "Work"}};
        s.users[kDemoUid].friends = {{kFriendUid, 7, true, "Bee"}};
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow(); }, kWait));
    auto persons = CoreAccess::current().persons;
    auto teamIds = [&] {
        std::vector<int64_t> ids;
        for (const auto& team : persons->cachedTeamList())
            ids.push_back(team->teamId());
        return ids;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return teamIds() == std::vector<int64_t>{0, 3, 7}; }, kWait))
        << ::testing::PrintToString(teamIds());

    std::optional<std::pair<int, QString>> answer;
    ZUSysSelectTeamWindowController* sheet = showSheet(answer);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), ui->mainChatWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The default team comes first, as the person manager orders the teams; the name the model
    // gives it reads as "my contacts" in the interface's language.
    EXPECT_EQ(sheet->groupInfo()->itemText(0),
              ui::localized(QStringLiteral("friendListSectionHeaderRefreshLogic_MyContacts")));
    EXPECT_EQ(sheet->groupInfo()->itemText(1), QStringLiteral("Family"));
    EXPECT_EQ(sheet->groupInfo()->itemText(2), QStringLiteral("Work"));
    EXPECT_EQ(sheet->groupInfo()->currentIndex(), 0);
    QTest::keyClick(sheet->groupInfo(), Qt::Key_Down);
    QTest::keyClick(sheet->groupInfo(), Qt::Key_Down);
    EXPECT_EQ(sheet->groupInfo()->currentIndex(), 2);
    EXPECT_EQ(sheet->selectedIndex(), 2);
    quenda::test::saveScreenshot(sheet, QStringLiteral("team-sheet"));
    sheet->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, QStringLiteral("7"));

    answer.reset();
    sheet = showSheet(answer);
    ASSERT_NE(sheet, nullptr);
    sheet->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, QStringLiteral("0"));

    answer.reset();
    sheet = showSheet(answer);
    ASSERT_NE(sheet, nullptr);
    sheet->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_EQ(answer->first, 0);
    EXPECT_TRUE(answer->second.isNull());
}

// Without a list of friend teams (nobody signed in) the sheet offers the one item "my contacts"
// and OK answers "0"; a team without a name is offered as "my contacts" too.
TEST(TeamSheetAlone, MissingOrNamelessTeamsOfferMyContacts) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    const QString myContacts =
        ui::localized(QStringLiteral("friendListSectionHeaderRefreshLogic_MyContacts"));
    ZUSysSelectTeamWindowController sheet(nullptr);
    // The background read finds no manager; its answer reaches the sheet through the main queue.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_FALSE(sheet.teamList().has_value());
    ASSERT_EQ(sheet.groupInfo()->count(), 1);
    EXPECT_EQ(sheet.groupInfo()->itemText(0), myContacts);
    EXPECT_EQ(sheet.objectValueForItemAtIndex(5), myContacts);
    EXPECT_TRUE(sheet.team().isNull());
    int result = -1;
    QObject::connect(&sheet, &QDialog::finished, [&](int code) { result = code; });
    sheet.show();
    sheet.okButton()->click();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sheet.team(), QStringLiteral("0"));
}

}  // namespace
}  // namespace quenda::app
