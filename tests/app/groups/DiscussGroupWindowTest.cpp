// The discussion-group window in the real application against the test peer, signed in as demo:
// creating from the chat with demo2 behind the verification code, the 407 answer, extending,
// and the picker's rules (fixed entries, the maximum, a person listed twice).
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/chat/ChatManager.h"
#include "app/groups/ContactPickerCells.h"
#include "app/groups/DiscussGroupWindowController.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/TopicManager.h"
#include "model/persons/PersonManager.h"
#include "tests/app/groups/GroupPeerFixture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

class DiscussGroupWindowTest : public test::GroupPeerFixture {
  protected:
    DiscussGroupWindowController* openWindow() {
        DiscussGroupWindowController* window = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto ui = facade.uiManager();
                window = ui && ui->appWindows().discussGroupWindow()
                             ? dynamic_cast<DiscussGroupWindowController*>(
                                   ui->appWindows().discussGroupWindow()->window())
                             : nullptr;
                return window && window->isVisible();
            },
            kWait))
            << "no discussion-group window";
        return window;
    }

    // Clicks a person in the picker's shown lists, as a click on the row does.
    static bool clickPerson(V2SelectContactViewController& picker, int64_t uid) {
        const auto& list = picker.shownTeams();
        for (size_t s = 0; s < list.size(); ++s) {
            for (size_t i = 0; i < list[s]->members.size(); ++i) {
                if (list[s]->members[i]->uid() != uid)
                    continue;
                if (!list[s]->isExpended)
                    picker.sectionHeaderOnClick(picker.listTable(), static_cast<int64_t>(s));
                int64_t flat = 0;
                for (size_t k = 0; k < s; ++k)
                    flat += 1 + (list[k]->isExpended ? static_cast<int64_t>(list[k]->members.size()) : 0);
                picker.shouldSelectRowOriginal(picker.listTable(), static_cast<int64_t>(i),
                                               static_cast<int64_t>(s), flat + 1 + static_cast<int64_t>(i));
                return true;
            }
        }
        return false;
    }
    static int64_t statusIn(const V2SelectContactViewController& picker, int64_t uid) {
        for (const auto& section : picker.shownTeams())
            for (size_t i = 0; i < section->members.size(); ++i)
                if (section->members[i]->uid() == uid)
                    return section->statusAt(i);
        return -99;
    }

    V2ChatVerifyCodeWindowController* codeSheet(QWidget* host) {
        V2ChatVerifyCodeWindowController* sheet = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (auto* candidate : widgetsOf<V2ChatVerifyCodeWindowController>(host))
                    if (candidate->isVisible())
                        sheet = candidate;
                return sheet != nullptr;
            },
            kWait);
        return shown ? sheet : nullptr;
    }
};

