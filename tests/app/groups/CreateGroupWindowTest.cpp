// The create-group wizard and the add-members window in the real application against the test
// peer, signed in as demo: the steps and their rules, the creation behind the verification code
// with its refusals, the member filter of an organisation user, and adding members to a group of
// the user's organisation (conversion to an external group, a manager who cannot convert, 451),
// and the same against the organisation's own staff directory: keeping only the staff.
#include <set>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/chat/ChatManager.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/groups/AddGroupMembersViewController.h"
#include "app/groups/AddGroupMemebersWindowController.h"
#include "app/groups/CreateGroupInfoViewController.h"
#include "app/groups/CreateGroupWindowController.h"
#include "app/groups/GroupInfoWindowsInstall.h"
#include "app/groups/GroupOwnerViewController.h"
#include "app/groups/V2SelectContactsCommonViewController.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/notifybox/NotifyBoxInstall.h"
#include "app/notifybox/NotifyBoxContext.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/toolkit/AlertWindow.h"
#include "app/toolkit/ValidateTextField.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/persons/PersonManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/ProtocolAnswers.h"
#include "tests/app/chat/ChatPageText.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/app/groups/GroupPeerFixture.h"
#include "tests/runtime/LogCapture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

class CreateGroupWindowTest : public test::GroupPeerFixture {
  protected:
    template <class Window>
    Window* openedWindow(const char* kind) {
        Window* window = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* holder = facade.uiManager()->windows().find(kind);
                window = holder ? dynamic_cast<Window*>(holder->window()) : nullptr;
                return window && window->isVisible();
            },
            kWait))
            << "no window of kind " << kind;
        return window;
    }

    // The picker lists the teams' members as they are when it is made: every friend (the
    // seeded ones and demo2) must be in the teams first.
    void waitForFriends(size_t friends) {
        auto persons = CoreAccess::current().persons;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                size_t listed = 0;
                for (const auto& team : persons->cachedTeamList())
                    for (const auto& person :
                         persons->getCachedMembersByTeamId(TeamId(team->teamId())))
                        if (person && person->relation() == 2)
                            ++listed;
                return listed >= friends;
            },
            kWait))
            << "the friends never reached their teams";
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

    // Fills the first two steps and arrives on the members step.
    CreateGroupWindowController* wizardAtMembers(const QString& name) {
        GroupWindowSlots::shared().showCreateGroupWindow();
        QPointer<CreateGroupWindowController> window = openedWindow<CreateGroupWindowController>(kCreateGroupWindowKind);
        if (!window)
            return nullptr;
        auto* info = window->groupInfoView();
        QTest::keyClicks(info->txtName(), name);
        QTest::keyClicks(info->txtDesc(), QStringLiteral("Weekly plans"));
        info->btnConfirmProtocol()->setChecked(true);
        info->btnNextStep()->click();
        auto* owner = window->groupOwnerView();
        QTest::keyClicks(owner->txtName(), QStringLiteral("Zhang Wei"));
        QTest::keyClicks(owner->txtIdentity(), QStringLiteral("13800000000"));
        owner->btnNextStep()->click();
        EXPECT_EQ(window->currentStep(), 2u);
        return window;
    }

    // Signed in with every friend listed, the wizard at its members step for a group called
    // `name` and demo2 picked there; each step is asserted.
    struct WizardWithTheFriend {
        std::shared_ptr<V2ChatWindowController> main;
        QPointer<CreateGroupWindowController> window;
    };
    void wizardWithTheFriendPicked(const QString& name, WizardWithTheFriend& in) {
        ASSERT_NE(signedIn(), nullptr);
        in.main = mainWindow();
        ASSERT_NE(in.main, nullptr);
        waitForFriends(5);
        in.window = wizardAtMembers(name);
        ASSERT_NE(in.window, nullptr);
        ASSERT_TRUE(pick(*in.window->addMembersView()->picker()->picker(), kFriendUid));
    }

    V2ChatVerifyCodeWindowController* codeSheet(QWidget* host, V2ChatVerifyCodeWindowController* not_ = nullptr) {
        V2ChatVerifyCodeWindowController* sheet = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (auto* candidate : widgetsOf<V2ChatVerifyCodeWindowController>(host))
                    if (candidate->isVisible() && candidate != not_)
                        sheet = candidate;
                return sheet != nullptr;
            },
            kWait);
        return sheet;
    }
    static ZuAlertWindowController* filterAlert(QWidget* host) {
        ZuAlertWindowController* alert = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (auto* candidate : widgetsOf<ZuAlertWindowController>(host))
                    if (candidate->isVisible())
                        alert = candidate;
                return alert != nullptr;
            },
            kWait);
        return alert;
    }
    // The group the peer made last for demo, or 0.
    int64_t createdGroup(const std::string& name) {
        return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            int64_t found = 0;
            for (const auto& [gid, group] : s.groups)
                if (group.name == name)
                    found = gid;
            return found;
        });
    }
    std::vector<int64_t> addedTo(int64_t gid) {
        std::vector<int64_t> added;
        for (const auto& [id, members] : peer::groupWindowState(wire).adds)
            if (id == gid)
                added.insert(added.end(), members.begin(), members.end());
        return added;
    }
    // demo as a user of organisation `corp`, as the peer's answer to the organisation query
    // names it from now on (the device not authorised there: no directory is asked, and nobody
    // counts as staff). Before the sign-in; every look at the user's record agrees with it.
    void makeOrganisationUser(int64_t corp) {
        const std::string status = "<status has_next=\"0\"><corporation" +
                                   peer::xmlAttribute("corp_id", std::to_string(corp)) +
                                   "/></status>";
        peer::scriptProtocol(wire, [&](peer::PeerProtocolScript& script) {
            script.statusPages = {status};
            script.statusAnswers = 0;
        });
    }
    // Signed in, the user's record names the organisation: it comes with the organisation
    // query after the sign-in, later when the machine is busy.
    static bool organisationRead(int64_t corp) {
        return QTest::qWaitFor(
            [&] {
                auto user = CoreAccess::current().currentUser();
                return user && user->corp_id() == corp;
            },
            kWait);
    }
    // Picks a person once the picker lists it.
    static bool pick(V2SelectContactViewController& picker, int64_t uid) {
        // A collapsed team lists its members once opened.
        const auto found = [&] {
            if (clickPerson(picker, uid))
                return true;
            const auto& list = picker.shownTeams();
            for (size_t s = 0; s < list.size(); ++s)
                if (!list[s]->isExpended)
                    picker.sectionHeaderOnClick(picker.listTable(), static_cast<int64_t>(s));
            return clickPerson(picker, uid);
        };
        if (QTest::qWaitFor(found, kWait))
            return true;
        std::string listed;
        for (const auto& section : picker.shownTeams()) {
            listed += "[";
            for (const auto& member : section->members)
                listed += std::to_string(member->uid()) + " ";
            listed += "] ";
        }
        ADD_FAILURE() << "mode " << picker.switchType() << " lists " << listed;
        return false;
    }
};

