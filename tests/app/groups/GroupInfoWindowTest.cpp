// The group information window in the real application against the test peer, signed in as
// demo: the information page of an owner and of a plain member, the settings page, the members
// page (administrators, removal, card name, the transfer behind its code) and a window whose
// group stops being the user's.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/groups/GroupInfoAdapter.h"
#include "app/groups/GroupInfoMemberViewController.h"
#include "app/groups/GroupInfoSettingViewController.h"
#include "app/groups/GroupInfoViewController.h"
#include "app/groups/GroupInfoWindowController.h"
#include "app/groups/GroupInfoWindowsInstall.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ListItems.h"
#include "app/notifybox/NotifyBoxInstall.h"
#include "app/services/NotifyBoxService.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/toolkit/AlertWindow.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "runtime/base/ChatTypes.h"
#include "model/store/BoxMessageRow.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "tests/app/groups/GroupPeerFixture.h"
#include "tests/model/messaging/ChildProcess.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

class GroupInfoWindowTest : public test::GroupPeerFixture {
  protected:
    std::shared_ptr<ZuBMGroup> cachedGroup(int64_t gid) {
        std::shared_ptr<ZuBMGroup> group;
        auto groups = CoreAccess::current().groups;
        // Only the user's own groups open this window: the group list must be in too.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return (group = groups->getCachedGroupById(GroupId(gid))) != nullptr &&
                       groups->isMyGroup(GroupId(gid));
            },
            kWait))
            << "group " << gid << " never reached the cache";
        return group;
    }

    GroupInfoWindowController* openWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) {
        GroupWindowSlots::shared().showGroupInfoWindow(group, tab);
        GroupInfoWindowController* window = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* holder = facade.uiManager()->windows().find(kGroupInfoWindowKind);
                window = holder ? dynamic_cast<GroupInfoWindowController*>(holder->window()) : nullptr;
                return window && window->isVisible();
            },
            kWait))
            << "no group information window";
        return window;
    }

    // The rows of the members page once `count` members are listed.
    static bool waitForRows(GroupInfoMemberViewController& page, size_t count) {
        return QTest::qWaitFor([&] { return page.adapter().memberSource().size() == count; }, kWait);
    }
    static std::string orderOf(GroupInfoMemberViewController& page) {
        std::string order;
        for (const auto& member : page.adapter().memberSource())
            order += std::to_string(member->uid()) + " ";
        return order;
    }
    static int rowOf(GroupInfoMemberViewController& page, int64_t uid) {
        const auto& list = page.adapter().memberSource();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->uid() == uid)
                return static_cast<int>(i);
        return -1;
    }

    std::vector<std::map<std::string, std::string>> setInfosOf(int64_t gid) {
        std::vector<std::map<std::string, std::string>> found;
        for (auto& info : peer::groupWindowState(wire).setInfos)
            if (info["gid"] == std::to_string(gid))
                found.push_back(info);
        return found;
    }
    int requestsWith(const std::string& text) {
        return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            return static_cast<int>(std::count_if(s.requests.begin(), s.requests.end(),
                [&](const std::string& r) { return r.find(text) != std::string::npos; }));
        });
    }
    bool noticeWaits(int64_t uid, const std::string& method, const std::string& text) {
        for (const auto& notice : peer::waitingNotices(wire, uid))
            if (notice.find(method) != std::string::npos && notice.find(text) != std::string::npos)
                return true;
        return false;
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
};

