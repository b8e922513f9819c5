/*
 * Feeds persons, groups, topics and service accounts to the refresh logics of rows and headers and
 * to the helpers behind them, and compares what they choose: image names, badges, portraits,
 * order, titles and counts. The static helpers are called directly, while the refresh logics fill
 * a real view that is then read back. Results depend on shared state, namely the SignedInUser in
 * scope and the unread hook in ListSession::current(), so a test sets these before the refresh it
 * checks. Most tests loop over a table of cases and add the case's values to the failure text.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/FriendListRowRefreshLogic.h"
#include "app/lists/FriendListSectionHeaderRefreshLogic.h"
#include "app/lists/FriendsUtil.h"
#include "app/lists/ListImages.h"
#include "app/lists/ListItems.h"
#include "app/lists/MemberListRowRefreshLogic.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TeamUIContext.h"
#include "app/lists/TopicGroupListRowRefreshLogic.h"
#include "app/lists/TopicGroupListSectionHeaderRefreshLogic.h"
#include "app/lists/UserStatusUI.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMTeam.h"
#include "platform/ui/StringTable.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::makeGroup;
using test::makePerson;
using test::makePub;
using test::makeTopic;
using test::SignedInUser;

class RowLogics : public testing::Test {
  protected:
    // Titles such as "Away" and "My contacts" are compared in English, so each test starts by
    // installing those strings.
    void SetUp() override { ASSERT_TRUE(installAppStrings(QStringLiteral("en"))); }
};

TEST_F(RowLogics, PresenceIconOfAPerson) {
    // The platform matters just for status 1: platform 1 gives the web icon, 8 and 16 the phone
    // icon, while a busy person on platform 8 keeps the plain busy icon. When the user's own
    // status is 5 the others appear offline, whatever status they have. A status outside the known
    // ones, such as 9, gives the unknown icon.
    const struct {
        int32_t userStatus;
        int32_t status;
        int32_t platform;
        const char* icon;
    } cases[] = {
        {1, 1, 0, "status_online_ready"},       {1, 1, 1, "status_online_ready_web"},
        {1, 1, 8, "status_online_ready_phone"}, {1, 1, 16, "status_online_ready_phone"},
        {1, 2, 8, "status_online_busy"},        {1, 3, 0, "status_online_leave"},
        {1, 4, 0, "status_hide"},               {1, 5, 0, "status_offline"},
        {1, 9, 0, "status_unknown"},            {5, 1, 0, "status_offline"},
        {5, 2, 0, "status_offline"},
    };
    for (const auto& c : cases) {
        SignedInUser me(c.userStatus);
        auto person = makePerson(7, "Ann", c.status, c.platform);
        EXPECT_EQ(UserStatusUI::getImageNameForPerson(person.get()), c.icon)
            << c.userStatus << "/" << c.status << "/" << c.platform;
        // A correct name is not enough: it must also lead to an image that loads.
        EXPECT_FALSE(ListImages::named(c.icon).isNull()) << c.icon;
    }
    SignedInUser me;
    // A service account has no presence, so the name is empty rather than "status_unknown".
    EXPECT_EQ(UserStatusUI::getImageNameForPerson(makePub(3, "News", 1).get()), "");
    EXPECT_EQ(UserStatusUI::getBigImageNameForStatus(2), "status_online_busy_10");
    // The fallback has no size suffix, unlike the big icon for a known status.
    EXPECT_EQ(UserStatusUI::getBigImageNameForStatus(0), "status_unknown");
    EXPECT_EQ(UserStatusUI::getDisplayNameForStatus(3), "Away");
    EXPECT_EQ(UserStatusUI::getStatusListForMenu(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(RowLogics, SchemeIconsAndBadgeRules) {
    SignedInUser me;
    // The four answers do not follow from one another. A blocked group (scheme 3) turns its unread
    // count off, while a blocked topic keeps a grey one and a blocked service account a normal
    // one. A group on scheme 0 is grey without any icon. For a person the first icon is the
    // presence, and there is no block icon. Null must give empty names and no count.
    const struct {
        std::shared_ptr<ZuBMBaseCharacter> character;
        const char* icon;
        const char* block;
        bool enabled;
        bool grey;
    } cases[] = {
        {makeGroup(1, "G", 1), "", "", true, false},
        {makeGroup(1, "G", 2), "status_notdisturb", "status_notdisturb", true, true},
        {makeGroup(1, "G", 4), "status_notdisturb", "status_notdisturb", true, true},
        {makeGroup(1, "G", 3), "status_blocked", "status_blocked", false, true},
        {makeGroup(1, "G", 0), "", "", true, true},
        {makeTopic(2, "T", 3), "status_blocked", "status_blocked", true, true},
        {makeTopic(2, "T", 1), "", "", true, false},
        {makePub(3, "P", 3), "status_blocked", "status_blocked", true, false},
        {makePub(3, "P", 2), "", "", true, false},
        {makePerson(4, "A", 1), "status_online_ready", "", true, false},
        {nullptr, "", "", false, false},
    };
    for (const auto& c : cases) {
        const auto* character = c.character.get();
        // Null has no uid to show, so 0 stands for it in the failure text.
        const int uid = character != nullptr ? static_cast<int>(character->uid()) : 0;
        EXPECT_EQ(UserStatusUI::getImageNameForCharacter(character), c.icon) << uid;
        EXPECT_EQ(UserStatusUI::getBlockImageNameForCharacter(character), c.block) << uid;
        EXPECT_EQ(UserStatusUI::isUnreadCountEnabled(character), c.enabled) << uid;
        EXPECT_EQ(UserStatusUI::isUnreadCountGreyStyle(character), c.grey) << uid;
    }
}

TEST_F(RowLogics, WhoCountsAsPresent) {
    // Statuses 1, 3 and 4 count as present, and 0, 5 and 6 do not. The file assistant is present
    // even with 0 or 5, so its uid has to be tested before the status.
    const struct {
        int64_t uid;
        int32_t status;
        bool active;
    } cases[] = {{7, 1, true},  {7, 4, true},  {7, 0, false}, {7, 5, false},
                 {7, 6, false}, {7, 3, true},  {UserStatusUI::kFileAssistantUid, 5, true},
                 {UserStatusUI::kFileAssistantUid, 0, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(UserStatusUI::isStatusActive(makePerson(c.uid, "x", c.status).get()), c.active)
            << c.uid << "/" << c.status;
    }
    EXPECT_FALSE(UserStatusUI::isStatusActive(nullptr));
    // The square background goes with the phone icon: platform 16 has it at status 1 but not at
    // status 2.
    EXPECT_TRUE(UserStatusUI::isStatusBackgroundSquare(makePerson(1, "x", 1, 16).get()));
    EXPECT_FALSE(UserStatusUI::isStatusBackgroundSquare(makePerson(1, "x", 2, 16).get()));
}

TEST_F(RowLogics, DefaultAndLetterPortraits) {
    auto topic = makeTopic(1234567, "T", 1);
    // Equal cache keys mean that both QImages share the same data, which is stricter than having
    // equal pixels: the default portraits must come from the shared images and not be loaded or
    // drawn afresh.
    EXPECT_EQ(UserStatusUI::getPortraitImage(topic.get()).cacheKey(),
              ListImages::named("TopicDefaultPortrait_7").cacheKey());
    EXPECT_EQ(UserStatusUI::getPortraitImage(makePerson(5, "A").get()).cacheKey(),
              ListImages::named("default_user_avatar").cacheKey());
    EXPECT_TRUE(UserStatusUI::getPortraitImage(nullptr).isNull());

    // A group's portrait is a coloured square with a letter, the colour depending on the uid. A
    // name of spaces has no letter to draw, so that square stays one plain colour.
    const struct {
        int64_t uid;
        const char* name;
        QRgb colour;
        bool plain;
    } groups[] = {{10, "Alpha", 0xFFF4C327, false},
                  {15, "  研发部", 0xFFF96E75, false},
                  {19, "   ", 0xFF9EB6D8, true}};
    for (const auto& g : groups) {
        const QImage image = UserStatusUI::getPortraitImage(makeGroup(g.uid, g.name, 1).get());
        ASSERT_EQ(image.size(), QSize(80, 80)) << g.uid;
        // A pixel next to the corner lies outside the letter, so it shows the background. The
        // value is in the form 0xAARRGGBB, here fully opaque.
        EXPECT_EQ(image.pixel(1, 1), g.colour) << g.uid;
        bool uniform = true;
        // Stops at the first pixel that differs from the background, which is enough to prove that
        // a letter was drawn.
        for (int y = 0; y < 80 && uniform; ++y) {
            for (int x = 0; x < 80 && uniform; ++x) {
                uniform = image.pixel(x, y) == g.colour;
            }
        }
        EXPECT_EQ(uniform, g.plain) << g.uid;
    }

    // The letter is the first character after leading white space, with its case kept. The second
    // name starts with a character of two UTF-16 units, which must come back whole; taking one
    // unit would leave half a pair.
    const struct {
        QString name;
        QString letter;
    } letters[] = {{"  张三", "张"},
                   {QString::fromUtf8("\xF0\x9F\x98\x80smile"), QString::fromUtf8("\xF0\x9F\x98\x80")},
                   {" \t ", ""},
                   {"bob", "b"}};
    for (const auto& l : letters) {
        EXPECT_EQ(UserStatusUI::portraitLetter(l.name), l.letter) << l.name.toStdString();
    }
}

// Presence comes before the name: Zed is online and leads. The two Amys differ only in status, and
// busy goes before away. Then come the offline friends by name, Bea before Yan, followed by the
// offline stranger, the blocked friend and the odd relation. The names Abe, Aaron and Aa would
// sort early, so they show that the group decides first.
TEST_F(RowLogics, FriendOrder) {
    auto online = makePerson(1, "Zed", 1);
    auto busy = makePerson(2, "Amy", 2);
    auto away = makePerson(3, "Amy", 3);
    auto offlineFriend = makePerson(4, "Yan", 5, 0, 2);
    auto offlineStranger = makePerson(5, "Abe", 5, 0, 0);
    auto blocked = makePerson(6, "Aaron", 5, 0, 2);
    blocked->setIsBlock(true);
    auto oddRelation = makePerson(7, "Aa", 0, 0, 9);
    auto offlineB = makePerson(8, "Bea", 5, 0, 2);
    const auto sorted = FriendsUtil::sortFriends(
        {oddRelation, blocked, offlineStranger, offlineFriend, away, busy, online, offlineB});
    std::vector<int64_t> uids;
    for (const auto& p : sorted) {
        uids.push_back(p->uid());
    }
    EXPECT_EQ(uids, (std::vector<int64_t>{1, 2, 3, 8, 4, 5, 6, 7}));
    EXPECT_TRUE(FriendsUtil::sortFriends({}).empty());
}

// Among persons of one presence the order is by shown name (a remark before the nickname) in
// the user's language: the C locale compares UTF-16 units; English puts letters without case
// first, then Han characters in code order; Chinese puts Han characters first, by pinyin, then
// letters. Symbols come before both; equal names keep their order.
TEST_F(RowLogics, FriendOrderByNameFollowsTheLanguage) {
    struct Named {
        int64_t uid;
        const char* nick;
        const char* remark;
    };
    // Uid 12 stands before 3 on purpose: both are "Bob", and the pair must keep this order in each
    // language. Uid 6 sorts as Aaron, by its remark, while the blank remark of 7 is passed over
    // and it sorts as Carl.
    const Named persons[] = {
        {1, "Zed", nullptr},   {2, "alice", nullptr},   {12, "Bob", nullptr},
        {3, "Bob", nullptr},   {4, "\uFF3A", nullptr},  {5, "\U0001F600", nullptr},
        {6, "zz", "Aaron"},    {7, "Carl", "  "},       {8, "张伟", nullptr},
        {9, "李娜", nullptr},  {10, "王芳", nullptr},   {11, "Zoe", "阿宝"},
    };
    // In the C locale 5 comes before 4, although its code point is the higher one: it is stored as
    // a surrogate pair whose first unit, 0xD83D, is below 0xFF3A. In English the full-width letter
    // of 4 sorts as a Z, just before Zed.
    const struct {
        const char* locale;
        std::vector<int64_t> order;
    } cases[] = {
        {"C", {6, 12, 3, 7, 1, 2, 8, 9, 10, 11, 5, 4}},
        {"en_US", {5, 6, 2, 12, 3, 7, 4, 1, 8, 9, 10, 11}},
        {"zh_CN", {5, 11, 9, 10, 8, 6, 2, 12, 3, 7, 4, 1}},
    };
    // Holds the default locale of the moment. The default applies to the whole process, so it is
    // put back at the end to leave other tests unaffected.
    const QLocale before;
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        std::vector<std::shared_ptr<ZuBMPerson>> list;
        for (const Named& n : persons) {
            // Everyone gets the same default status and relation, which leaves the name to decide.
            auto person = makePerson(n.uid, n.nick);
            if (n.remark != nullptr) {
                person->setCommentName(std::string(n.remark));
            }
            list.push_back(person);
        }
        std::vector<int64_t> uids;
        for (const auto& p : FriendsUtil::sortFriends(list)) {
            uids.push_back(p->uid());
        }
        EXPECT_EQ(uids, c.order) << c.locale;
    }
    QLocale::setDefault(before);
}

TEST_F(RowLogics, DescriptionsAreCutToThirtyUnits) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Lengths are in UTF-16 units. In the fifth case 29 letters are followed by a pair in units 30
    // and 31, so a cut at 30 would halve it and just the 29 letters stay. In the sixth the pair
    // ends exactly at 30 and is kept.
    const struct {
        QString text;
        QString kept;
    } cases[] = {
        {QString(29, 'a'), QString(29, 'a')},
        {QString(30, 'b'), QString(30, 'b')},
        {QString(31, 'c'), QString(30, 'c')},
        {QString(40, 'd'), QString(30, 'd')},
        {QString(29, 'e') + smile + "f", QString(29, 'e')},  // the pair is not split
        {QString(28, 'g') + smile + "hh", QString(28, 'g') + smile},
    };
    for (const auto& c : cases) {
        auto styled = ui::StyledText::withString(c.text, QColor(Qt::red));
        const ui::StyledText cut = ContactListRowRefreshLogic::cutDescription(*styled);
        EXPECT_EQ(cut.text(), c.kept) << c.text.size();
        ASSERT_EQ(cut.ranges().size(), 1);
        // The colour range has to shrink with the text, or it would reach past the end of what is
        // left.
        EXPECT_EQ(cut.ranges()[0].length, c.kept.size());
    }
}

// A friend row filled on a real row view.
class FriendRow : public RowLogics {
  protected:
    void fill(const std::shared_ptr<ZuBMBaseCharacter>& character, bool selected = false) {
        logic.refreshView(&row, characterItem(character), selected);
    }
    // One view serves all fills of a test, as a reused row does in a list, so each refresh must
    // also clear what the previous character left behind.
    ContactListRowView row;
    FriendListRowRefreshLogic logic;
};

TEST_F(FriendRow, NameDescriptionIconsAndBadge) {
    SignedInUser me;
    // Covers the edges of the badge: 0 shows none, 99 is written out and 100 becomes "99+". Uid 4
    // is left out, so the hook returns no value for it, which also means no badge.
    std::map<int64_t, int64_t> unread{{1, 0}, {2, 99}, {3, 100}};
    ListSession::current().openChatUnreadCount =
        [&unread](const ZuBMBaseCharacter& c) -> std::optional<int64_t> {
        auto it = unread.find(c.uid());
        return it != unread.end() ? std::optional<int64_t>(it->second) : std::nullopt;
    };
    const struct {
        std::shared_ptr<ZuBMBaseCharacter> character;
        const char* comment;
        const char* status;
        double nameX;
        const char* badge;
        double badgeWidth;
        const char* badgeText;
    } cases[] = {
        {makePerson(1, "Ann", 1), "hello", "status_online_ready", 26, "", 0, ""},
        {makePerson(2, "Bo", 2), "", "status_online_busy", 26, "cell_badge", 23, "99"},
        {makePerson(3, "Cy", 5), "x", "status_offline", 26, "cell_badge", 23, "99+"},
        {makePub(4, "News", 3), "daily", "", 10, "", 0, ""},
    };
    for (const auto& c : cases) {
        // The second line of a row comes from a different field for each kind: the personal
        // comment of a person, the description of a service account.
        if (auto* person = dynamic_cast<ZuBMPerson*>(c.character.get())) {
            person->setPersonalComment(std::string(c.comment));
        } else {
            static_cast<ZuBMPublicAccount*>(c.character.get())->setDesc(std::string(c.comment));
        }
        fill(c.character);
        const int uid = static_cast<int>(c.character->uid());
        EXPECT_EQ(row.nameLabel()->text(),
                  QString::fromStdString(*c.character->displayName())) << uid;
        EXPECT_EQ(row.descLabel()->text(), c.comment) << uid;
        EXPECT_EQ(row.statusImageName(), c.status) << uid;
        // The name starts at 26 beside a status icon and moves left to 10 when there is none.
        EXPECT_EQ(row.nameLabelX(), c.nameX) << uid;
        // With a description below it the name sits at 13, above the middle; rows without one use
        // 21.5, as GroupAndMemberRows checks.
        EXPECT_EQ(row.nameLabelY(), 60 / 2 - 17) << uid;
        EXPECT_EQ(row.badgeImageName(), c.badge) << uid;
        EXPECT_EQ(row.messageCountWidth(), c.badgeWidth) << uid;
        EXPECT_EQ(row.messageCountLabel()->text(), c.badgeText) << uid;
    }
    EXPECT_EQ(row.blockImageName(), "status_blocked");  // the blocked service account
    fill(makePerson(5, "Dee"), true);
    EXPECT_EQ(row.mouseTrackingView()->backgroundColor(), QColor(218, 219, 222));
    fill(makePerson(5, "Dee"), false);
    EXPECT_EQ(row.mouseTrackingView()->backgroundColor(), QColor(244, 244, 244));
}

// The close button the recent chats show while the mouse is on a row takes the right end: the
// unread badge moves left of it and back when it goes, so neither covers the other.
TEST_F(FriendRow, CloseButtonAndBadgeDoNotOverlap) {
    SignedInUser me;
    ListSession::current().openChatUnreadCount = [](const ZuBMBaseCharacter&) {
        return std::optional<int64_t>(3);
    };
    fill(makePerson(2, "Bo", 2));
    const QRect alone = row.messageCountBackground()->geometry();
    ASSERT_FALSE(alone.isEmpty());
    // QRect::right() is the last pixel inside the rectangle, so width - 13 leaves 12 free pixels
    // at the edge.
    EXPECT_EQ(alone.right(), row.width() - 13);
    // There is no refill between showing the button and measuring, so the row has to lay itself
    // out again when the button appears or goes.
    row.closeChatButton()->setVisible(true);
    const QRect close = row.closeChatButton()->geometry();
    EXPECT_FALSE(row.messageCountBackground()->geometry().intersects(close));
    EXPECT_FALSE(row.messageCountLabel()->geometry().intersects(close));
    // The description must give way too, and end before the badge in its new place.
    EXPECT_LT(row.descLabel()->geometry().right(), row.messageCountBackground()->geometry().left());
    quenda::test::saveScreenshot(&row, QStringLiteral("chat-row-close-button-and-badge"));
    row.closeChatButton()->setVisible(false);
    EXPECT_EQ(row.messageCountBackground()->geometry(), alone);
}

TEST_F(FriendRow, PortraitDimmedWhileOfflineAndNotSetTwice) {
    auto ann = makePerson(1, "Ann", 1);
    {
        // Ann is online here; the portrait is dimmed because the user's own status is 5.
        SignedInUser me(5);
        fill(ann);
        EXPECT_TRUE(row.portraitImageView()->isDark);
    }
    SignedInUser me(1);
    // The key changes whenever another image is set, so an equal key after the next fill shows
    // that the dimming was switched while the portrait stayed in place.
    const qint64 before = row.portraitImageView()->image().cacheKey();
    fill(ann);
    EXPECT_FALSE(row.portraitImageView()->isDark);
    EXPECT_EQ(row.portraitImageView()->image().cacheKey(), before);
    ann->setStatusType(5);
    fill(ann);
    EXPECT_TRUE(row.portraitImageView()->isDark);
    // An item without a character must still give a readable row.
    fill(nullptr);
    EXPECT_EQ(row.nameLabel()->text(), "Stranger");
}

TEST_F(RowLogics, GroupAndMemberRows) {
    SignedInUser me;
    ContactListRowView row;
    TopicGroupListRowRefreshLogic groups;
    ListSession::current().openChatUnreadCount = [](const ZuBMBaseCharacter&) {
        return std::optional<int64_t>(4);
    };
    groups.refreshView(&row, characterItem(makeTopic(8, "Topic", 2)), false);
    // The row itself is not shown, so isVisible would be false in any case; isVisibleTo asks
    // whether the label would show together with its row.
    EXPECT_FALSE(row.descLabel()->isVisibleTo(&row));
    EXPECT_EQ(row.nameLabelY(), (60 - 17) / 2.0);
    EXPECT_EQ(row.badgeImageName(), "cell_badge_grey");
    EXPECT_EQ(row.statusImageName(), "status_notdisturb");
    groups.refreshView(&row, nullptr, false);
    EXPECT_EQ(row.nameLabel()->text(), "Unknown");

    GroupMemberListRowRefreshLogic members;
    // The owner has role 1 and an admin role 2; other numbers are not used here, and 0 stands for
    // a plain member without an icon.
    members.getMemberRole = [](int64_t uid) { return uid == 1 ? 1 : uid == 2 ? 2 : 0; };
    const struct {
        int64_t uid;
        const char* icon;
    } roles[] = {{1, "group_owner"}, {2, "group_admin"}, {3, ""}};
    for (const auto& r : roles) {
        members.refreshView(&row, characterItem(makePerson(r.uid, "M")), false);
        EXPECT_EQ(row.rightIconImageName(), r.icon) << r.uid;
        // The unread hook still answers 4, so it is the member logic that leaves the badge out.
        // The status icon and the background are likewise absent in these rows.
        EXPECT_EQ(row.badgeImageName(), "") << r.uid;
        EXPECT_EQ(row.statusImageName(), "") << r.uid;
        EXPECT_EQ(row.mouseTrackingView()->backgroundColor(), QColor(Qt::transparent)) << r.uid;
    }
}

TEST_F(RowLogics, HeaderTitlesAndCounts) {
    ContactListSectionHeaderView header;
    FriendListSectionHeaderRefreshLogic friends;
    // The names the model gives its own two teams read in the interface's language.
    const struct {
        int64_t type;
        uint64_t online;
        uint64_t total;
        const char* name;
        const char* title;
        const char* counts;
        // Cases that leave the id out get 5, an ordinary team whose name is shown as given.
        int64_t teamId = 5;
    } cases[] = {
        {0, 3, 9999, "Team", "Team", "(3/9999)"},
        {0, 10000, 12000, nullptr, "My contacts", "(9999+/9999+)"},
        {1, 12000, 12000, "Service", "Service", "(9999+)"},
        {2, 0, 4, "Dept", "Dept", "(0/4)"},
        {0, 1, 2, "我的联系人", "My contacts", "(1/2)", 0},
        {1, 2, 2, "服务号", "Service accounts", "(2)", -100},
        {0, 1, 3, "我的联系人", "我的联系人", "(1/3)", 7},
    };
    // A number above 9999 is written "9999+", each side of the pair on its own, and type 1 shows a
    // single number. Translation depends on the id as well as the name: the same Chinese name
    // becomes "My contacts" for team 0 but stays as it is for team 7. A team without a name also
    // reads "My contacts".
    for (const auto& c : cases) {
        auto section = std::make_shared<TeamUIContext>();
        section->team = std::make_shared<ZuBMTeam>();
        section->team->setTeamId(c.teamId);
        if (c.name != nullptr) {
            section->team->setTeamName(std::string(c.name));
        }
        section->type = c.type;
        section->onlineCount = c.online;
        section->totalCount = c.total;
        friends.refreshView(&header, section);
        EXPECT_EQ(header.nameLabel()->text(), c.title) << c.counts;
        EXPECT_EQ(header.memberStatusLabel()->text(), c.counts);
        // The sections are freshly made and not opened, so the arrow must be the collapsed one.
        EXPECT_EQ(header.expendImage()->property("quendaImageName").toString(), "collapsed");
    }
    TopicGroupListSectionHeaderRefreshLogic groups;
    auto topics = std::make_shared<TeamTopicGroupContext>();
    topics->type = 0;
    topics->setIsCollapsed(false);
    // The items are null pointers, since the header needs just their number. 10000 is the first
    // count to be shortened, and 9999 below is the last written in full.
    topics->setMembers(std::vector<TableItem>(10000));
    groups.refreshView(&header, topics);
    EXPECT_EQ(header.nameLabel()->text(), "Discussion groups");
    EXPECT_EQ(header.memberStatusLabel()->text(), "(9999+)");
    EXPECT_EQ(header.expendImage()->property("quendaImageName").toString(), "expended");
    topics->type = 1;
    topics->setMembers(std::vector<TableItem>(9999));
    groups.refreshView(&header, topics);
    EXPECT_EQ(header.nameLabel()->text(), "Groups");
    EXPECT_EQ(header.memberStatusLabel()->text(), "(9999)");
}

}  // namespace
}  // namespace quenda::app