// The steps: heights 341, 221 and 511; Next on the first step needs a name and the ticked box;
// on the second a name and a valid identity (10 digits show the phone error, 11 pass; letters
// cannot be typed; switching the kind clears the field); Back goes back.
TEST_F(CreateGroupWindowTest, StepsAndTheirRules) {
    seed(0, 0, 4);
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    waitForFriends(5);
    GroupWindowSlots::shared().showCreateGroupWindow();
    QPointer<CreateGroupWindowController> window = openedWindow<CreateGroupWindowController>(kCreateGroupWindowKind);
    ASSERT_NE(window, nullptr);
    GroupWindowSlots::shared().showCreateGroupWindow();
    EXPECT_EQ(openedWindow<CreateGroupWindowController>(kCreateGroupWindowKind), window)
        << "a second wizard was made";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == 341; }, 2000))
        << "height " << window->height();
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the user can resize";
    const int top = window->geometry().top();

    auto* info = window->groupInfoView();
    EXPECT_FALSE(info->btnNextStep()->isEnabled());
    QTest::keyClicks(info->txtName(), QStringLiteral("Reading club"));
    EXPECT_FALSE(info->btnNextStep()->isEnabled()) << "Next before the terms are accepted";
    info->btnConfirmProtocol()->setChecked(true);
    EXPECT_TRUE(info->btnNextStep()->isEnabled());
    info->btnConfirmProtocol()->setChecked(false);
    EXPECT_FALSE(info->btnNextStep()->isEnabled());
    info->btnConfirmProtocol()->setChecked(true);
    info->txtDesc()->clear();
    QTest::keyClicks(info->txtDesc(), QString(101, QChar(u'd')));
    EXPECT_EQ(info->txtDesc()->text().size(), 100);
    info->txtName()->clear();
    QTest::keyClicks(info->txtName(), QString(31, QChar(u'n')));
    EXPECT_EQ(info->txtName()->text().size(), 30);
    info->txtName()->setText(QStringLiteral("Reading club"));
    info->txtDesc()->setText(QStringLiteral("Books every week"));
    EXPECT_EQ(info->friendLevel(), 2);
    EXPECT_EQ(window->stepText(0)->styleSheet(), QStringLiteral("color: rgb(32, 130, 242);"));
    quenda::test::saveScreenshot(window, QStringLiteral("create-group-step1"));

    info->btnNextStep()->click();
    EXPECT_EQ(window->currentStep(), 1u);
    // The height changes over several frames, the top edge staying where it was.
    std::set<int> heights;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            heights.insert(window->height());
            EXPECT_EQ(window->minimumSize(), window->maximumSize());
            return window->height() == 221;
        },
        2000))
        << "height " << window->height();
    EXPECT_GT(heights.size(), 2u) << "the height was not animated";
    EXPECT_EQ(window->geometry().top(), top);
    auto* owner = window->groupOwnerView();
    EXPECT_FALSE(owner->btnNextStep()->isEnabled());
    QTest::keyClicks(owner->txtName(), QStringLiteral("Zhang Wei"));
    EXPECT_TRUE(owner->btnNextStep()->isEnabled());
    QTest::keyClicks(owner->txtIdentity(), QStringLiteral("ab138000000"));
    EXPECT_EQ(owner->txtIdentity()->text(), QStringLiteral("138000000")) << "letters were typed";
    owner->txtIdentity()->clear();
    QTest::keyClicks(owner->txtIdentity(), QStringLiteral("1380000000"));
    owner->btnNextStep()->click();
    EXPECT_EQ(window->currentStep(), 1u) << "ten digits passed";
    EXPECT_TRUE(owner->identityErrorTipTxt()->isVisible());
    EXPECT_EQ(owner->identityErrorTipTxt()->text(), tr("groupOwnerViewController_TelephoneNo"));
    EXPECT_EQ(owner->identityErrorTipTxt()->styleSheet(), QStringLiteral("color: rgb(255, 102, 155);"));
    EXPECT_TRUE(owner->txtIdentity()->showInvalid());
    quenda::test::saveScreenshot(window, QStringLiteral("create-group-step2-error"));
    owner->cmbIdentity()->setCurrentIndex(GroupOwnerViewController::Email);
    EXPECT_TRUE(owner->txtIdentity()->text().isEmpty());
    EXPECT_FALSE(owner->identityErrorTipTxt()->isVisible());
    EXPECT_FALSE(owner->txtIdentity()->showInvalid());
    owner->cmbIdentity()->setCurrentIndex(GroupOwnerViewController::Phone);
    QTest::keyClicks(owner->txtIdentity(), QStringLiteral("138000000001"));
    EXPECT_EQ(owner->txtIdentity()->text().size(), 11);
    owner->btnLastStep()->click();
    EXPECT_EQ(window->currentStep(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == 341; }, 2000))
        << "height " << window->height();
    EXPECT_EQ(info->txtName()->text(), QStringLiteral("Reading club")) << "the page lost its content";
    info->btnNextStep()->click();
    owner->btnNextStep()->click();
    EXPECT_EQ(window->currentStep(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == 511; }, 2000))
        << "height " << window->height();
    auto* members = window->addMembersView();
    ASSERT_TRUE(pick(*members->picker()->picker(), kFriendUid));
    ASSERT_EQ(members->selectedContact().size(), 1u);
    quenda::test::saveScreenshot(window, QStringLiteral("create-group-step3"));
    members->btnBack()->click();
    EXPECT_EQ(window->currentStep(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == 221; }, 2000))
        << "height " << window->height();
    window->close();
}