// demo owns G with the seeded friends and demo2. The information page: every field editable,
// the limits of the four fields; a remark saved by a click on the page stays saved after
// Cancel; at OK only the changed bulletin goes out, demo2 hears of it and demo's cache follows.
TEST_F(GroupInfoWindowTest, OwnerEditsTheBulletinAndTheRemark) {
    const auto seeded = seed(1, 0, 4);
    const int64_t gid = seeded.groups.front();
    peer::setGroupDetails(wire, gid, {"Old bulletin", "About us", 2});
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);

    QPointer<GroupInfoWindowController> window = openWindow(group, GroupInfoWindowController::kInfoTab);
    ASSERT_NE(window, nullptr);
    auto* page = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->boardcastField()->text() == "Old bulletin"; }, kWait));
    EXPECT_EQ(window->selectedTab(), 0);
    EXPECT_EQ(page->nameField()->text(), QString::fromStdString(group->groupName().value_or("")));
    EXPECT_EQ(window->windowTitle(), tr("groupInfoWindowController_GroupSetting").arg(page->nameField()->text()));
    EXPECT_EQ(page->idField()->text(), tr("groupInfoViewController_Num").arg(QString::number(gid)));
    EXPECT_TRUE(page->isOwner());
    for (QLineEdit* field : {page->nameField(), page->boardcastField(), page->descriptionField(),
                             page->remarkField()})
        EXPECT_FALSE(field->isReadOnly()) << field->objectName().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return page->ownerField()->text() != tr("groupInfoViewController_GroupMaster"); }, kWait))
        << "the owner's name never came";
    EXPECT_FALSE(page->corpIconView()->isVisible()) << "demo belongs to no organisation";
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-owner"));

    // Length limits in UTF-16 units: one more character is refused.
    const struct {
        QLineEdit* field;
        int limit;
    } limits[] = {{page->nameField(), 30},
                  {page->boardcastField(), 100},
                  {page->descriptionField(), 100},
                  {page->remarkField(), 20}};
    for (const auto& row : limits) {
        const QString before = row.field->text();
        row.field->clear();
        QTest::keyClicks(row.field, QString(row.limit + 1, QChar(u'x')));
        EXPECT_EQ(row.field->text().size(), row.limit) << row.field->objectName().toStdString();
        row.field->setText(before);
    }

    // The remark goes out at a click on an empty part of the page; Cancel does not undo it.
    page->remarkField()->setText(QStringLiteral("My %1 group"));
    page->boardcastField()->setText(QStringLiteral("dropped by cancel"));
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(page->width() - 5, page->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return peer::groupWindowState(wire).remarks[{gid, kDemoUid}] == "My %1 group"; }, kWait))
        << "the remark was not saved by the click";
    window->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(setInfosOf(gid).empty()) << "Cancel sent the typed bulletin";

    // Again: only the bulletin changes.
    window = openWindow(group, 0);
    page = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->boardcastField()->text() == "Old bulletin"; }, kWait));
    page->boardcastField()->setText(QStringLiteral("New <b>bulletin</b>"));
    window->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setInfosOf(gid).size() == 1; }, kWait));
    auto sent = setInfosOf(gid).front();
    sent.erase("gid");
    sent.erase("uid");
    EXPECT_EQ(sent, (std::map<std::string, std::string>{{"bulletin", "New <b>bulletin</b>"}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return noticeWaits(kFriendUid, "set_info_notify", "New &lt;b&gt;bulletin"); }, kWait))
        << "demo2 did not hear of the new bulletin";
    auto groups = CoreAccess::current().groups;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto cached = groups->getCachedGroupById(GroupId(gid));
            return cached && cached->bulletin() == std::optional<std::string>("New <b>bulletin</b>");
        },
        kWait))
        << "the group's bulletin did not follow";

    // OK with nothing changed sends no information.
    window = openWindow(group, 0);
    page = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->boardcastField()->text() == "New <b>bulletin</b>"; }, kWait));
    window->okButton()->click();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfosOf(gid).size(), 1u);
}

// demo is a plain member of demo2's group: name, bulletin and description are read only, the
// join level cannot change but the message scheme can; the members page offers the card only.
// When demo2 removes demo while the window is open, every page turns read-only and OK sends
// nothing.
TEST_F(GroupInfoWindowTest, MemberPagesAndRemovalWhileOpen) {
    const auto seeded = seed(1, 0, 4);
    const int64_t gid = seeded.groups.front();
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        auto& group = s.groups[gid];
        group.owner = kFriendUid;
        if (std::find(group.members.begin(), group.members.end(), kFriendUid) == group.members.end())
            group.members.push_back(kFriendUid);
        group.scheme = 1;
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);

    QPointer<GroupInfoWindowController> window = openWindow(group, GroupInfoWindowController::kSettingTab);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->selectedTab(), 2);
    auto* info = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->group() && info->group()->owner() == kFriendUid; }, kWait));
    EXPECT_FALSE(info->isOwner());
    EXPECT_FALSE(info->isAdmin());
    for (QLineEdit* field : {info->nameField(), info->boardcastField(), info->descriptionField()})
        EXPECT_TRUE(field->isReadOnly()) << field->objectName().toStdString();
    EXPECT_FALSE(info->remarkField()->isReadOnly());
    auto* settings = window->settingController();
    EXPECT_TRUE(settings->msgBox()->isEnabled());
    EXPECT_FALSE(settings->roleBox()->isEnabled()) << "a member changed the join level";
    EXPECT_EQ(settings->radioMsg()->checkedId(), 0);
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-settings-member"));
    window->selectTab(0);
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-member"));

    auto* members = window->memberController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return members->adapter().rowCount() > 0; }, kWait));
    EXPECT_FALSE(members->setMyGroupCardButton()->isHidden());
    for (QPushButton* button : {members->transferButton(), members->setButton(),
                                members->removeButton(), members->addMemberButton()})
        EXPECT_TRUE(button->isHidden()) << button->text().toStdString();

    // The message scheme: row 2 blocks (3); OK sends it and no information.
    settings->radioMsg()->button(2)->click();
    window->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            return peer::memberScheme(s.groups[gid], kDemoUid);
        }) == 3; },
        kWait))
        << "the message scheme was not sent";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWait)) << "OK left the window";
    EXPECT_TRUE(setInfosOf(gid).empty());

    // Removed while the window is open.
    window = openWindow(group, 1);
    info = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->memberController()->setMyGroupCardButton()->isHidden(); }, kWait));
    peer::removeGroupMemberAsOwner(wire, gid, kDemoUid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->isReadOnly(); }, kWait)) << "the pages stayed editable";
    EXPECT_TRUE(info->remarkField()->isReadOnly());
    EXPECT_FALSE(window->settingController()->msgBox()->isEnabled());
    EXPECT_FALSE(window->settingController()->roleBox()->isEnabled());
    EXPECT_TRUE(window->memberController()->setMyGroupCardButton()->isHidden());
    EXPECT_TRUE(window->isVisible()) << "the window stays open";
    const int before = requestsWith("set_");
    info->remarkField()->setText(QStringLiteral("late"));
    window->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, kWait));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(requestsWith("set_"), before) << "a read-only window sent a request";
}

