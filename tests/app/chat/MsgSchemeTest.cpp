// The message-scheme button and menu of a group's and a discussion group's compose toolbar:
// what they show for each scheme, and the changes that reach the test peer (signed in as demo)
// or are refused; screenshot of the menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/scheme/MsgSchemeMenu.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "peer/MsgSchemeAnswers.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// The fixture seeds the peer's group under this id and groupOf gives it to groups built locally,
// so the lookup by id and the checks in the peer's state must keep using this constant.
constexpr int64_t kGroupId = 300001;
constexpr int64_t kTopicId = 500001;

// Builds a group in memory without the peer. The scheme is stored as given, so a caller can pass a
// value that has no menu item, such as 7.
std::shared_ptr<ZuBMGroup> groupOf(int32_t scheme) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(kGroupId);
    group->setType(ZuBMCharacterType::Group);
    group->setScheme(scheme);
    return group;
}

// The checked item's tag, 0 for none.
int32_t checkedTag(QMenu* menu) {
    // The first checked item wins. Returning 0 for none is unambiguous because the menu's tags are
    // 1, 4 and 3.
    for (QAction* action : menu->actions())
        if (action->isChecked())
            return action->data().toInt();
    return 0;
}

// Returns null when no item carries the tag, and the tests trigger the result unchecked, so pass
// only 1, 3 or 4 and only after the menu is built.
QAction* itemOf(QMenu* menu, int32_t tag) {
    for (QAction* action : menu->actions())
        if (action->data().toInt() == tag)
            return action;
    return nullptr;
}

TEST(MsgSchemeLookTest, TheButtonAndTheCheckFollowTheScheme) {
    installAppStrings(QStringLiteral("en"));
    // An empty tooltipKey means the button must have no tooltip; checked is the tag of the checked
    // item, with 0 for no check at all.
    struct Case {
        const char* chat;
        std::shared_ptr<ZuBMBaseCharacter> target;
        const char* image;
        const char* tooltipKey;
        int32_t checked;
    };
    auto topic = std::make_shared<ZuBMTopic>();
    topic->setUid(kTopicId);
    topic->setType(ZuBMCharacterType::Topic);
    topic->setScheme(1);
    // Scheme 2 has no item of its own: the check falls on 4, but the tooltip stays empty, unlike
    // for a real 4. Scheme 7 checks nothing and still gets the MsgSchemeNotNotify image.
    const std::vector<Case> cases = {
        {"group of scheme 2", groupOf(2), "MsgSchemeNotNotify", "", 4},
        {"group of scheme 4", groupOf(4), "MsgSchemeNotNotify",
         "contactListMenuController_MsgSettingShowNum", 4},
        {"group of scheme 3", groupOf(3), "MsgSchemeNotNotify",
         "contactListMenuController_MsgSettingBlock", 3},
        {"topic of scheme 1", topic, "MsgSchemeNotify",
         "contactListMenuController_MsgSettingNotify", 1},
        {"group of scheme 7", groupOf(7), "MsgSchemeNotNotify", "", 0},
    };
    QWidget parent;
    for (const Case& c : cases) {
        auto context = std::make_shared<ChatUIContext>(c.target);
        // The null manager is enough here because no item is triggered. The lambda holds its own
        // shared pointer to the context, so the menu can ask for it at any time.
        MsgSchemeMenu scheme({nullptr, [context] { return context; }, {}, {}, nullptr});
        scheme.initContextMenu();
        ASSERT_NE(scheme.menuMsgScheme(), nullptr) << c.chat;
        // A target that is not a ZuBMGroup falls back to 1, which matches the scheme set on the
        // topic above. A topic row with another scheme would need this expression changed too.
        DropDownButton* button =
            scheme.createSchemeButton(std::dynamic_pointer_cast<ZuBMGroup>(c.target)
                                          ? std::dynamic_pointer_cast<ZuBMGroup>(c.target)->scheme()
                                          : 1,
                                      &parent);
        EXPECT_EQ(button->size(), QSize(30, 30)) << c.chat;
        EXPECT_EQ(button->property("imageName").toString(), QString::fromUtf8(c.image)) << c.chat;
        // An empty key is compared with an empty string directly instead of being looked up in the
        // string table.
        EXPECT_EQ(button->toolTip(),
                  *c.tooltipKey ? ui::localized(QString::fromUtf8(c.tooltipKey)) : QString())
            << c.chat;
        EXPECT_EQ(button->dropMenu(), scheme.menuMsgScheme()) << c.chat;
        QMenu* menu = scheme.menuMsgScheme();
        EXPECT_EQ(menu->title(), QStringLiteral("menuMsgScheme"));
        // The size is asserted first because the next lines index the actions. Their order is 1,
        // 4, 3, not numeric.
        ASSERT_EQ(menu->actions().size(), 3) << c.chat;
        EXPECT_EQ(menu->actions()[0]->data().toInt(), 1);
        EXPECT_EQ(menu->actions()[1]->data().toInt(), 4);
        EXPECT_EQ(menu->actions()[2]->data().toInt(), 3);
        EXPECT_EQ(menu->actions()[1]->text(),
                  ui::localized(QStringLiteral("contactListMenuController_MsgSettingShowNum")));
        EXPECT_EQ(checkedTag(menu), c.checked) << c.chat;
    }
    // The check follows the scheme of the moment the menu opens.
    auto group = groupOf(1);
    auto context = std::make_shared<ChatUIContext>(group);
    MsgSchemeMenu scheme({nullptr, [context] { return context; }, {}, {}, nullptr});
    scheme.initContextMenu();
    // The menu was built while the scheme was 1 and is not rebuilt by the test, so a check on 3
    // can only come from an update made as the menu opens.
    group->setScheme(3);
    // popup() returns at once, whereas exec() would block in its own event loop and the checks
    // below would not run while the menu is open.
    scheme.menuMsgScheme()->popup(QPoint(100, 100));
    EXPECT_EQ(checkedTag(scheme.menuMsgScheme()), 3);
    quenda::test::saveScreenshot(scheme.menuMsgScheme(), QStringLiteral("scheme-menu"));
    scheme.menuMsgScheme()->hide();

    // A person's chat gets no menu.
    auto personContext = std::make_shared<ChatUIContext>(std::make_shared<ZuBMPerson>());
    MsgSchemeMenu none({nullptr, [personContext] { return personContext; }, {}, {}, nullptr});
    none.initContextMenu();
    EXPECT_EQ(none.menuMsgScheme(), nullptr);
}

