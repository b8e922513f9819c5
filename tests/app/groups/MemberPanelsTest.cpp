// The member lists of group and discussion-group chats in the real main chat window, signed in as
// demo against the test peer: order, search, mention, administrators and their limit, removal,
// and the popover that follows the group's events.
#include <QAction>
#include <QLineEdit>
#include <QTextEdit>
#include <QToolButton>
#include <atomic>

#include "app/chat/ChatManager.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/compose/EditorView.h"
#include "app/groups/GroupMemberViewController.h"
#include "app/groups/MemberSort.h"
#include "app/groups/TopicMemberViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "app/lists/MemberListMenuController.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "peer/ChatWindowAnswers.h"
#include "tests/app/groups/GroupPeerFixture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

std::vector<int64_t> rowUids(const SimpleTableAdapter& adapter) {
    std::vector<int64_t> uids;
    for (const auto& item : adapter.list())
        uids.push_back(itemCharacter(item)->uid());
    return uids;
}

class MemberPanelsTest : public test::GroupPeerFixture {
  protected:
    // Opens the target's chat and its member list.
    template <class Panel>
    Panel* openMembers(V2ChatWindowController& window,
                       const std::shared_ptr<ZuBMBaseCharacter>& target) {
        facade.chatManager()->startChat(target);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.context() && window.context()->uid() == target->uid(); }, kWait));
        // The chat settles first (its window is activated once more when its members come): the
        // members asked for at the opening have come, and what they started here has run.
        EXPECT_TRUE(peerRoundTrip());
        EXPECT_TRUE(quenda::test::waitForBackgroundWork());
        V2ChatViewController& view = window.chatViewController();
        view.onMembersButtonClick();
        CustomPopover* popover = std::is_same_v<Panel, GroupMemberViewController>
                                     ? view.groupMembersPopover()
                                     : view.topicMembersPopover();
        EXPECT_NE(popover, nullptr);
        return popover ? dynamic_cast<Panel*>(popover->contentView()) : nullptr;
    }

    // Shows the menu's items for a member as the right click would.
    static QAction* menuItem(MemberListMenuController& menu, const TableItem& item, int64_t tag) {
        menu.updateContextMenuForItem(item);
        return menu.itemWithTag(tag);
    }

    std::shared_ptr<ZuBMGroup> cachedGroup(int64_t gid) {
        std::shared_ptr<ZuBMGroup> group;
        auto groups = CoreAccess::current().groups;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (group = groups->getCachedGroupById(GroupId(gid))) != nullptr; }, kWait))
            << "group " << gid << " never reached the cache";
        return group;
    }
    std::shared_ptr<ZuBMTopic> cachedTopic(int64_t tid) {
        std::shared_ptr<ZuBMTopic> topic;
        auto topics = CoreAccess::current().topics;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (topic = topics->getCachedTopicById(TopicId(tid))) != nullptr; }, kWait))
            << "topic " << tid << " never reached the cache";
        return topic;
    }
    int managerRequests() {
        return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            return static_cast<int>(std::count_if(
                s.requests.begin(), s.requests.end(),
                [](const std::string& r) { return r.find("add_manager") != std::string::npos; }));
        });
    }
};