// The settings page of an owner the server lists among the administrators: the group's level 2
// shows the middle row; the first row sends "friendly_level" "3". An owner the server does not
// list cannot change it.
TEST_F(GroupInfoWindowTest, JoinLevelByListedAdministratorsOnly) {
    const auto seeded = seed(1, 0, 2);
    const int64_t gid = seeded.groups.front();
    peer::setGroupDetails(wire, gid, {"", "", 2});
    peer::setGroupManagers(wire, gid, {kDemoUid});
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    // A wait that ran out reports here (a null group or window went on to crash the program).
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);
    QPointer<GroupInfoWindowController> window = openWindow(group, 2);
    ASSERT_FALSE(window.isNull());
    auto* settings = window->settingController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->roleBox()->isEnabled(); }, kWait));
    EXPECT_EQ(settings->radioRole()->checkedId(), 1);
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-settings"));
    settings->radioRole()->button(0)->click();
    window->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setInfosOf(gid).size() == 1; }, kWait));
    // OK closes the window a moment after the click; the window shown next must be a new one,
    // not this one before its close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWait)) << "OK left the window";
    auto sent = setInfosOf(gid).front();
    EXPECT_EQ(sent["friendly_level"], "3");
    EXPECT_EQ(sent.count("bulletin"), 0u);
    EXPECT_EQ(requestsWith("set_msg_scheme"), 0) << "an untouched scheme was sent";

    peer::setGroupManagers(wire, gid, {});
    window = openWindow(group, 2);
    ASSERT_FALSE(window.isNull());
    settings = window->settingController();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return settings->group() && !settings->group()->managersUID().value_or(std::vector<int64_t>{}).size(); },
        kWait));
    EXPECT_TRUE(settings->msgBox()->isEnabled());
    EXPECT_FALSE(settings->roleBox()->isEnabled()) << "an owner not listed changed the join level";
    window->cancelButton()->click();
}