TEST(GroupOwnerIdentity, Kinds) {
    const struct {
        int kind;
        QString text;
        bool valid;
    } cases[] = {
        {GroupOwnerViewController::Phone, QStringLiteral("1380000000"), false},
        {GroupOwnerViewController::Phone, QStringLiteral("13800000000"), true},
        {GroupOwnerViewController::Email, QStringLiteral("a.b@mail.cn"), true},
        {GroupOwnerViewController::Email, QStringLiteral("a@mail.c"), false},
        {GroupOwnerViewController::Email, QStringLiteral("a@mail.abcde"), false},
        {GroupOwnerViewController::Email, QStringLiteral("a@mail.info"), true},
        {GroupOwnerViewController::Email, QStringLiteral("a b@mail.com"), false},
        {GroupOwnerViewController::IdCard, QString(17, QChar(u'1')), false},
        {GroupOwnerViewController::IdCard, QString(18, QChar(u'1')), true},
        {7, QStringLiteral("anything"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GroupOwnerViewController::isValidIdentity(c.kind, c.text), c.valid)
            << c.kind << " " << c.text.toStdString();
}

// Creating behind the code: a cancelled sheet gives the create button back; a wrong code (410)
// brings the sheet back marked; 413 shows its text; then the group is created with the request
// filled from the steps, demo2 is added and the new group's chat opens. Neither the owner's name
// and phone number nor the typed code reach the log.
TEST_F(CreateGroupWindowTest, CreatingBehindTheCode) {
    quenda::test::LogCapture log;
    seed(0, 0, 4);
    scriptGroupWindows(wire, [](peer::GroupWindowState& g) {
        g.createNeedsCode = true;
        g.code = "1357";
    });
    WizardWithTheFriend in;
    ASSERT_NO_FATAL_FAILURE(wizardWithTheFriendPicked(QStringLiteral("Reading club"), in));
    auto main = in.main;
    QPointer<CreateGroupWindowController> window = in.window;
    auto* members = window->addMembersView();

    members->btnCreate()->click();
    EXPECT_FALSE(members->btnCreate()->isEnabled());
    auto* sheet = codeSheet(window);
    ASSERT_NE(sheet, nullptr);
    quenda::test::saveScreenshot(window, QStringLiteral("create-group-verify-code"));
    sheet->btnCancel->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return members->btnCreate()->isEnabled(); }, kWait))
        << "a cancelled sheet left the create button disabled";
    EXPECT_TRUE(peer::groupWindowState(wire).createBodies.empty());

    members->btnCreate()->click();
    sheet = codeSheet(window);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("0000"));
    sheet->btnOk->click();
    auto* again = codeSheet(window, sheet);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->bInvalide);
    scriptGroupWindows(wire, [](peer::GroupWindowState& g) { g.nextCreateCode = 413; });
    QTest::keyClicks(again->verifyCodeField, QStringLiteral("1357"));
    again->btnOk->click();
    QMessageBox* refused = waitForAlert(tr("createGroupWindowController_SorryForbiddenWord"));
    ASSERT_NE(refused, nullptr) << "413 showed no text";
    press(refused, tr("global_OK"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return members->btnCreate()->isEnabled(); }, kWait));
    EXPECT_EQ(createdGroup("Reading club"), 0);

    members->btnCreate()->click();
    sheet = codeSheet(window);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("1357"));
    sheet->btnOk->click();
    int64_t gid = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (gid = createdGroup("Reading club")) != 0; }, kWait));
    const std::string body = peer::groupWindowState(wire).createBodies.back();
    for (const char* part : {"name=\"Reading club\"", "desc=\"Weekly plans\"", "friendly_level=\"2\"",
                             "inner_group=\"0\"", "mphone=\"13800000000\""})
        EXPECT_NE(body.find(part), std::string::npos) << part << " not in " << body;
    EXPECT_EQ(body.find("email="), std::string::npos);
    EXPECT_TRUE(QTest::qWaitFor([&] { return addedTo(gid) == std::vector<int64_t>{kFriendUid}; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == gid; }, kWait))
        << "the new group's chat did not open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
    // The owner's name and phone number and the typed codes stay out of the log (which did
    // record the flow).
    EXPECT_FALSE(log.linesContaining("create").empty()) << "the log recorded nothing of the flow";
    // Four digits may well be part of a stamp or an id: the code counts only next to "code".
    const struct {
        const char* secret;
        const char* near;
    } secrets[] = {{"13800000000", ""}, {"Zhang Wei", ""}, {"1357", "ode"}};
    for (const auto& [secret, near] : secrets)
        for (const auto& line : log.linesContaining(secret))
            if (line.find(near) != std::string::npos)
                ADD_FAILURE() << secret << " logged: " << line;
}