// Seeds the peer with one group and one topic that demo shares with a friend, before a test signs
// in. Tests read the client's objects through fetch and compare what arrived at the peer through
// changes.
class MsgSchemePeerTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        test::ChatPeerFixture::SetUp();
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            peer::SocialGroup group;
            group.name = "Scheme group";
            group.owner = kFriendUid;
            group.members = {kDemoUid, kFriendUid};
            // This is the scheme of the group as a whole. Demo starts with it, and the friend
            // still has 2 after demo has moved to 3.
            group.scheme = 2;
            s.groups[kGroupId] = group;
            peer::SocialTopic topic;
            topic.name = "Scheme topic";
            topic.owner = kFriendUid;
            topic.members = {kDemoUid, kFriendUid};
            topic.scheme = 4;
            s.topics[kTopicId] = topic;
            return 0;
        });
    }
    // The character from the signed-in core (fetched off the GUI thread).
    template <class T, class F>
    std::shared_ptr<T> fetch(F&& get) {
        // The getter runs on a worker while this thread keeps processing events. An exception must
        // not leave the worker, as that would end the process, so it is swallowed and the caller
        // sees null, which is why callers assert on the result.
        std::shared_ptr<T> out;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                out = get();
            } catch (...) {
            }
            done = true;
        });
        // A timeout is only an expectation, so the join below is still reached; destroying a
        // thread that was not joined would terminate the program. The join also makes reading the
        // result safe.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kWait));
        worker.join();
        return out;
    }
    // Keeps the order of arrival and drops the other family, so group and topic changes can be
    // counted independently.
    std::vector<int32_t> changes(const std::string& family) {
        std::vector<int32_t> out;
        for (const auto& c : peer::msgSchemeChanges(wire))
            if (c.family == family)
                out.push_back(c.scheme);
        return out;
    }
};