// The members page of the owner: the buttons by selection; demo2 made administrator (the mark
// and the button's title follow); a 21st administrator gives the tip and no request; a member
// removed after the alert; a card name of 35 characters saved as 29; the transfer to demo2 asks
// for a code, a wrong one brings the sheet back marked, the right one reaches demo2.
TEST_F(GroupInfoWindowTest, OwnerManagesMembers) {
    const auto seeded = seed(1, 0, 4);
    const int64_t gid = seeded.groups.front();
    // A member list of its own stamp: the client keeps no list of an earlier test's group.
    const size_t memberCount = wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[gid].memberStamp = 7000;
        return s.groups[gid].members.size();
    });
    scriptGroupWindows(wire, [](peer::GroupWindowState& g) {
        g.transferNeedsCode = true;
        g.code = "1357";
    });
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto group = cachedGroup(gid);
    QPointer<GroupInfoWindowController> window = openWindow(group, GroupInfoWindowController::kMemberTab);
    auto* page = window->memberController();
    ASSERT_TRUE(waitForRows(*page, memberCount)) << page->adapter().memberSource().size();
    EXPECT_EQ(page->adapter().memberSource().front()->uid(), kDemoUid) << "the owner first";
    EXPECT_FALSE(page->adapter().data(page->adapter().index(0, 0), Qt::DecorationRole).isNull());
    // Every member's account name, the user's own ("demo", signed in with) included.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < page->adapter().rowCount(); ++row)
                if (page->adapter().data(page->adapter().index(row, 1), Qt::DisplayRole).toString().isEmpty())
                    return false;
            return true;
        },
        kWait))
        << "a member without an account name: " << [&] {
               std::string rows;
               for (int row = 0; row < page->adapter().rowCount(); ++row)
                   rows += page->adapter().data(page->adapter().index(row, 2), Qt::DisplayRole)
                               .toString().toStdString() + "=" +
                           page->adapter().data(page->adapter().index(row, 1), Qt::DisplayRole)
                               .toString().toStdString() + " ";
               return rows;
           }();
    EXPECT_EQ(page->adapter().data(page->adapter().index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("demo"));
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-members"));

    // The buttons: nothing selected, oneself, another member.
    struct Case {
        int64_t selected;
        bool transfer, set, remove;
    };
    const int64_t other = seeded.friends[0];
    for (const Case& c : {Case{0, false, false, false}, Case{kDemoUid, false, false, false},
                          Case{other, true, true, true}}) {
        if (c.selected == 0)
            page->table()->clearSelection();
        else
            page->table()->selectRow(rowOf(*page, c.selected));
        EXPECT_FALSE(page->transferButton()->isHidden());
        EXPECT_EQ(page->transferButton()->isEnabled(), c.transfer) << c.selected;
        EXPECT_EQ(page->setButton()->isEnabled(), c.set) << c.selected;
        EXPECT_EQ(page->removeButton()->isEnabled(), c.remove) << c.selected;
        EXPECT_TRUE(page->addMemberButton()->isEnabled()) << c.selected;
    }

    // demo2 becomes an administrator.
    page->table()->selectRow(rowOf(*page, kFriendUid));
    EXPECT_EQ(page->setButton()->text(), tr("topicMemberMenuController_SetAdmin"));
    page->setButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto managers = peer::groupManagers(wire, gid);
            return std::find(managers.begin(), managers.end(), kFriendUid) != managers.end();
        },
        kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isGroupAdmin(kFriendUid); }, kWait));
    // The administrator's mark shows on demo2's row, and the rows stay in weight order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int row = rowOf(*page, kFriendUid);
            return row >= 0 &&
                   !page->adapter().data(page->adapter().index(row, 0), Qt::DecorationRole).isNull();
        },
        kWait))
        << "no administrator mark: " << orderOf(*page);
    const auto& listed = page->adapter().memberSource();
    for (size_t i = 1; i < listed.size(); ++i)
        EXPECT_LE(GroupInfoMemberViewController::getMemberSortWeight(*listed[i - 1], *page->group())
                      .compare(GroupInfoMemberViewController::getMemberSortWeight(*listed[i], *page->group()),
                               Qt::CaseInsensitive),
                  0)
            << orderOf(*page);
    page->table()->selectRow(rowOf(*page, kFriendUid));
    EXPECT_EQ(page->setButton()->text(), tr("groupMemberViewController_CancelAdmin"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return noticeWaits(kFriendUid, "add_manager_notify", std::to_string(gid)); }, kWait))
        << "demo2 was not told";

    // Twenty listed administrators: the 21st gives the tip and sends nothing.
    std::vector<int64_t> twenty = {kFriendUid};
    for (int64_t id = 30001; twenty.size() < 20; ++id)
        twenty.push_back(id);
    peer::setGroupManagers(wire, gid, twenty);
    window->setGroup(group);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->group() && page->group()->managersUID().value_or(std::vector<int64_t>{}).size() == 20; },
        kWait));
    const int addManagers = requestsWith("add_manager");
    page->table()->selectRow(rowOf(*page, other));
    page->setButton()->click();
    ASSERT_NE(page->tipView(), nullptr);
    EXPECT_EQ(page->tipView()->text(), tr("groupMemberViewController_SetAdminMaxTip"));
    EXPECT_TRUE(page->tipView()->isVisible());
    quenda::test::saveScreenshot(window, QStringLiteral("group-info-members-tip"));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(requestsWith("add_manager"), addManagers);
    // The tip holds about a second, then fades out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->tipView()->isVisible(); }, 4000));

    // Removal after the alert.
    page->table()->selectRow(rowOf(*page, other));
    page->removeButton()->click();
    QMessageBox* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    press(alert, tr("global_OK"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto list = peer::groupMembers(wire, gid);
            return std::find(list.begin(), list.end(), other) == list.end();
        },
        kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(*page, other) < 0; }, kWait));

    // My card name: 35 characters arrive as 29; OK commits the cell being edited.
    page->setMyGroupCard();
    auto* editor = qobject_cast<QLineEdit*>(
        page->table()->indexWidget(page->adapter().index(rowOf(*page, kDemoUid), 3)));
    ASSERT_NE(editor, nullptr) << "the card cell is not being edited";
    editor->setText(QString(35, QChar(u'名')));
    page->doFinish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return peer::groupWindowState(wire).cardNames.count({gid, kDemoUid}) == 1; }, kWait));
    EXPECT_EQ(QString::fromStdString(peer::groupWindowState(wire).cardNames[{gid, kDemoUid}]),
              QString(29, QChar(u'名')));

    // The transfer: the alert, the code sheet, 410, the right code.
    page->table()->selectRow(rowOf(*page, kFriendUid));
    page->transferButton()->click();
    alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains(QString::number(gid)));
    press(alert, tr("global_OK"));
    auto* sheet = codeSheet(window);
    ASSERT_NE(sheet, nullptr) << "no verification sheet";
    EXPECT_FALSE(sheet->bInvalide);
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("0000"));
    sheet->btnOk->click();
    auto* again = codeSheet(window, sheet);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->bInvalide) << "a wrong code was not marked";
    QTest::keyClicks(again->verifyCodeField, QStringLiteral("1357"));
    again->btnOk->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peer::groupWindowState(wire).transfers.empty(); }, kWait));
    EXPECT_EQ(peer::groupWindowState(wire).transfers.front(), std::make_pair(gid, kFriendUid));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return noticeWaits(kFriendUid, "transfer_notify", std::to_string(gid)); }, kWait));
    EXPECT_EQ(peer::groupWindowState(wire).transferVerifications, 2);

    // A refused transfer shows its tip.
    scriptGroupWindows(wire, [](peer::GroupWindowState& g) {
        g.transferNeedsCode = false;
        g.nextTransferCode = 454;
    });
    page->table()->selectRow(rowOf(*page, kFriendUid));
    page->transferButton()->click();
    press(waitForAlert(), tr("global_OK"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return page->tipView() && page->tipView()->isVisible() &&
                   page->tipView()->text() == tr("groupInfoMemberViewController_TransferNoPermission");
        },
        kWait));
    window->cancelButton()->click();
}