// A group created with a friend as member: every member hears who was added, the friend (not
// signed in here, so the notice waits for it) thereby learns of the group, and demo's client
// takes the notice for its own group as a member who saw the friend come.
TEST_F(CreateGroupWindowTest, CreatingWithAFriendTellsEveryMember) {
    quenda::test::LogCapture log;
    seed(0, 0, 4);
    WizardWithTheFriend in;
    ASSERT_NO_FATAL_FAILURE(wizardWithTheFriendPicked(QStringLiteral("Lunch club"), in));
    auto main = in.main;
    QPointer<CreateGroupWindowController> window = in.window;
    auto* members = window->addMembersView();
    members->btnCreate()->click();
    int64_t gid = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (gid = createdGroup("Lunch club")) != 0; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return addedTo(gid) == std::vector<int64_t>{kFriendUid}; }, kWait));
    const std::string group = "gid=\"" + std::to_string(gid) + "\"";
    const std::string added = "<member imid=\"" + std::to_string(kFriendUid) + "\"/>";
    const auto told = [&] {
        for (const auto& notice : peer::waitingNotices(wire, kFriendUid))
            if (notice.find("add_member_notify") != std::string::npos &&
                notice.find(group) != std::string::npos && notice.find(added) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(told()) << "the friend was not told it was added";
    const std::string handled = "handleGroupAddMembers: " + std::to_string(gid);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.linesContaining(handled).empty(); }, kWait))
        << "demo's client never heard that the friend joined";
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == gid; }, kWait))
        << "the new group's chat did not open";
}