// From the chat with demo2: the user fixed and demo2 chosen; a third person picked; the peer asks
// for a code: a wrong one brings the sheet back marked, the right one creates the discussion group
// named after the three display names and opens its chat; extending it lists the members fixed.
TEST_F(DiscussGroupWindowTest, CreatingFromAPersonChatBehindTheVerificationCode) {
    const auto seeded = seed(0, 0, 4);
    peer::scriptTopicVerification(wire, true, "2468");
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    auto persons = CoreAccess::current().persons;
    const int64_t third = seeded.friends[0];
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return persons->getCachedPersonById(UserId(third)) != nullptr; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return persons->cachedTeamList().size() >= 2; }, kWait));
    // The user's own person record (the name the members see) is known before the window opens.
    ASSERT_NE(offMain([persons] { return persons->getPersonById(UserId(kDemoUid)); }), nullptr);

    facade.uiManager()->operations().createDiscussGroupWithPeer(friendCharacter());
    auto* window = openWindow();
    ASSERT_NE(window, nullptr);
    const auto& chosen = window->chosen()->arContacts();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0]->member()->uid(), kDemoUid);
    EXPECT_EQ(chosen[0]->eMemberStatus(), -1);
    EXPECT_EQ(chosen[1]->member()->uid(), kFriendUid);
    EXPECT_EQ(chosen[1]->eMemberStatus(), 1);
    EXPECT_TRUE(window->btnOk()->isEnabled());
    EXPECT_EQ(statusIn(*window->picker(), kFriendUid), 1) << "demo2 shows chosen in the picker";

    ASSERT_TRUE(clickPerson(*window->picker(), third));
    ASSERT_EQ(window->chosen()->selectedContactCount(), 3u);
    EXPECT_EQ(statusIn(*window->picker(), third), 1);
    EXPECT_EQ(window->picker()->singleRowReloads(), 1) << "a toggle redraws its row only";
    EXPECT_EQ(window->selectedTip()->text(), tr("discussGroupWindowController_Selected").arg(3).arg(100));
    quenda::test::saveScreenshot(window, QStringLiteral("discuss-group-window"));

    window->btnOk()->click();
    auto* sheet = codeSheet(window);
    ASSERT_NE(sheet, nullptr) << "no verification sheet";
    EXPECT_FALSE(sheet->bInvalide);
    quenda::test::saveScreenshot(sheet, QStringLiteral("discuss-group-verify-code"));
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("1111"));
    sheet->btnOk->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* again = codeSheet(window);
            return again && again != sheet && again->bInvalide;
        },
        kWait))
        << "a wrong code did not bring the sheet back marked";
    sheet = codeSheet(window);
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("2468"));
    sheet->btnOk->click();

    // The new discussion group: three members, the name of the three display names, its chat.
    int64_t created = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
                for (const auto& [id, topic] : s.topics)
                    if (topic.owner == kDemoUid && topic.members.size() == 3)
                        created = id;
                return created != 0;
            });
        },
        kWait))
        << "no discussion group was created";
    const std::string name = wire.withFamily<peer::SocialState>(
        [&](peer::SocialState& s) { return s.topics[created].name; });
    const auto displayName = [&](int64_t uid) {
        return persons->getCachedPersonById(UserId(uid))->displayName().value_or("");
    };
    EXPECT_EQ(name, displayName(kDemoUid) + "、" + displayName(kFriendUid) + "、" + displayName(third));
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == created; },
                                kWait))
        << "the new chat did not open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWait));
    // demo2 hears of it (its notice waits for its next request).
    EXPECT_TRUE(wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        for (const auto& notice : s.waiting[kFriendUid])
            if (notice.find("create_notify") != std::string::npos &&
                notice.find(std::to_string(created)) != std::string::npos)
                return true;
        return false;
    }));

    // Extending: the current members come fixed.
    auto topics = CoreAccess::current().topics;
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (topic = topics->getCachedTopicById(TopicId(created))) != nullptr; }, kWait));
    facade.uiManager()->operations().addTopicMember(topic);
    auto* extend = openWindow();
    ASSERT_NE(extend, nullptr);
    ASSERT_NE(extend, window);
    ASSERT_EQ(extend->chosen()->arContacts().size(), 3u);
    for (const auto& entry : extend->chosen()->arContacts())
        EXPECT_EQ(entry->eMemberStatus(), -1);
    EXPECT_EQ(statusIn(*extend->picker(), kFriendUid), -1);
    ASSERT_TRUE(clickPerson(*extend->picker(), kFriendUid));
    EXPECT_EQ(statusIn(*extend->picker(), kFriendUid), -1) << "a fixed person toggled";
    const int64_t fourth = seeded.friends[1];
    ASSERT_TRUE(clickPerson(*extend->picker(), fourth));
    extend->btnOk()->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
                return s.topics[created].members.size() == 4;
            });
        },
        kWait));
}

// Opened at once after the sign-in, before the user's own person record was fetched, the
// picker names the user as the signed-in user is named, never by the number.
TEST_F(DiscussGroupWindowTest, TheUsersOwnEntryIsNamedBeforeHisRecordIsFetched) {
    seed(0, 0, 2);
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    auto user = CoreAccess::current().currentUser();
    ASSERT_NE(user, nullptr);
    facade.uiManager()->operations().createDiscussGroupWithPeer(friendCharacter());
    auto* window = openWindow();
    ASSERT_NE(window, nullptr);
    const auto& chosen = window->chosen()->arContacts();
    ASSERT_EQ(chosen.size(), 2u);
    ASSERT_EQ(chosen[0]->member()->uid(), kDemoUid);
    const std::string shown = chosen[0]->member()->displayName().value_or("");
    EXPECT_NE(shown, std::to_string(kDemoUid));
    EXPECT_FALSE(shown.empty());
}