// The organisation mark: shown for a group of the confirmed user's organisation once the
// shell hears that the organisation's groups were refreshed (the UI manager's road, not the
// page's own binding), hidden for a user of no organisation.
TEST_F(GroupInfoWindowTest, OrganisationMarkFollowsTheRefresh) {
    // A number no earlier test of this process used: the client keeps group details between
    // sessions of one process.
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) { return s.nextGroupId = 390001; });
    const auto seeded = seed(1, 0, 2);
    const int64_t gid = seeded.groups.front();
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[gid].innerGroup = 77;
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto group = cachedGroup(gid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->inner_group() == 77; }, kWait));
    ASSERT_TRUE(ownRecordRefreshed());  // the user's own record comes once more after the sign-in
    QPointer<GroupInfoWindowController> window = openWindow(group, 0);
    auto* page = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->group() != nullptr; }, kWait));
    EXPECT_FALSE(page->corpIconView()->isVisible());
    auto user = CoreAccess::current().currentUser();
    user->setCorp_id(77);
    user->setAuthed(true);
    SessionEventHub::shared().publish(CorpGroupInfoRefreshed{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->corpIconView()->isVisible(); }, kWait))
        << "the refresh did not reach the open window";
    user->setAuthed(false);
    SessionEventHub::shared().publish(CorpGroupInfoRefreshed{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->corpIconView()->isVisible(); }, kWait))
        << "an unconfirmed user sees the mark";
    user->setCorp_id(0);
    window->cancelButton()->click();
}

// The main window with the application's left panel in place of the stand-in.
class MainWindowGroupPaneTest : public GroupInfoWindowTest {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installLeftPanel();
        GroupInfoWindowTest::installHooks(hooks);
    }
};

// The main window's group pane: a click on a group in the groups list shows its information
// page in the right part of the window, filled from the peer (name, number, owner, bulletin,
// description) and editable for its owner.
TEST_F(MainWindowGroupPaneTest, TheGroupChosenInTheGroupsListFillsThePane) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) { return s.nextGroupId = 391001; });
    const auto seeded = seed(2, 0, 4);
    const int64_t gid = seeded.groups.front();
    peer::setGroupDetails(wire, gid, {"周五下午三点在三楼会议室开周会，请带上本周的进度", "产品与研发的日常沟通", 2});
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&main->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    main->window()->resize(960, 640);
    // The rail's groups button shows the groups list.
    auto* groupsButton = main->window()->findChild<QAbstractButton*>(QStringLiteral("groupButton"));
    ASSERT_NE(groupsButton, nullptr);
    QTest::mouseClick(groupsButton, Qt::LeftButton);
    ASSERT_TRUE(groupsButton->isChecked());
    V2TopicGroupListViewController* list = panel->groupList();
    // The groups are the second section; the row of the group in the table, once listed.
    auto rowOfGroup = [&]() -> int {
        list->refreshTopicGroupList();
        const auto sections = list->tableAdapter().sectionList();
        if (sections->size() != 2)
            return -1;
        if (!list->isSectionExpanded(1))
            list->tableAdapter().sectionHeaderOnClick(list->tableView(), 1);
        const auto& first = (*sections)[0]->members();
        const int before = 1 + (list->isSectionExpanded(0) ? static_cast<int>(first.size()) : 0) + 1;
        const auto& groups = (*sections)[1]->members();
        for (size_t k = 0; k < groups.size(); ++k)
            if (auto character = itemCharacter(groups[k]); character && character->uid() == gid)
                return before + static_cast<int>(k);
        return -1;
    };
    int row = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = rowOfGroup()) >= 0; }, kWait))
        << "the group never showed in the groups list";
    QTableView* table = list->tableView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return table->visualRect(table->model()->index(row, 0)).isValid(); }, kWait));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(row, 0)).center());

    GroupInfoViewController* pane = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pane = dynamic_cast<GroupInfoViewController*>(
                main->window()->findChild<QWidget*>(QStringLiteral("groupInfo")));
            return pane && pane->isVisible() && pane->group() && pane->group()->uid() == gid;
        },
        kWait))
        << "the click did not show the group's pane";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return pane->boardcastField()->text() ==
                       QStringLiteral("周五下午三点在三楼会议室开周会，请带上本周的进度") &&
                   pane->ownerField()->text() != tr("groupInfoViewController_GroupMaster");
        },
        kWait))
        << "the pane was not filled: " << pane->boardcastField()->text().toStdString();
    EXPECT_EQ(pane->nameField()->text(), QString::fromStdString(group->groupName().value_or("")));
    EXPECT_EQ(pane->descriptionField()->text(), QStringLiteral("产品与研发的日常沟通"));
    EXPECT_EQ(pane->idField()->text(), tr("groupInfoViewController_Num").arg(QString::number(gid)));
    EXPECT_TRUE(pane->isOwner());
    EXPECT_FALSE(pane->boardcastField()->isReadOnly());
    // Every label shows its whole text: nothing is cut off on the right.
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull())
            continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << "cut: " << label->text().toStdString();
    }
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(main->window(), QStringLiteral("main-window-group-pane"));
}