// The chat page's web engine runs as root here and without a GPU.
[[maybe_unused]] const bool kGroupTipsWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The same in the application with its chat page and its group tips, as it starts in English,
// and demo2 as a quenda-chat process of its own.
class GroupTipsWindowTest : public CreateGroupWindowTest {
  protected:
    void SetUp() override {
        installChatPage(chatPageSupply());
        CreateGroupWindowTest::SetUp();
    }
    void TearDown() override {
        if (demo2) {
            demo2->send("quit");
            (void)demo2->waitLine("bye");
            demo2.reset();
        }
        CreateGroupWindowTest::TearDown();
        setNotifyBoxServiceSource(nullptr);
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        CreateGroupWindowTest::installHooks(hooks);
        installNotifyBox(hooks);
    }
    std::unique_ptr<quenda::test::ChildProcess> demo2;
};

// A group created in the English interface shows its tip in English in its chat; when demo2
// leaves it (the peer's leave, from demo2's own client), demo, who stays, sees that in the chat,
// in English too.
TEST_F(GroupTipsWindowTest, AGroupsTipsReadInEnglishAndAMemberWhoLeavesIsSeenLeaving) {
    seed(0, 0, 4);
    WizardWithTheFriend in;
    ASSERT_NO_FATAL_FAILURE(wizardWithTheFriendPicked(QStringLiteral("Lunch club"), in));
    auto main = in.main;
    in.window->addMembersView()->btnCreate()->click();
    int64_t gid = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (gid = createdGroup("Lunch club")) != 0; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == gid; }, kWait))
        << "the new group's chat did not open";
    main->window()->resize(900, 620);
    const QString added = QStringLiteral("Added to the group Lunch club(%1): ").arg(gid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quenda::test::chatPageText(*main).contains(added); }, kWait))
        << quenda::test::chatPageText(*main).toStdString();
    EXPECT_FALSE(quenda::test::chatPageText(*main).contains(QStringLiteral("已被添加进群")));
    quenda::test::saveScreenshot(main->window(), QStringLiteral("group-created-tip-english"));

    // demo2's own client signs in as demo2.
    peer::PeerLoginScript script;
    script.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
    wire.setLoginScript(script);
    demo2 = startChatProcess("demo2");
    demo2->send("leavegroup " + std::to_string(gid));
    const auto answered = demo2->waitLine("leavegroup " + std::to_string(gid) + " ");
    ASSERT_TRUE(answered) << "demo2's client never answered";
    ASSERT_EQ(*answered, "leavegroup " + std::to_string(gid) + " 200");
    const QString left = QStringLiteral(" left the group Lunch club(%1)").arg(gid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quenda::test::chatPageText(*main).contains(left); }, kWait))
        << quenda::test::chatPageText(*main).toStdString();
    quenda::test::saveScreenshot(main->window(), QStringLiteral("group-member-left-tip"));
}