// A 407 with a topic id: the message on the main window and the new discussion group's chat.
TEST_F(DiscussGroupWindowTest, PartialFailureOpensTheNewChat) {
    const auto seeded = seed(0, 0, 4);
    peer::scriptNextTopicCreateCode(wire, 407);
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    auto persons = CoreAccess::current().persons;
    ASSERT_TRUE(QTest::qWaitFor([&] { return persons->cachedTeamList().size() >= 2; }, kWait));
    facade.uiManager()->operations().createDiscussGroupWithPeer(friendCharacter());
    auto* window = openWindow();
    ASSERT_NE(window, nullptr);
    window->btnOk()->click();
    QMessageBox* sheet = waitForAlert(tr("discussGroupWindowController_SorryInviteFailLittle"));
    ASSERT_NE(sheet, nullptr) << "no message on the main window";
    EXPECT_EQ(sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr, main->window());
    int64_t created = 0;
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        for (const auto& [id, topic] : s.topics)
            if (topic.owner == kDemoUid)
                created = id;
        return 0;
    });
    ASSERT_NE(created, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == created; },
                                kWait));
    press(sheet, tr("global_OK"));
}

// The picker's rules on a real friend list: a fixed entry can be neither toggled nor deleted; at
// the maximum the count turns red and unselected people cannot be picked, while unselecting makes
// room again; removing from the chosen pane clears the person everywhere.
TEST_F(DiscussGroupWindowTest, PickerRulesAndTheMaximum) {
    const auto seeded = seed(0, 0, 12);
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto persons = CoreAccess::current().persons;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int64_t uid : seeded.friends)
                if (!persons->getCachedPersonById(UserId(uid)))
                    return false;
            return persons->cachedTeamList().size() >= 2;
        },
        kWait));
    facade.uiManager()->operations().CreateDiscussGroup({std::make_shared<DicussionMemberContext>(
        CoreAccess::current().currentUser(), DicussionMemberContext::Fixed)});
    auto* window = openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->btnOk()->isEnabled()) << "OK with only the user listed";
    window->maxSelectedContactsCount = 5;
    auto& picker = *window->picker();
    ASSERT_TRUE(clickPerson(picker, seeded.friends[0]));
    EXPECT_TRUE(window->btnOk()->isEnabled());
    // The fixed entry's delete button is disabled and does nothing.
    SelectedContactTableCellView* fixedRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* cell : widgetsOf<SelectedContactTableCellView>(window->chosen()))
                if (cell->statusImage == QStringLiteral("DiscussGroupDisableContact"))
                    fixedRow = cell;
            return fixedRow != nullptr;
        },
        kWait));
    EXPECT_FALSE(fixedRow->btnDelete()->isEnabled());
    window->chosen()->btnDeleteClick(fixedRow->btnDelete());
    EXPECT_EQ(window->chosen()->selectedContactCount(), 2u);
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(clickPerson(picker, seeded.friends[static_cast<size_t>(i)]));
    EXPECT_EQ(window->chosen()->selectedContactCount(), 5u);
    EXPECT_TRUE(window->selectedTip()->property("full").toBool()) << "the count is not red";
    ASSERT_TRUE(clickPerson(picker, seeded.friends[4]));
    EXPECT_EQ(statusIn(picker, seeded.friends[4]), 0) << "picked past the maximum";
    ASSERT_TRUE(clickPerson(picker, seeded.friends[3]));  // unselect makes room
    EXPECT_FALSE(window->selectedTip()->property("full").toBool());
    ASSERT_TRUE(clickPerson(picker, seeded.friends[4]));
    EXPECT_EQ(statusIn(picker, seeded.friends[4]), 1);
    quenda::test::saveScreenshot(window, QStringLiteral("discuss-group-window-picked"));

    // Deleting from the chosen pane clears the person in the list without telling the picker's
    // delegate again.
    window->DeleteContact(persons->getCachedPersonById(UserId(seeded.friends[4])));
    EXPECT_EQ(statusIn(picker, seeded.friends[4]), 0);
    window->close();
}

// The name of a new discussion group: display names joined while below 30 characters; a first
// name of 40 characters is used whole.
TEST(DiscussGroupName, JoinsDisplayNamesBelowThirtyCharacters) {
    struct Case {
        std::vector<QString> names;
        QString name;
    };
    const QString forty = QStringLiteral("名").repeated(40);
    const std::vector<Case> cases = {
        {{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")},
         QStringLiteral("甲、乙、丙")},
        {{QStringLiteral("a").repeated(20), QStringLiteral("b").repeated(9),
          QStringLiteral("c")},
         QStringLiteral("a").repeated(20) + QStringLiteral("、") + QStringLiteral("b").repeated(9)
             .left(9)},
        {{QStringLiteral("a").repeated(20), QStringLiteral("b").repeated(10)},
         QStringLiteral("a").repeated(20)},
        {{forty, QStringLiteral("x")}, forty},
        {{}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiscussGroupWindowController::topicNameFor(c.names), c.name)
            << c.name.toStdString();
}

}  // namespace
}  // namespace quenda::app