// Two users, two processes: demo2 is this program again, signed in with the application's
// windows and folders of its own, with the group's information window open on the member's
// side and the group chosen in its main window. demo edits the bulletin in its own window;
// demo2's open window and the group pane of its main window show the new text. demo then makes
// demo2 an administrator (demo2's members page marks its row) and offers it the group (demo2's
// group box holds the waiting transfer request).
class GroupInfoTwoUsersTest : public GroupInfoWindowTest {
  protected:
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
        script.unknownAccounts = peer::PeerLoginScript::UnknownAccount::Refuse;
        wire.setLoginScript(script);
        GroupInfoWindowTest::SetUp();
    }
};

// The first line of the child that starts with `prefix` and satisfies `accept`, while the main
// loop goes on; nothing once the child ended or the wait ran out.
std::optional<std::string> childLine(quenda::test::ChildProcess& child, const std::string& prefix,
                                     const std::function<bool(const std::string&)>& accept = {}) {
    std::optional<std::string> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const auto& line : child.linesWith(prefix))
                if (!accept || accept(line)) {
                    found = line;
                    return true;
                }
            return !child.linesWith("[==========] 1 test from 1 test suite ran").empty();
        },
        3 * kWait);
    return found;
}

TEST_F(GroupInfoTwoUsersTest, TheMembersOpenWindowInItsOwnProcessShowsTheNewBulletin) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) { return s.nextGroupId = 392001; });
    const auto seeded = seed(1, 0, 2);
    const int64_t gid = seeded.groups.front();
    peer::setGroupDetails(wire, gid, {"Old bulletin", "About us", 2});
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->owner(), kDemoUid);

    const auto theirs = home.path() / "demo2";
    std::filesystem::create_directories(theirs);
    ::setenv("QUENDA_TEST_HOME", theirs.c_str(), 1);
    ::setenv("QUENDA_TEST_GROUP", std::to_string(gid).c_str(), 1);
    quenda::test::ChildProcess demo2({std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=GroupInfoMember.DISABLED_Demo2"});
    ::unsetenv("QUENDA_TEST_HOME");
    ::unsetenv("QUENDA_TEST_GROUP");
    auto said = [&demo2] {
        std::string all;
        for (const auto& line : demo2.linesWith(""))
            all += line + "\n";
        return all;
    };
    const auto opened = childLine(demo2, "bulletin ");
    ASSERT_TRUE(opened) << "demo2's window never opened:\n" << said();
    EXPECT_EQ(*opened, "bulletin 0 Old bulletin") << "demo2 may edit, or the text differs";
    const auto inPane = childLine(demo2, "pane ");
    ASSERT_TRUE(inPane) << "demo2's group pane never showed:\n" << said();
    EXPECT_EQ(*inPane, "pane 0 Old bulletin");

    QPointer<GroupInfoWindowController> window = openWindow(group, GroupInfoWindowController::kInfoTab);
    ASSERT_NE(window, nullptr);
    auto* page = window->viewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->boardcastField()->text() == "Old bulletin"; }, kWait));
    page->boardcastField()->setText(QStringLiteral("Meet at <b>9</b> %1"));
    window->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setInfosOf(gid).size() == 1; }, kWait));

    // demo2's window follows by itself: the text as typed, still read only for a member.
    const auto changed = childLine(demo2, "bulletin ", [](const std::string& line) {
        return line != "bulletin 0 Old bulletin";
    });
    ASSERT_TRUE(changed) << "demo2's window kept the old bulletin:\n" << said();
    EXPECT_EQ(*changed, "bulletin 0 Meet at <b>9</b> %1");
    // ... and so does the group pane of its main window.
    const auto paneChanged = childLine(
        demo2, "pane ", [](const std::string& line) { return line != "pane 0 Old bulletin"; });
    ASSERT_TRUE(paneChanged) << "demo2's group pane kept the old bulletin:\n" << said();
    EXPECT_EQ(*paneChanged, "pane 0 Meet at <b>9</b> %1");

    // demo makes demo2 an administrator: demo2's own members page marks its row.
    window = openWindow(group, GroupInfoWindowController::kMemberTab);
    ASSERT_NE(window, nullptr);
    auto* members = window->memberController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(*members, kFriendUid) >= 0; }, kWait));
    members->table()->selectRow(rowOf(*members, kFriendUid));
    members->setButton()->click();
    // (The role may be known a moment before the row is drawn again with its mark.)
    const auto marked = childLine(demo2, "admin ", [](const std::string& line) { return line == "admin 1 1"; });
    EXPECT_TRUE(marked) << "demo2's members page never marked it:\n" << said();

    // The ownership offered to demo2 reaches its group box as a waiting transfer request.
    members->table()->selectRow(rowOf(*members, kFriendUid));
    members->transferButton()->click();
    QMessageBox* ask = waitForAlert();
    ASSERT_NE(ask, nullptr);
    press(ask, tr("global_OK"));
    const auto offered = childLine(demo2, "transfer ");
    ASSERT_TRUE(offered) << "demo2's group box never got the request (the peer has "
                         << peer::groupWindowState(wire).transfers.size() << " transfers):\n"
                         << said();
    EXPECT_EQ(*offered, "transfer " + std::to_string(gid) + " 0");
    window->cancelButton()->click();
    demo2.send("shot");
    EXPECT_TRUE(childLine(demo2, "shot")) << said();
    demo2.send("quit");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !demo2.linesWith("[==========] 1 test from 1 test suite ran").empty(); }, 3 * kWait));
    EXPECT_EQ(demo2.linesWith("[  PASSED  ] 1 test").size(), 1u) << "demo2's process failed:\n" << said();
}