// An organisation user picks a person who is not staff: the filter asks. "External" creates an
// external group with everyone; "corporate" with only non-staff creates the group without
// members and opens its chat.
TEST_F(CreateGroupWindowTest, OrganisationUserAndTheMemberFilter) {
    seed(0, 0, 4);
    makeOrganisationUser(77);
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    waitForFriends(5);
    ASSERT_TRUE(organisationRead(77)) << "demo's record never named the organisation";

    struct Case {
        const char* name;
        bool external;
    };
    for (const Case& c : {Case{"External club", true}, Case{"Staff club", false}}) {
        QPointer<CreateGroupWindowController> window = wizardAtMembers(QString::fromUtf8(c.name));
        ASSERT_NE(window, nullptr);
        auto* members = window->addMembersView();
        ASSERT_TRUE(pick(*members->picker()->picker(), kFriendUid));
        members->btnCreate()->click();
        auto* alert = filterAlert(window);
        ASSERT_NE(alert, nullptr) << "no member filter for " << c.name;
        const QString display =
            QString::fromStdString(CoreAccess::current()
                                       .persons->getCachedPersonById(UserId(kFriendUid))
                                       ->displayName()
                                       .value_or(""));
        EXPECT_EQ(alert->detailLabel->text(),
                  tr("CorpGroupHasNonStaffMember_SingleMemberTips").arg(display) +
                      tr("createGroupWindowController_CreateCorpGroupTips"));
        EXPECT_EQ(alert->okBtn->text(), tr("createGroupWindowController_Optin_ExternalGroup"));
        EXPECT_EQ(alert->cancelBtn->text(), tr("createGroupWindowController_Option_CorpGroup"));
        if (c.external)
            quenda::test::saveScreenshot(alert, QStringLiteral("member-filter-create"));
        (c.external ? alert->okBtn : alert->cancelBtn)->click();
        int64_t gid = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (gid = createdGroup(c.name)) != 0; }, kWait)) << c.name;
        const std::string body = peer::groupWindowState(wire).createBodies.back();
        EXPECT_NE(body.find(c.external ? "inner_group=\"0\"" : "inner_group=\"77\""), std::string::npos)
            << body;
        EXPECT_TRUE(QTest::qWaitFor([&] { return main->context() && main->context()->uid() == gid; }, kWait))
            << c.name;
        const auto added = c.external ? std::vector<int64_t>{kFriendUid} : std::vector<int64_t>{};
        ASSERT_TRUE(peerRoundTrip());
        EXPECT_TRUE(QTest::qWaitFor([&] { return addedTo(gid) == added; }, kWait));
        EXPECT_EQ(addedTo(gid), added) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
    }
}