// demo owns a group with demo2 (张三) and eight seeded friends, one of them an administrator:
// online members first, the owner and the administrator at their head; "zs" finds 张三, nonsense
// finds nobody; "@TA" puts the mention into the editor; the owner's menu; demo makes demo2 an
// administrator and the mark follows; with 20 administrators a 21st gives the limit alert and no
// request; demo removes demo2 after the alert.
TEST_F(MemberPanelsTest, GroupMembersOrderSearchMentionAdministratorsAndRemoval) {
    const auto seeded = seed(1, 0);
    const int64_t gid = seeded.groups.front();
    const int64_t admin = seeded.friends[1];
    peer::setGroupManagers(wire, gid, {admin});
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);

    auto* panel = openMembers<GroupMemberViewController>(*window, group);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 10; }, kWait))
        << "the list has " << panel->tableAdapter().list().size() << " rows";
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isGroupAdmin(admin); }, kWait));
    EXPECT_EQ(panel->headerTitleLabel()->text(),
              tr("groupMemberViewController_GroupMember").arg(10));
    EXPECT_NE(panel->addMemberButton(), nullptr) << "the owner adds members";
    EXPECT_TRUE(panel->searchMemberButton()->isEnabled());
    panel->refreshLayout();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto shown = rowUids(panel->tableAdapter());
            return shown.size() == 10u && shown[0] == kDemoUid && shown[1] == admin;
        },
        kWait));
    const auto order = rowUids(panel->tableAdapter());
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(order[0], kDemoUid) << "the owner heads the online members";
    EXPECT_EQ(order[1], admin) << "then the administrator";
    // Online members (seeded presences 1, 2, 3 and demo2) before the offline ones (5).
    auto persons = CoreAccess::current().persons;
    bool offlineSeen = false;
    for (int64_t uid : order) {
        auto person = persons->getCachedPersonById(UserId(uid));
        ASSERT_NE(person, nullptr);
        const bool online = static_cast<uint32_t>(person->statusType()) <= 3;
        EXPECT_FALSE(offlineSeen && online) << uid << " is online after an offline member";
        offlineSeen = offlineSeen || !online;
    }
    EXPECT_TRUE(offlineSeen);
    quenda::test::saveScreenshot(panel, QStringLiteral("group-member-panel"));

    // Search: "zs" finds 张三 only; nonsense shows the no-result view.
    panel->onSearchMemberButtonClick();
    EXPECT_TRUE(panel->searchField()->isVisible());
    QTest::keyClicks(panel->searchField(), QStringLiteral("zs"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rowUids(panel->tableAdapter()) == std::vector<int64_t>{kFriendUid}; }, kWait));
    quenda::test::saveScreenshot(panel, QStringLiteral("group-member-panel-search"));
    panel->searchField()->setText(QStringLiteral("qqqqqq"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->noSearchResultView()->isVisible(); }, kWait));
    EXPECT_TRUE(panel->tableAdapter().list().empty());
    panel->searchField()->setText(QStringLiteral("x").repeated(40));
    EXPECT_EQ(panel->searchField()->text().size(), 30) << "the search text is cut to 30";
    panel->searchField()->clear();
    panel->controlTextDidEndEditing();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 10; }, kWait));
    EXPECT_FALSE(panel->noSearchResultView()->isVisible());

    // The owner's menu on demo2: mention, remove, set administrator; on the own row nothing.
    TableItem demo2Item, ownItem;
    for (const auto& item : panel->tableAdapter().list()) {
        if (itemCharacter(item)->uid() == kFriendUid)
            demo2Item = item;
        if (itemCharacter(item)->uid() == kDemoUid)
            ownItem = item;
    }
    ASSERT_TRUE(demo2Item && ownItem);
    auto& menu = panel->menuController();
    EXPECT_TRUE(menuItem(menu, demo2Item, MemberListMenuController::AtTa)->isVisible());
    EXPECT_TRUE(menuItem(menu, demo2Item, MemberListMenuController::RemoveFromGroup)->isVisible());
    QAction* setAdmin = menuItem(menu, demo2Item, MemberListMenuController::SetAdmin);
    EXPECT_TRUE(setAdmin->isVisible());
    EXPECT_EQ(setAdmin->text(), tr("topicMemberMenuController_SetAdmin"));
    for (int64_t tag : {MemberListMenuController::AtTa, MemberListMenuController::RemoveFromGroup,
                        MemberListMenuController::SetAdmin})
        EXPECT_FALSE(menuItem(menu, ownItem, tag)->isVisible()) << tag;

    // "@TA": the mention goes into the editor of the group chat.
    auto* editor = window->window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    ASSERT_NE(editor, nullptr);
    editor->clear();
    auto demo2 = std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(demo2Item));
    panel->sendAtMsg(demo2);
    // The name demo2 has in the group: demo's remark for it ("Bee") comes first.
    const QString mention = QStringLiteral("@") + QString::fromStdString(demo2->groupDisplayName(gid));
    EXPECT_EQ(mention, QStringLiteral("@Bee"));
    auto* view = dynamic_cast<EditorView*>(editor);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const EditorAttachment* at = view->attachmentAt(0);
            auto content = at ? std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(at->content) : nullptr;
            return content && QString::fromStdString(content->displayname) == mention &&
                   content->imid == kFriendUid;
        },
        kWait))
        << view->draftText().toStdString();

    // demo makes demo2 an administrator: the peer has it, the mark follows in the open list.
    panel->addOrDeleteGroupManager(std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(demo2Item)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto managers = peer::groupManagers(wire, gid);
            return std::find(managers.begin(), managers.end(), kFriendUid) != managers.end();
        },
        kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isGroupAdmin(kFriendUid); }, kWait))
        << "the open list never learnt of the new administrator";
    EXPECT_EQ(panel->memberRole(kFriendUid), 2);
    EXPECT_EQ(menuItem(menu, demo2Item, MemberListMenuController::SetAdmin)->text(),
              tr("groupMemberViewController_CancelAdmin"));

    // With 20 administrators a 21st gives the limit alert and sends nothing.
    std::vector<int64_t> twenty = {admin, kFriendUid};
    for (int64_t id = 30001; twenty.size() < 20; ++id)
        twenty.push_back(id);
    peer::setGroupManagers(wire, gid, twenty);
    auto groups = CoreAccess::current().groups;
    ASSERT_TRUE(offMain([groups, gid] { return groups->loadGroupById(GroupId(gid)); }).ok());
    panel->setGroup(group);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->group() && panel->group()->managersUID().value_or(std::vector<int64_t>()).size() == 20; },
        kWait));
    const int before = managerRequests();
    const int64_t third = seeded.friends[2];
    auto thirdPerson = persons->getCachedPersonById(UserId(third));
    ASSERT_NE(thirdPerson, nullptr);
    panel->addOrDeleteGroupManager(thirdPerson);
    QMessageBox* limit = waitForAlert(tr("groupMemberViewController_SetAdminMaxTip"));
    ASSERT_NE(limit, nullptr) << "no limit alert";
    quenda::test::saveScreenshot(limit, QStringLiteral("group-member-admin-limit"));
    press(limit, tr("global_OK"));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(managerRequests(), before) << "a request went out past the limit";

    // demo removes demo2 after the alert; the peer drops it and tells the members.
    panel->deleteMember(std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(demo2Item)));
    QMessageBox* question = waitForAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->informativeText().contains(QStringLiteral("张三")))
        << question->informativeText().toStdString();
    press(question, tr("global_OK"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto members = peer::groupMembers(wire, gid);
            return std::find(members.begin(), members.end(), kFriendUid) == members.end();
        },
        kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
                for (const auto& notice : s.waiting[kFriendUid])
                    if (notice.find("delete_member_notify") != std::string::npos)
                        return true;
                return false;
            });
        },
        kWait))
        << "demo2 was not told";
}