// demo2's side, run by the test above as a process of its own: signs in with the application's
// chat and group windows, opens the information window of the group the test names and prints
// its bulletin field ("bulletin <editable 0/1> <text>") each time it changes, and the main
// window's group pane's likewise ("pane <editable 0/1> <text>"); whether its members page
// counts demo2 among the administrators and marks its row ("admin <0/1> <0/1>"); each transfer
// request in its group box ("transfer <group> <box status>"); "shot" saves a screenshot, "quit"
// ends.
TEST(GroupInfoMember, DISABLED_Demo2) {
    const char* groupText = std::getenv("QUENDA_TEST_GROUP");
    ASSERT_NE(groupText, nullptr);
    const int64_t gid = std::stoll(groupText);
    auto delegate = test::launchAndSignIn("demo2", [](AppDelegate::Hooks& hooks) {
        installAppStrings(QStringLiteral("en"));
        installChatWindows(hooks.ui);
        installComposeEditor();
        installGroupWindows();
        installNotifyBox(hooks);
    });
    ASSERT_NE(delegate, nullptr);
    Facade& facade = Facade::sharedInstance();
    std::shared_ptr<ZuBMGroup> group;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto groups = CoreAccess::current().groups;
            group = groups && groups->isMyGroup(GroupId(gid))
                        ? groups->getCachedGroupById(GroupId(gid))
                        : nullptr;
            return group && facade.uiManager();
        },
        3 * kWait))
        << "demo2 did not sign in or never listed the group";
    GroupWindowSlots::shared().showGroupInfoWindow(group, GroupInfoWindowController::kInfoTab);
    GroupInfoWindowController* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* holder = facade.uiManager()->windows().find(kGroupInfoWindowKind);
            window = holder ? dynamic_cast<GroupInfoWindowController*>(holder->window()) : nullptr;
            return window && window->isVisible() && window->viewController()->group() != nullptr;
        },
        kWait))
        << "no group information window";
    QPointer<GroupInfoWindowController> open = window;
    // The group chosen in the main window's groups list: its pane shows the same page.
    auto main =
        mainChatWindowController(facade.uiManager()->windows().find(WindowKinds::kMainChat));
    ASSERT_NE(main, nullptr);
    main->onGroupSelectionChanged(group);
    QPointer<GroupInfoViewController> pane = dynamic_cast<GroupInfoViewController*>(
        main->window()->findChild<QWidget*>(QStringLiteral("groupInfo")));
    ASSERT_NE(pane, nullptr) << "the main window has no group pane";

    std::atomic<bool> quit{false};
    std::atomic<bool> shot{false};
    std::thread([&quit, &shot] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "quit")
                break;
            if (line == "shot")
                shot = true;
        }
        quit = true;
    }).detach();
    QString shown;
    QString shownInPane;
    std::string adminShown;
    std::set<std::string> offersShown;
    QElapsedTimer sinceBoxRead;
    sinceBoxRead.start();
    bool first = true;
    const bool done = QTest::qWaitFor(
        [&] {
            if (!open || !pane)
                return true;
            QLineEdit* field = open->viewController()->boardcastField();
            QLineEdit* paneField = pane->boardcastField();
            if (first || field->text() != shown) {
                shown = field->text();
                std::printf("bulletin %d %s\n", field->isReadOnly() ? 0 : 1, shown.toStdString().c_str());
                std::fflush(stdout);
            }
            if (first || paneField->text() != shownInPane) {
                shownInPane = paneField->text();
                std::printf("pane %d %s\n", paneField->isReadOnly() ? 0 : 1,
                            shownInPane.toStdString().c_str());
                std::fflush(stdout);
            }
            // The administrator's mark on demo2's own row of its members page.
            GroupInfoMemberViewController* members = open->memberController();
            const auto& rows = members->adapter().memberSource();
            bool marked = false;
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i]->uid() == kFriendUid)
                    marked = !members->adapter()
                                  .data(members->adapter().index(static_cast<int>(i), 0), Qt::DecorationRole)
                                  .isNull();
            const std::string admin = "admin " + std::to_string(members->isGroupAdmin(kFriendUid) ? 1 : 0) +
                                      " " + std::to_string(marked ? 1 : 0);
            if (admin != adminShown) {
                adminShown = admin;
                std::printf("%s\n", admin.c_str());
                std::fflush(stdout);
            }
            // The group box from the store, a few times a second.
            if (sinceBoxRead.elapsed() > 200) {
                sinceBoxRead.restart();
                auto services = facade.sessionServices();
                auto box = services ? services->notifyBox() : nullptr;
                for (const auto& row : box ? box->queryBoxMessages(ZUBMChatType::GroupNotifyBox)
                                           : std::vector<BoxMessageRow>{}) {
                    if (row.sysType != 230)
                        continue;
                    const int64_t offeredGroup =
                        row.paramDict && row.paramDict->is_object() ? row.paramDict->value("groupId", int64_t{0}) : 0;
                    const std::string offer = "transfer " + std::to_string(offeredGroup) + " " +
                                              std::to_string(row.boxStatus);
                    if (offersShown.insert(offer).second) {
                        std::printf("%s\n", offer.c_str());
                        std::fflush(stdout);
                    }
                }
            }
            first = false;
            if (shot.exchange(false)) {
                quenda::test::saveScreenshot(open, QStringLiteral("group-info-member-follows"));
                std::printf("shot\n");
                std::fflush(stdout);
            }
            return quit.load();
        },
        20 * kWait);
    EXPECT_TRUE(done && open) << "the window closed or the test never said quit";
    if (open)
        open->cancelButton()->click();
    delegate->appWillTerminate();
}