// Adding to a group of the user's organisation: the owner converts it (inner_group "0", then
// the add); a manager who is not the owner cannot convert and adds nobody; 451 keeps the window
// open with its text. A group of no organisation adds without asking.
TEST_F(CreateGroupWindowTest, AddingMembersToAnOrganisationGroup) {
    const auto seeded = seed(2, 0, 10);
    const int64_t own = seeded.groups[0];
    const int64_t managed = seeded.groups[1];
    const int64_t outsider = seeded.friends[9];
    const int64_t outsider2 = seeded.friends[8];
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[own].innerGroup = 77;
        s.groups[managed].innerGroup = 77;
        s.groups[managed].owner = kFriendUid;
        s.groups[managed].managers = {kDemoUid};
        return 0;
    });
    makeOrganisationUser(77);
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    waitForFriends(11);
    ASSERT_TRUE(organisationRead(77)) << "demo's record never named the organisation";
    auto groups = CoreAccess::current().groups;
    std::shared_ptr<ZuBMGroup> ownGroup, managedGroup;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ownGroup = groups->getCachedGroupById(GroupId(own));
            managedGroup = groups->getCachedGroupById(GroupId(managed));
            return ownGroup && managedGroup && groups->isMyGroup(GroupId(own)) &&
                   groups->isMyGroup(GroupId(managed)) && ownGroup->inner_group() == 77 &&
                   managedGroup->isManager(kDemoUid);
        },
        kWait));

    // The manager who is not the owner: one button, nothing added, the window stays.
    GroupWindowSlots::shared().showAddGroupMember(managedGroup);
    QPointer<AddGroupMemebersWindowController> window =
        openedWindow<AddGroupMemebersWindowController>(kAddGroupMembersWindowKind);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pick(*window->addGroupMemebersViewController()->picker()->picker(), outsider));
    window->okBtn()->click();
    auto* alert = filterAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->okBtn->text(), tr("addGroupMemebersWindowController_Option_Ok"));
    EXPECT_TRUE(alert->cancelBtn->isHidden()) << "the manager was offered a second button";
    alert->okBtn->click();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(addedTo(managed).empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->okBtn()->isEnabled());
    window->close();

    // The owner: 451 first, then the conversion and the add.
    GroupWindowSlots::shared().showAddGroupMember(ownGroup);
    window = openedWindow<AddGroupMemebersWindowController>(kAddGroupMembersWindowKind);
    ASSERT_NE(window, nullptr);
    GroupWindowSlots::shared().showAddGroupMember(ownGroup);
    EXPECT_EQ(openedWindow<AddGroupMemebersWindowController>(kAddGroupMembersWindowKind), window);
    auto* picker = window->addGroupMemebersViewController()->picker()->picker();
    ASSERT_TRUE(pick(*picker, outsider));
    quenda::test::saveScreenshot(window, QStringLiteral("add-group-members"));
    window->okBtn()->click();
    alert = filterAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->okBtn->text(), tr("addGroupMemebersWindowController_Option_ConvertToExternalGroup"));
    EXPECT_EQ(alert->cancelBtn->text(), tr("addGroupMemebersWindowController_Option_Cancle"));
    quenda::test::saveScreenshot(alert, QStringLiteral("member-filter-add"));
    // The other button with only non-staff: nothing added, the window stays.
    alert->cancelBtn->click();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(addedTo(own).empty());
    EXPECT_TRUE(window->okBtn()->isEnabled());

    scriptGroupWindows(wire, [](peer::GroupWindowState& g) { g.nextAddCode = 451; });
    window->okBtn()->click();
    filterAlert(window)->okBtn->click();
    QMessageBox* often = waitForAlert(tr("groupUtility_AddSoOften"));
    ASSERT_NE(often, nullptr) << "451 showed no text";
    press(often, tr("global_OK"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->okBtn()->isEnabled(); }, kWait));
    // The group was converted before the refused add.
    auto infos = peer::groupWindowState(wire).setInfos;
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back()["inner_group"], "0");
    EXPECT_EQ(ownGroup->inner_group(), 0);

    // Now external: the add goes without asking.
    ASSERT_TRUE(pick(*picker, outsider2));
    window->okBtn()->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto list = peer::groupMembers(wire, own);
            return std::count(list.begin(), list.end(), outsider) == 1 &&
                   std::count(list.begin(), list.end(), outsider2) == 1;
        },
        kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
}

// demo signed in as a member of the peer's organisation (corporation 35): the directory lists
// demo2 and friends 8 and 9; friends 10 and 11 are no staff. demo owns three groups of the
// organisation.
class OrganisationGroupTest : public test::WithOrganisation<CreateGroupWindowTest> {};