// The group's own removal closes its open member list; a removal from another group does not.
// The demo directory that quenda-peer gives a run by hand: a group of demo and demo2 and
// nothing more. Its members load without a failure: the header counts them, never the loading
// error above a correct list.
TEST_F(MemberPanelsTest, TheDemoGroupsMembersLoadWithoutAnError) {
    peer::seedDemoDirectory(wire, kDemoUid, kFriendUid);
    const int64_t gid = wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        for (const auto& [id, group] : s.groups)
            if (group.name == "Demo group")
                return id;
        return int64_t(0);
    });
    ASSERT_NE(gid, 0);
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto group = cachedGroup(gid);
    ASSERT_NE(group, nullptr);
    auto groups = CoreAccess::current().groups;
    std::atomic<int> loaded{0};
    auto listener = Block_IEventListener::create([&loaded, gid](const EventObject&, const std::any& data) {
        const auto* d = std::any_cast<Dictionary>(&data);
        auto it = d ? d->find("groupId") : Dictionary::const_iterator();
        if (d && it != d->end()) {
            const auto* id = std::any_cast<int64_t>(&it->second);
            if (id && *id == gid)
                ++loaded;
        }
    });
    groups->onGroupMembersLoaded()->addEventListener(listener);

    auto* panel = openMembers<GroupMemberViewController>(*window, group);
    ASSERT_NE(panel, nullptr);
    const QString failed = tr("groupMemberViewController_LoadingError");
    // The panel's own reload ends one way or the other: the members loaded, or the error shown.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return loaded.load() > 0 || panel->headerTitleLabel()->text() == failed; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 2; }, kWait));
    ASSERT_TRUE(peerRoundTrip());  // a failure reported after the list would show by now
    EXPECT_EQ(panel->headerTitleLabel()->text(),
              tr("groupMemberViewController_GroupMember").arg(2));
    groups->onGroupMembersLoaded()->removeEventListener(listener);
}