// The sort weight: role, then whether the transliterated name begins with a letter or digit
// (any script), then the name; a member without an account name weighs "21{".
TEST(GroupInfoMemberSort, Weights) {
    ZuBMGroup group;
    group.setUid(5);
    group.setOwner(1);
    group.setManagersUID(std::vector<int64_t>{2});
    const struct {
        int64_t uid;
        std::optional<std::string> user;
        QString weight;
    } cases[] = {
        {1, "zed", QStringLiteral("00zed")},
        {2, "Anna", QStringLiteral("10Anna")},
        {3, "_under", QStringLiteral("21_under")},
        {4, "Ωmega", QStringLiteral("20Ωmega")},
        {6, std::nullopt, QStringLiteral("21{")},
        {2, std::nullopt, QStringLiteral("21{")},
        {7, "", QStringLiteral("21")},
    };
    std::vector<std::shared_ptr<ZuBMPerson>> members;
    for (const auto& c : cases) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(c.uid);
        person->setUserName(c.user);
        EXPECT_EQ(GroupInfoMemberViewController::getMemberSortWeight(*person, group), c.weight)
            << c.uid << " " << c.user.value_or("(none)");
        members.push_back(person);
    }
    const auto sorted = GroupInfoMemberViewController::sortMembers(members, group);
    std::vector<std::string> order;
    for (const auto& person : sorted)
        order.push_back(person->userName().value_or("-"));
    EXPECT_EQ(order, (std::vector<std::string>{"zed", "Anna", "Ωmega", "", "_under", "-", "-"}));
    EXPECT_EQ(GroupInfoAdapter::cutCardName(QString(35, QChar(u'x'))).size(), 29);
    EXPECT_EQ(GroupInfoAdapter::cutCardName(QString(30, QChar(u'x'))).size(), 29);
    EXPECT_EQ(GroupInfoAdapter::cutCardName(QString(29, QChar(u'x'))).size(), 29);
}

}  // namespace
}  // namespace quenda::app