// The add-members window of a group of the user's organisation, with the staff told apart by the
// directory's records (nobody's organisation is set by hand): staff only are added without a
// question; a mix asks, names the first outsider and their number; "Add staff only" adds the
// staff and keeps the group the organisation's, "Make it external" converts it and adds everyone.
TEST_F(OrganisationGroupTest, KeepingOnlyStaffOrConvertingAgainstTheDirectory) {
    const auto seeded = seed(5, 0, 12);
    const int64_t staff1 = seeded.friends[8], staff2 = seeded.friends[9];
    const int64_t outsider1 = seeded.friends[10], outsider2 = seeded.friends[11];
    joinOrganisation(peer::demoOrganisation(kDemoUid, kFriendUid, {staff1, staff2}));
    enum class Answer { None, OnlyStaff, Convert };
    struct Case {
        const char* name;
        int64_t gid;
        std::vector<int64_t> picks;
        Answer answer;
        std::vector<int64_t> added;
        bool converted;
    };
    // Groups 0, 2 and 4 of the seed are demo's own; none holds friends 8 to 11.
    const Case cases[] = {
        {"staff only", seeded.groups[0], {staff1, staff2}, Answer::None, {staff1, staff2}, false},
        {"a mix, keeping only staff", seeded.groups[2], {staff1, outsider1, staff2, outsider2},
         Answer::OnlyStaff, {staff1, staff2}, false},
        {"a mix, made external", seeded.groups[4], {outsider1, staff1, outsider2}, Answer::Convert,
         {outsider1, staff1, outsider2}, true},
    };
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        for (const Case& c : cases)
            s.groups[c.gid].innerGroup = 35;
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    waitForFriends(13);
    auto staff = CoreAccess::current().staff;
    ASSERT_NE(staff, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto user = CoreAccess::current().currentUser();
            if (!user || user->corp_id() != 35)
                return false;
            for (int64_t uid : {staff1, staff2}) {
                auto record = staff->getCacheStaffById(UserId(uid));
                if (!record || !record->isValidStaff() || record->corpId() != 35)
                    return false;
            }
            return true;
        },
        kWait))
        << "demo never joined the organisation or the directory records never arrived";
    auto groups = CoreAccess::current().groups;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ZuBMGroup> group;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                group = groups->getCachedGroupById(GroupId(c.gid));
                return group && groups->isMyGroup(GroupId(c.gid)) && group->inner_group() == 35;
            },
            kWait));
        const size_t setInfosBefore = peer::groupWindowState(wire).setInfos.size();
        GroupWindowSlots::shared().showAddGroupMember(group);
        QPointer<AddGroupMemebersWindowController> window =
            openedWindow<AddGroupMemebersWindowController>(kAddGroupMembersWindowKind);
        ASSERT_NE(window, nullptr);
        auto* members = window->addGroupMemebersViewController();
        for (int64_t uid : c.picks)
            ASSERT_TRUE(pick(*members->picker()->picker(), uid));
        ASSERT_EQ(members->selectedContact().size(), c.picks.size());
        if (c.answer == Answer::OnlyStaff)
            quenda::test::saveScreenshot(window, QStringLiteral("add-group-members-staff-mix"));
        window->okBtn()->click();
        if (c.answer != Answer::None) {
            auto* alert = filterAlert(window);
            ASSERT_NE(alert, nullptr) << "no member filter";
            // The first outsider in the order picked, and how many outsiders there are.
            std::vector<std::shared_ptr<ZuBMPerson>> outsiders;
            for (const auto& member : members->selectedContact())
                if (member->uid() == outsider1 || member->uid() == outsider2)
                    outsiders.push_back(member);
            ASSERT_EQ(outsiders.size(), 2u);
            const QString first = QString::fromStdString(outsiders.front()->displayName().value_or(""));
            EXPECT_EQ(alert->detailLabel->text(),
                      tr("CorpGroupHasNonStaffMember_MultiMemberTips").arg(first, QStringLiteral("2")) +
                          tr("addGroupMemebersWindowController_CorpGroupAddMemberTipsForGroupHost"));
            EXPECT_EQ(alert->okBtn->text(), tr("addGroupMemebersWindowController_Option_ConvertToExternalGroup"));
            EXPECT_EQ(alert->cancelBtn->text(), tr("addGroupMemebersWindowController_Option_OnlyStaffMember"));
            if (c.answer == Answer::OnlyStaff)
                quenda::test::saveScreenshot(alert, QStringLiteral("member-filter-only-staff"));
            (c.answer == Answer::Convert ? alert->okBtn : alert->cancelBtn)->click();
        } else {
            // No question: the window closes by itself once the add went through.
            const auto questioned = [&] {
                if (window)
                    for (auto* alert : widgetsOf<ZuAlertWindowController>(window))
                        if (alert->isVisible())
                            return true;
                return false;
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible() || questioned(); }, kWait));
            EXPECT_FALSE(questioned()) << "staff only were questioned";
        }
        std::vector<int64_t> expected = c.added;
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto added = addedTo(c.gid);
                std::sort(added.begin(), added.end());
                return added == expected;
            },
            kWait))
            << "added " << testing::PrintToString(addedTo(c.gid));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
        const auto infos = peer::groupWindowState(wire).setInfos;
        if (c.converted) {
            ASSERT_EQ(infos.size(), setInfosBefore + 1);
            EXPECT_EQ(infos.back().at("gid"), std::to_string(c.gid));
            EXPECT_EQ(infos.back().at("inner_group"), "0");
            EXPECT_EQ(group->inner_group(), 0);
        } else {
            EXPECT_EQ(infos.size(), setInfosBefore) << "the group was changed";
            EXPECT_EQ(group->inner_group(), 35);
        }
    }
}

}  // namespace
}  // namespace quenda::app