TEST_F(MemberPanelsTest, GroupRemovalClosesTheOpenList) {
    const auto seeded = seed(2, 0);
    const int64_t mine = seeded.groups[0];
    const int64_t theirs = seeded.groups[1];  // owned by the first seeded friend
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto group = cachedGroup(theirs);
    ASSERT_NE(cachedGroup(mine), nullptr);
    auto* panel = openMembers<GroupMemberViewController>(*window, group);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->tableAdapter().list().empty(); }, kWait));
    EXPECT_EQ(panel->addMemberButton(), nullptr) << "a plain member adds nobody";
    CustomPopover* popover = panel->popoverDelegate();
    ASSERT_TRUE(popover && popover->isShown());

    peer::removeGroupMemberAsOwner(wire, mine, seeded.friends[3]);
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(popover->isShown()) << "another group's change closed the list";
    peer::removeGroupMemberAsOwner(wire, theirs, kDemoUid);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isShown(); }, kWait))
        << "the removal from the shown group left the list open";
}

// A discussion group: the owner sees remove on others, not on the own row; mention everywhere but
// the own row; the owner is sorted among the members; the owner removes a member after the
// classic alert and the list follows the notice; a member of another's discussion group sees no
// remove item.
TEST_F(MemberPanelsTest, DiscussionGroupMembers) {
    const auto seeded = seed(0, 2);
    const int64_t tid = seeded.topics[0];
    const int64_t otherTid = seeded.topics[1];
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.topics[tid].members.push_back(kFriendUid);
        s.topics[otherTid].owner = seeded.friends[0];
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto topic = cachedTopic(tid);
    ASSERT_NE(topic, nullptr);
    auto* panel = openMembers<TopicMemberViewController>(*window, topic);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 6; }, kWait))
        << panel->tableAdapter().list().size();
    // "Loading" while the members are fetched again, then their number.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return panel->headerTitleLabel()->text() ==
                   tr("topicMemberViewController_DiscussGroupMember").arg(6);
        },
        kWait))
        << panel->headerTitleLabel()->text().toStdString();
    quenda::test::saveScreenshot(panel, QStringLiteral("topic-member-panel"));

    TableItem own, member;
    for (const auto& item : panel->tableAdapter().list()) {
        const int64_t uid = itemCharacter(item)->uid();
        if (uid == kDemoUid)
            own = item;
        else if (uid == seeded.friends[0])
            member = item;
    }
    ASSERT_TRUE(own && member);
    auto& menu = panel->menuController();
    EXPECT_TRUE(menuItem(menu, member, MemberListMenuController::RemoveDiscussGroup)->isVisible());
    EXPECT_TRUE(menuItem(menu, member, MemberListMenuController::AtTa)->isVisible());
    EXPECT_FALSE(menuItem(menu, own, MemberListMenuController::RemoveDiscussGroup)->isVisible());
    EXPECT_FALSE(menuItem(menu, own, MemberListMenuController::AtTa)->isVisible());
    EXPECT_FALSE(menuItem(menu, member, MemberListMenuController::SetAdmin)->isVisible());

    panel->removeFromTopic(std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(member)));
    QMessageBox* question = waitForAlert(tr("topicMemberViewController_RemoveDiscussGroup"));
    ASSERT_NE(question, nullptr);
    press(question, tr("global_OK"));
    // The alert closed the popover; the notice updates the cache and the list shows it when the
    // members button is clicked again.
    auto topics = CoreAccess::current().topics;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>(
                [&](peer::SocialState& s) { return s.topics[tid].members.size() == 5; });
        },
        kWait))
        << "the peer kept the member";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return topics->getCachedTopicMemberList(TopicId(tid)).size() == 5; }, kWait))
        << "the removal never reached the cache";
    window->chatViewController().onMembersButtonClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 5; }, kWait))
        << "the list did not follow the removal";

    // In the discussion group of another owner: no remove item.
    panel->popoverDelegate()->closePopover();
    auto other = cachedTopic(otherTid);
    ASSERT_NE(other, nullptr);
    panel = openMembers<TopicMemberViewController>(*window, other);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->tableAdapter().list().size() == 5; }, kWait));
    for (const auto& item : panel->tableAdapter().list())
        EXPECT_FALSE(menuItem(panel->menuController(), item,
                              MemberListMenuController::RemoveDiscussGroup)
                         ->isVisible());
}

