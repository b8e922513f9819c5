/*
 * Opens the context menus of the member list and the contact list on different kinds of character,
 * checks which items show and what a click does, and tests how the base MenuController handles
 * nested submenus. A menu asks its delegate for the clicked item in menuNeedsUpdate, so a test
 * first sets ClickedItem::item, then updates the menu, then reads or clicks items found by tag.
 * The actions append lines to a log, and comparing the whole log checks order as well as content.
 * What a menu offers also depends on the signed-in user, given by a SignedInUser in scope.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <map>
#include <set>

#include "app/lists/ContactListMenuController.h"
#include "app/lists/ListItems.h"
#include "model/entity/IEntityServices.h"
#include "app/lists/MemberListMenuController.h"
#include "app/toolkit/AppStrings.h"
#include "platform/ui/StringTable.h"
#include "tests/app/lists/ListFixtures.h"

namespace quenda::app {
namespace {

using test::makePerson;
using test::makePub;
using test::SignedInUser;

// Names the clicked item of a menu as a list's adapter does.
class ClickedItem : public IMenuControllerDelegate {
  public:
    // Null stands for a click that hit no row.
    TableItem item;
    TableItem getClickedItem() override { return item; }
};

// Records which window or chat the menu asked for, and for whom. The lambdas hold this object's
// address, so it must stay in place for as long as a menu may call them.
struct Calls {
    std::vector<std::string> log;
    CharacterMenuActions actions() {
        CharacterMenuActions a;
        a.startChat = [this](auto c) { log.push_back("chat " + std::to_string(c->uid())); };
        a.showAddFriendWindow = [this](auto c) {
            log.push_back("add " + std::to_string(c->uid()));
        };
        a.showUserInfoWindow = [this](auto u) { log.push_back("me " + std::to_string(u->uid())); };
        a.showPersonInfoWindow = [this](auto c) {
            log.push_back("profile " + std::to_string(c->uid()));
        };
        a.showPubInfoWindow = [this](auto p) { log.push_back("pub " + std::to_string(p->uid())); };
        return a;
    }
};

class MemberMenu : public testing::Test {
  protected:
    void SetUp() override {
        // The tests compare English titles, so the strings are installed before the menu is built.
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        clicked = std::make_shared<ClickedItem>();
        menu = std::make_unique<MemberListMenuController>(calls.actions());
        menu->delegate = clicked;
    }
    // "shown" and "enabled" of the items with tags 0 to 8 after opening on the character.
    std::string openOn(std::shared_ptr<ZuBMBaseCharacter> character) {
        clicked->item = character ? characterItem(std::move(character)) : nullptr;
        menu->menuNeedsUpdate();
        std::string state;
        for (int64_t tag = 0; tag <= 8; ++tag) {
            QAction* item = menu->itemWithTag(tag);
            // Visibility is asked first, so a hidden item gives "-" whatever its enabled state;
            // "d" means shown but greyed out.
            state += !item->isVisible() ? '-' : item->isEnabled() ? 'S' : 'd';
        }
        return state;
    }

    // Declared before the menu, so it is destroyed after the menu whose actions point into it.
    Calls calls;
    // This is what keeps the clicked item's source alive: the nested menu test below expects a
    // menu to lose its data once such a pointer is reset.
    std::shared_ptr<ClickedItem> clicked;
    std::unique_ptr<MemberListMenuController> menu;
};

TEST_F(MemberMenu, ItemsByCharacter) {
    SignedInUser me(1, 1000);
    ASSERT_EQ(menu->menu()->actions().size(), 9);
    EXPECT_EQ(menu->menu()->actions()[2]->text(), "@TA");
    // The last argument of makePerson is the relation to the user: 3 for oneself, 2 for a friend,
    // 0 for a stranger. Tag 3 appears just for the strangers, and it is greyed out when the user's
    // own status is 5, although the stranger has not changed.
    const struct {
        const char* name;
        int32_t userStatus;
        std::shared_ptr<ZuBMBaseCharacter> character;
        const char* state;  // tags 0..8
    } cases[] = {
        {"myself", 1, makePerson(1000, "Me", 1, 0, 3), "-S-------"},
        {"friend", 1, makePerson(7, "Ann", 1, 0, 2), "SS-------"},
        {"stranger online", 1, makePerson(8, "Bo", 1, 0, 0), "SS-S-----"},
        {"stranger offline", 5, makePerson(8, "Bo", 1, 0, 0), "SS-d-----"},
        {"service account", 1, makePub(9, "News", 1), "---------"},
        {"nothing", 1, nullptr, "---------"},
    };
    for (const auto& c : cases) {
        // Signs in the case's own user over the outer one, for this pass of the loop.
        SignedInUser user(c.userStatus, 1000);
        EXPECT_EQ(openOn(c.character), c.state) << c.name;
    }
}

// Without an owner's block a click goes to the menu's default operation. ViewData leads to three
// different windows: another person's, the user's own and a service account's. The second half
// adds a block that may take clicks over.
TEST_F(MemberMenu, DefaultOperationsAndTheOwnersWord) {
    SignedInUser me(1, 1000);
    openOn(makePerson(7, "Ann", 1, 0, 0));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::SendMsg));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::AddContacts));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::ViewData));
    openOn(makePerson(1000, "Me", 1, 0, 3));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::ViewData));
    // The menu shows no items for a service account, but a click passed straight to
    // menuItemOnClick is still carried out: visibility is not checked there.
    openOn(makePub(9, "News", 1));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::ViewData));
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{"chat 7", "add 7", "profile 7", "me 1000", "pub 9"}));

    calls.log.clear();
    std::vector<int64_t> offered;
    // True means that the owner has dealt with the click and the default must not run. Here it
    // claims tag 0 and leaves tag 1, so both are offered but only the profile opens.
    menu->menuItemOperationBlock = [&offered](QAction* item, const TableItem&) {
        offered.push_back(MenuController::tagOf(item));
        return MenuController::tagOf(item) == MemberListMenuController::SendMsg;
    };
    openOn(makePerson(7, "Ann"));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::SendMsg));
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::ViewData));
    EXPECT_EQ(offered, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(calls.log, std::vector<std::string>{"profile 7"});  // 0 was the owner's

    calls.log.clear();
    openOn(nullptr);
    menu->menuItemOnClick(menu->itemWithTag(MemberListMenuController::SendMsg));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(MemberMenu, OwnersProcessBlockHasTheLastWord) {
    SignedInUser me;
    // Runs after the menu's own rules, so what it sets stands. Tag 7 is hidden in each case of
    // ItemsByCharacter, and here it appears in eighth place.
    menu->menuItemProcessBlock = [](QAction* item, const TableItem& data) {
        if (data && MenuController::tagOf(item) == MemberListMenuController::AtTa) {
            item->setVisible(true);
        }
    };
    EXPECT_EQ(openOn(makePerson(7, "Ann")), "SS-----S-");
}

// A menu with a submenu two levels deep: every item is processed and bound.
class NestedMenu : public MenuController {
  public:
    // init is called here and not left to the base constructor, because during that one a virtual
    // call to buildMenu would not reach this class.
    NestedMenu() { init(); }
    std::vector<int64_t> processed;
    std::vector<int64_t> chosen;
    void processMenuItem(QAction* item, const TableItem& data) override {
        MenuController::processMenuItem(item, data);
        processed.push_back(tagOf(item));
    }
    void defaultMenuItemOperation(QAction* item, const TableItem&) override {
        chosen.push_back(tagOf(item));
    }

  protected:
    // The tree is 1, 2 (3, 4 (5)), 6. Item 6 has a submenu with nothing in it, which the walk must
    // get through as well.
    std::unique_ptr<QMenu> buildMenu() override {
        auto menu = std::make_unique<QMenu>();
        addContextMenu(menu.get(), "one", 1);
        QAction* outer = addContextMenu(menu.get(), "two", 2);
        // The submenus are children of the top menu because QAction::setMenu does not take
        // ownership; deleting the top menu deletes them.
        auto* sub = new QMenu(menu.get());
        addContextMenu(sub, "three", 3);
        QAction* inner = addContextMenu(sub, "four", 4);
        auto* subsub = new QMenu(menu.get());
        addContextMenu(subsub, "five", 5);
        inner->setMenu(subsub);
        outer->setMenu(sub);
        auto* empty = new QMenu(menu.get());
        addContextMenu(menu.get(), "six", 6)->setMenu(empty);
        return menu;
    }
};

TEST(MenuController, NestedItemsAreProcessedAndBound) {
    NestedMenu menu;
    auto clicked = std::make_shared<ClickedItem>();
    // The item is a plain int, so the base controller has to work without looking into it.
    clicked->item = std::make_shared<int>(1);
    menu.delegate = clicked;
    menu.menuNeedsUpdate();
    // The walk is depth first: a submenu's items come straight after the item that opens it,
    // before the next one on the outer level.
    EXPECT_EQ(menu.processed, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    // Item 5 is hidden at the second level, yet triggering it must still reach
    // defaultMenuItemOperation. This shows that deep items are connected too.
    EXPECT_FALSE(menu.itemWithTag(5)->isVisible());
    menu.itemWithTag(5)->trigger();
    menu.itemWithTag(3)->trigger();
    EXPECT_EQ(menu.chosen, (std::vector<int64_t>{5, 3}));
    clicked.reset();  // the list is gone: no data, no action
    menu.menuNeedsUpdate();
    menu.itemWithTag(1)->trigger();
    EXPECT_EQ(menu.chosen.size(), 2u);
}

// The groups and topics the user is in, as the session's entity services tell the entities.
class Memberships : public IEntityServices {
  public:
    std::set<int64_t> groups;
    std::set<int64_t> topics;
    bool isMyGroup(int64_t id) override { return groups.count(id) != 0; }
    bool isMyTopic(int64_t id) override { return topics.count(id) != 0; }
};

class ContactMenu : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        services = std::make_shared<Memberships>();
        clicked = std::make_shared<ClickedItem>();
        ContactMenuActions actions;
        // Null tells the menu that the group is not cached; the "group not cached" case depends on
        // it.
        actions.getCachedGroupById = [this](int64_t id) -> std::shared_ptr<ZuBMGroup> {
            auto it = cache.find(id);
            return it != cache.end() ? it->second : nullptr;
        };
        actions.isMyGroup = [this](int64_t id) { return services->isMyGroup(id); };
        // Group 11 alone offers mail, which is why the mail tests use that uid.
        actions.isShowMailButtonForGroup = [](const ZuBMGroup& g) { return g.uid() == 11; };
        actions.isShowMailButtonForTopic = [](const ZuBMTopic&) { return false; };
        actions.sendMailsForGroup = [this](int64_t id) { log.push_back("mail " + std::to_string(id)); };
        // Completes at once and without an error, so the click has run its whole course by the
        // time menuItemOnClick returns.
        actions.updateGroupScheme = [this](int64_t id, int32_t scheme, Completion<void> done) {
            log.push_back("group " + std::to_string(id) + " scheme " + std::to_string(scheme));
            done(nullptr);
        };
        actions.updateTopicScheme = [this](int64_t id, int32_t scheme, Completion<void> done) {
            log.push_back("topic " + std::to_string(id) + " scheme " + std::to_string(scheme));
            done(nullptr);
        };
        actions.setPubScheme = [this](auto pub, Completion<int64_t> done) {
            log.push_back("pub " + std::to_string(pub->uid()));
            done(200, nullptr);
        };
        actions.showTipAlert = [this](const QString& t) { log.push_back("alert " + t.toStdString()); };
        actions.disbandGroup = [this](auto g) { log.push_back("disband " + std::to_string(g->uid())); };
        actions.sendStatisticData = [this](const std::string& type, const std::string& detail) {
            log.push_back(type + ": " + detail);
        };
        menu = std::make_unique<ContactListMenuController>(std::move(actions));
        menu->delegate = clicked;
        menu->getCharacterFromDataBlock = [](const TableItem& item) { return itemCharacter(item); };
    }
    // Being cached and being a member are set separately, so a case can lack just one of them.
    // Both records last for the whole test: passing mine as false does not undo an earlier
    // membership of the same uid.
    std::shared_ptr<ZuBMGroup> group(int64_t uid, int32_t scheme, int64_t owner, bool cached = true,
                                     bool mine = true) {
        auto g = std::make_shared<ZuBMGroup>(services);
        g->setUid(uid);
        g->setType(ZuBMCharacterType::Group);
        g->setGroupName("G" + std::to_string(uid));
        g->setScheme(scheme);
        g->setOwner(owner);
        if (cached) {
            cache[uid] = g;
        }
        if (mine) {
            services->groups.insert(uid);
        }
        return g;
    }
    // The user counts as a member of each topic made here. For the "topic gone" case it is
    // therefore the existing flag that empties the menu, not a missing membership.
    std::shared_ptr<ZuBMTopic> topic(int64_t uid, int32_t scheme, bool existing) {
        auto t = std::make_shared<ZuBMTopic>(services);
        t->setUid(uid);
        t->setType(ZuBMCharacterType::Topic);
        t->setScheme(scheme);
        t->setIsExisting(existing);
        services->topics.insert(uid);
        return t;
    }
    // Items 14, 13, 0..12 in menu order: "-" hidden, "S" shown, "X" shown and ticked.
    std::string openOn(std::shared_ptr<ZuBMBaseCharacter> character) {
        clicked->item = character ? characterItem(std::move(character)) : nullptr;
        menu->menuNeedsUpdate();
        std::string state;
        // The order is that of the menu, not of the tags. In "----SSXSS-S----" the tick is in
        // seventh place, which is tag 4, and the last S is in eleventh place, tag 8.
        for (int64_t tag : {14, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
            QAction* item = menu->itemWithTag(tag);
            state += !item->isVisible() ? '-' : item->isChecked() ? 'X' : 'S';
        }
        return state;
    }

    std::shared_ptr<Memberships> services;
    std::map<int64_t, std::shared_ptr<ZuBMGroup>> cache;
    std::shared_ptr<ClickedItem> clicked;
    std::unique_ptr<ContactListMenuController> menu;
    std::vector<std::string> log;
};

TEST_F(ContactMenu, WhatEachRowOffers) {
    SignedInUser me(1, 1000);
    auto blockedPub = makePub(30, "News", 3);
    // Read the groups in pairs. A member gets tag 8 where the owner gets tag 9, and only group 11
    // gets the mail item 14. Schemes 1, 2 and 3 tick tags 4, 5 and 6. A group that is not cached
    // keeps its scheme items but loses tags 2 and 8.
    const struct {
        const char* name;
        std::shared_ptr<ZuBMBaseCharacter> character;
        const char* state;  // 14 13 0 1 2 3 4 5 6 7 8 9 10 11 12
    } cases[] = {
        {"group scheme 1, member", group(10, 1, 7), "----SSXSS-S----"},
        {"group scheme 2 ticks show-count", group(11, 2, 1000), "S---SSSXS--S---"},
        {"group scheme 0", group(12, 0, 7), "---------------"},
        {"group not cached", group(13, 3, 7, false), "-----SSSX------"},
        {"group not mine", group(14, 1, 7, true, false), "---------------"},
        {"topic existing scheme 3", topic(20, 3, true), "---S-SSSXS-----"},
        {"topic gone", topic(21, 1, false), "---------------"},
        {"service account", makePub(31, "Pub", 1), "------------S-S"},
        {"service account fixed", makePub(32, "Pub", 1, 1), "--------------S"},
        {"person", makePerson(40, "Ann"), "---------------"},
        {"nothing", nullptr, "---------------"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openOn(c.character), c.state) << c.name;
    }
    // Scheme 3 marks the account as blocked, so the same item 12 now offers the way back.
    openOn(blockedPub);
    EXPECT_EQ(menu->itemWithTag(12)->text(), "Unblock its messages");
}

TEST_F(ContactMenu, SchemesMailAndTheThrottle) {
    SignedInUser me(1, 1000);
    // Mail needs an authorised user as well as an online one; the next test shows the alert that
    // comes without this.
    me.user().setAuthed(true);
    auto g = group(11, 1, 1000);
    openOn(g);
    // Tag 5 asks for scheme 4, although WhatEachRowOffers ticks the same tag for a group on scheme
    // 2.
    menu->menuItemOnClick(menu->itemWithTag(5));
    openOn(topic(20, 1, true));
    menu->menuItemOnClick(menu->itemWithTag(6));
    openOn(g);
    menu->menuItemOnClick(menu->itemWithTag(9));
    menu->menuItemOnClick(menu->itemWithTag(14));
    menu->menuItemOnClick(menu->itemWithTag(14));  // within 9 s: dropped
    EXPECT_EQ(log, (std::vector<std::string>{"group 11 scheme 4", "topic 20 scheme 3",
                                             "disband 11", "mail 11",
                                             "sendMail: group_menuitem=click currentUid=1000"}));
    // The times are passed in as offsets from one instant, so the waiting period is tested without
    // waiting.
    const auto t0 = std::chrono::system_clock::now();
    ContactListMenuController fresh{ContactMenuActions{}};
    // Exactly 9 seconds is still too soon, while 10 is enough. Uid 6 is accepted at 9 although uid
    // 5 was just refused, so one group does not hold back another. The refusal at 28 does not
    // restart the wait: 29 passes because it is 10 seconds after the last accepted click at 19.
    const struct {
        int64_t uid;
        int seconds;
        bool accepted;
    } clicks[] = {{5, 0, true}, {5, 9, false}, {6, 9, true}, {6, 19, true}, {6, 28, false},
                  {6, 29, true}};
    for (const auto& c : clicks) {
        EXPECT_EQ(fresh.isCanClickMail(c.uid, t0 + std::chrono::seconds(c.seconds)), c.accepted)
            << c.uid << "@" << c.seconds;
    }
}

// Item 14 answers with an alert in place of mail when the user is offline or not authorised. Both
// clicks are on group 11 within moments and both must alert, so a click that ends in an alert may
// not use up the waiting period.
TEST_F(ContactMenu, OfflineAndUnboundMailAlertsAndOutsiders) {
    auto g = group(11, 1, 1000);
    {
        // Each user has a block of its own, so the first is gone before the next signs in.
        SignedInUser me(5, 1000);
        me.user().setAuthed(true);
        openOn(g);
        menu->menuItemOnClick(menu->itemWithTag(14));
    }
    {
        SignedInUser me(1, 1000);
        openOn(g);
        menu->menuItemOnClick(menu->itemWithTag(14));
        openOn(group(50, 1, 7, true, false));  // not a member: clicks do nothing
        menu->menuItemOnClick(menu->itemWithTag(8));
    }
    EXPECT_EQ(log, (std::vector<std::string>{
                       "alert " + ui::localized(QStringLiteral("v2ChatViewController_OfflineSendMailTip"))
                                      .toStdString(),
                       "alert Bind this device to your organisation to send mail."}));
    SignedInUser me(1, 1000);
    openOn(makePub(31, "Pub", 3));
    EXPECT_EQ(menu->itemWithTag(12)->text(), "Unblock its messages");
    log.clear();
    menu->menuItemOnClick(menu->itemWithTag(12));
    EXPECT_EQ(log, std::vector<std::string>{"pub 31"});
    // Done (200): the title goes back to "block" until the next display reads the scheme.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return menu->itemWithTag(12)->text() == "Block its messages"; }, 2000));
}

}  // namespace
}  // namespace quenda::app