TEST_F(MsgSchemePeerTest, ChangesReachThePeerAndTheCurrentSchemeSendsNothing) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto core = test::coreOf(*manager);
    auto group = fetch<ZuBMGroup>(
        [&] { return core->groups->getGroupById(GroupId(kGroupId)).valueOr(nullptr); });
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->scheme(), 2);
    auto context = std::make_shared<ChatUIContext>(group);
    std::vector<std::string> failures;
    // The two handlers are separate: the fourth member receives a group's failed change as an
    // error, the third, used for the topic below, receives the text of a sheet.
    MsgSchemeMenu scheme({manager,
                          [context] { return context; },
                          {},
                          [&failures](const ErrorPtr&) { failures.push_back("group"); },
                          nullptr});
    scheme.initContextMenu();
    QMenu* menu = scheme.menuMsgScheme();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(checkedTag(menu), 4);

    // Scheme 2 shows the check on 4, yet choosing 4 sends it; then "block" sends 3.
    itemOf(menu, 4)->trigger();
    // Waiting for each change before triggering the next fixes the order of arrival that the
    // comparison with {4, 3} relies on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes("group").size() == 1; }, kWait));
    itemOf(menu, 3)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes("group").size() == 2; }, kWait));
    EXPECT_EQ(changes("group"), (std::vector<int32_t>{4, 3}));
    // The scheme is demo's own: the other member's stays the group's.
    EXPECT_EQ(wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
                  return peer::memberScheme(s.groups[kGroupId], kDemoUid);
              }),
              3);
    EXPECT_EQ(wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
                  return peer::memberScheme(s.groups[kGroupId], kFriendUid);
              }),
              2);

    // The item of the group's current scheme sends nothing: only the next change arrives.
    group->setScheme(4);
    scheme.buildContextMenu();
    itemOf(menu, 4)->trigger();
    itemOf(menu, 1)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes("group").size() == 3; }, kWait));
    EXPECT_EQ(changes("group"), (std::vector<int32_t>{4, 3, 1}));

    // A refused group change goes to the operation-error handler.
    peer::refuseNextMsgScheme(wire, "group", 500);
    // The refusal has to be armed before the trigger. Item 3 is used because it differs from both
    // 4 and 1, the schemes the group may hold now, and so is really sent.
    itemOf(menu, 3)->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return failures.size() == 1; }, kWait));

    // A discussion group: a change arrives; a refused one shows the error sheet.
    auto topic = fetch<ZuBMTopic>(
        [&] { return core->topics->getTopicById(TopicId(kTopicId)).valueOr(nullptr); });
    ASSERT_NE(topic, nullptr);
    auto topicContext = std::make_shared<ChatUIContext>(topic);
    std::vector<QString> sheets;
    MsgSchemeMenu topicScheme({manager,
                               [topicContext] { return topicContext; },
                               [&sheets](const QString& text) { sheets.push_back(text); },
                               {},
                               nullptr});
    topicScheme.initContextMenu();
    // Picks an item that is not the current scheme, since the current one would send nothing: a
    // topic at 4 gets 3, one at 3 gets 1.
    itemOf(topicScheme.menuMsgScheme(), topic->scheme() == 3 ? 1 : 3)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes("topic").size() == 1; }, kWait));
    peer::refuseNextMsgScheme(wire, "topic", 500);
    // The same choice made again, so a request goes out whether or not the local topic has already
    // taken on the accepted scheme.
    itemOf(topicScheme.menuMsgScheme(), topic->scheme() == 4 ? 1 : 4)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.size() == 1; }, kWait));
    EXPECT_EQ(sheets[0], ui::localized(QStringLiteral("contactListMenuController_StrErrorTip")));
    // A refused change is not recorded at the peer, so the count stays at the one accepted before.
    EXPECT_EQ(changes("topic").size(), 1u);
}

TEST_F(MsgSchemePeerTest, OfflineAChangeOnlyAddsTheLine) {
    // Not signed in: the chat manager has no session.
    auto manager = facade.chatManager();
    ASSERT_NE(manager, nullptr);
    auto context = std::make_shared<ChatUIContext>(groupOf(1));
    MsgSchemeMenu scheme({manager, [context] { return context; }, {}, {}, nullptr});
    scheme.initContextMenu();
    // The group is at 1, so 3 is a real change and the missing session, not an unchanged scheme,
    // is what keeps it from being sent.
    itemOf(scheme.menuMsgScheme(), 3)->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The message list is guarded by its own mutex, held only for the duration of one poll
            // so that the line can be added between polls.
            std::lock_guard lock(context->cachedMessages()->mutex);
            return context->cachedMessages()->items.size() == 1;
        },
        kWait));
    // Asserted because the next check dereferences it.
    ASSERT_NE(context->cachedMessages()->items[0]->information(), nullptr);
    EXPECT_EQ(QString::fromStdString(context->cachedMessages()->items[0]->information()->info),
              ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSettingTip")));
    // The exchange with the peer comes before the check, so that an empty list does not merely
    // mean it was read too early.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(peer::msgSchemeChanges(wire).empty());
}

}  // namespace
}  // namespace quenda::app