// The names' pinyin is kept between sorts; a renamed member sorts by the new name's pinyin, in
// both panels' keys, and a name taken back gives its first key again.
TEST(MemberSortTest, ARenamedMembersPinyinFollowsTheNewName) {
    auto member = [](int64_t uid, const char* nick) {
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid);
        p->setNickName(std::string(nick));
        p->setStatusType(5);
        return p;
    };
    auto zhang = member(1, "张三");
    auto li = member(2, "李四");
    auto wang = member(3, "王五");
    const MemberList members{zhang, li, wang};
    auto order = [&] {
        std::vector<int64_t> uids;
        for (const auto& p : MemberSort::sortByKey(members, [](const ZuBMPerson& person) {
                 return MemberSort::groupKey(person.statusType(), 2, person.groupDisplayName(0));
             }))
            uids.push_back(p->uid());
        return uids;
    };
    const QString first = MemberSort::groupKey(5, 2, zhang->groupDisplayName(0));
    EXPECT_EQ(first, QStringLiteral("120zhang san"));
    EXPECT_EQ(order(), (std::vector<int64_t>{2, 3, 1}));  // li, wang, zhang

    struct Rename {
        std::shared_ptr<ZuBMPerson> person;
        const char* name;
        QString groupKey;
        QString topicKey;
        std::vector<int64_t> order;
    };
    const Rename renames[] = {
        {zhang, "艾米", QStringLiteral("120ai mi"), QStringLiteral("10ai mi"), {1, 2, 3}},
        {wang, "Bob", QStringLiteral("120Bob"), QStringLiteral("10Bob"), {1, 3, 2}},
        {zhang, "张三", QStringLiteral("120zhang san"), QStringLiteral("10zhang san"), {3, 2, 1}},
    };
    for (const Rename& r : renames) {
        r.person->setNickName(std::string(r.name));
        EXPECT_EQ(MemberSort::groupKey(5, 2, r.person->groupDisplayName(0)), r.groupKey) << r.name;
        EXPECT_EQ(MemberSort::topicKey(5, r.person->groupDisplayName(0)), r.topicKey) << r.name;
        EXPECT_EQ(order(), r.order) << r.name;
    }
    EXPECT_EQ(MemberSort::groupKey(5, 2, zhang->groupDisplayName(0)), first);
}

}  // namespace
}  // namespace quenda::app
