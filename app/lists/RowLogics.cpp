// The row and header logics of the friend, staff, member and group lists.

#include "app/lists/FriendListRowRefreshLogic.h"
#include "app/lists/FriendListSectionHeaderRefreshLogic.h"
#include "app/lists/ListItems.h"
#include "app/lists/TeamTitle.h"
#include "app/lists/TextFormat.h"
#include "app/lists/ListSession.h"
#include "app/lists/MemberListRowRefreshLogic.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TeamUIContext.h"
#include "app/lists/TopicGroupListRowRefreshLogic.h"
#include "app/lists/TopicGroupListSectionHeaderRefreshLogic.h"
#include "app/lists/UserStatusUI.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// A missing value becomes a null QString, so callers need no check of their own.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

QString unknownName() {
    return ui::localized(QStringLiteral("searchListRowRefreshLogic_Unknown"));
}

// Gives 0 for a missing character, for a session without the count function and for a chat without
// a count. The function must be tested first, since calling an empty std::function throws.
int64_t openChatUnread(const ZuBMBaseCharacter* character) {
    const ListSession& session = ListSession::current();
    if (character == nullptr || !session.openChatUnreadCount) {
        return 0;
    }
    return session.openChatUnreadCount(*character).value_or(0);
}

}  // namespace

// Falls back to the stranger text only when there is no character or no name at all; a name that
// is present but empty is shown as it is. The fallback is logged with the uid and type, both 0 for
// a null character.
ui::StyledText characterNameOrStranger(const ZuBMBaseCharacter* character) {
    const auto name = character != nullptr ? character->displayName() : std::nullopt;
    if (name) {
        return ui::StyledText(QString::fromStdString(*name));
    }
    LogHelper::logWithLevel(
        3, textf("陌生人  uid:%lld, type: % lld", static_cast<long long>(character != nullptr ? character->uid() : 0),
                       static_cast<long long>(character != nullptr ? static_cast<int>(character->type()) : 0)));
    return ui::StyledText(ui::localized(QStringLiteral("groupMemberListRowRefreshLogic_Stranger")));
}

// --- friends and staff --------------------------------------------------------------------

ui::StyledText FriendListRowRefreshLogic::getDisplayName(const TableItem& item) {
    return characterNameOrStranger(characterOf(item).get());
}

std::optional<ui::StyledText> FriendListRowRefreshLogic::getDesc(const TableItem& item) {
    // Held in a local because the raw pointers taken from it are used over several statements.
    const auto character = characterOf(item);
    if (const auto* person = asPerson(character.get())) {
        // A person without a comment gets an empty text, not the base class's description; the
        // same goes for a public account without one. The base answers only for characters of
        // other kinds.
        return ui::StyledText(text(person->personalComment()));
    }
    if (const auto* pub = asPublicAccount(character.get())) {
        return ui::StyledText(text(pub->desc()));
    }
    return ContactListRowRefreshLogic::getDesc(item);
}

QImage FriendListRowRefreshLogic::getPortraitImage(const TableItem& item) {
    return UserStatusUI::getPortraitImage(characterOf(item).get());
}

int64_t FriendListRowRefreshLogic::getUnreadCount(const TableItem& item) {
    // Read from the current session at each call, so the row keeps no count that could go stale.
    return openChatUnread(characterOf(item).get());
}

bool FriendListRowRefreshLogic::isUnreadCountEnabled(const TableItem&) {
    return true;
}

bool FriendListRowRefreshLogic::isUnreadCountGreyStyle(const TableItem&) {
    return false;
}

QString FriendListRowRefreshLogic::getStatusImage(const TableItem& item) {
    // Goes through the person lookup, while the group rows below ask getImageNameForCharacter().
    return UserStatusUI::getImageNameForPerson(characterOf(item).get());
}

QString FriendListRowRefreshLogic::getBlockImage(const TableItem& item) {
    return UserStatusUI::getBlockImageNameForCharacter(characterOf(item).get());
}

// --- members ------------------------------------------------------------------------------

ui::StyledText MemberListRowRefreshLogic::getDisplayName(const TableItem& item) {
    // Unlike characterNameOrStranger(), a missing name here gives the unknown text and writes no
    // log line.
    const auto character = characterOf(item);
    const auto name = character != nullptr ? character->displayName() : std::nullopt;
    return ui::StyledText(name ? QString::fromStdString(*name) : unknownName());
}

QImage MemberListRowRefreshLogic::getPortraitImage(const TableItem& item) {
    return UserStatusUI::getPortraitImage(characterOf(item).get());
}

QColor MemberListRowRefreshLogic::getBackgroundColor(bool selected) {
    // The clear colour lets whatever lies behind the row show through; only a selected row paints
    // its own grey.
    return selected ? QColor(218, 219, 222) : QColor(Qt::transparent);
}

// Asks the person for the name used inside this group, so one person can appear under different
// names in different groups. An item that holds no person is logged and shown as a stranger.
// Without groupObj the name is asked for with group id 0.
ui::StyledText GroupMemberListRowRefreshLogic::getDisplayName(const TableItem& item) {
    const auto* person = asPerson(characterOf(item).get());
    if (person == nullptr) {
        LogHelper::logWithLevel(3, "陌生人  uid:0, type: group");
        return ui::StyledText(
            ui::localized(QStringLiteral("groupMemberListRowRefreshLogic_Stranger")));
    }
    return ui::StyledText(
        QString::fromStdString(person->groupDisplayName(groupObj ? groupObj->uid() : 0)));
}

QString GroupMemberListRowRefreshLogic::getRightIconImage(const TableItem& item) {
    const auto character = characterOf(item);
    // Both checks come before the call: an empty getMemberRole would throw, and the uid needs a
    // character. Either case leaves the row without a mark.
    if (!getMemberRole || character == nullptr) {
        return {};
    }
    // Role 1 gives the owner's icon and role 2 the administrator's; for example, a role of 0 or 3
    // leads to an empty name, meaning no icon.
    switch (getMemberRole(character->uid())) {
        case 1: return QStringLiteral("group_owner");
        case 2: return QStringLiteral("group_admin");
        default: return {};
    }
}

// --- groups and discussion groups -----------------------------------------------------------

ui::StyledText TopicGroupListRowRefreshLogic::getDisplayName(const TableItem& item) {
    // Follows the same rule as the member rows: no character or no name gives the unknown text.
    const auto character = characterOf(item);
    const auto name = character != nullptr ? character->displayName() : std::nullopt;
    return ui::StyledText(name ? QString::fromStdString(*name) : unknownName());
}

bool TopicGroupListRowRefreshLogic::isDescEnabled(const TableItem&) {
    return false;
}

QImage TopicGroupListRowRefreshLogic::getPortraitImage(const TableItem& item) {
    return UserStatusUI::getPortraitImage(characterOf(item).get());
}

QString TopicGroupListRowRefreshLogic::getStatusImage(const TableItem& item) {
    return UserStatusUI::getImageNameForCharacter(characterOf(item).get());
}

QString TopicGroupListRowRefreshLogic::getBlockImage(const TableItem& item) {
    return UserStatusUI::getBlockImageNameForCharacter(characterOf(item).get());
}

int64_t TopicGroupListRowRefreshLogic::getUnreadCount(const TableItem& item) {
    return openChatUnread(characterOf(item).get());
}

bool TopicGroupListRowRefreshLogic::isUnreadCountEnabled(const TableItem&) {
    return true;
}

bool TopicGroupListRowRefreshLogic::isUnreadCountGreyStyle(const TableItem& item) {
    // Decided for each chat, whereas the friend rows use a fixed false.
    return UserStatusUI::isUnreadCountGreyStyle(characterOf(item).get());
}

// --- headers ------------------------------------------------------------------------------

QString FriendListSectionHeaderRefreshLogic::getTitle(const SectionPtr& section) {
    // The cast gives null both for a missing section and for one of another class, so teamTitle()
    // must accept a null team.
    const auto* team = dynamic_cast<const TeamUIContext*>(section.get());
    return teamTitle(team != nullptr ? team->team.get() : nullptr);
}

// Shows online and total counts, or only the total for a team of type 1. With 3 online of 12, and
// counts printed as plain digits, the header reads (3/12), or (12) for type 1. A section that is
// no TeamUIContext reads (0/0).
std::optional<QString> FriendListSectionHeaderRefreshLogic::getStatusDesc(
    const SectionPtr& section) {
    const auto* team = dynamic_cast<const TeamUIContext*>(section.get());
    if (team == nullptr) {
        return QStringLiteral("(0/0)");
    }
    if (team->type == 1) {
        return QStringLiteral("(%1)").arg(headerCount(team->totalCount));
    }
    return QStringLiteral("(%1/%2)").arg(headerCount(team->onlineCount),
                                         headerCount(team->totalCount));
}

QString TopicGroupListSectionHeaderRefreshLogic::getTitle(const SectionPtr& section) {
    const auto* group = dynamic_cast<const TeamTopicGroupContext*>(section.get());
    // Only a TeamTopicGroupContext of type 0 gets the discussion-group title; other types, a null
    // section and a section of another class all get the group title.
    return group != nullptr && group->type == 0
               ? ui::localized(QStringLiteral("searchListSectionHeaderRefreshLogic_DiscussGroup"))
               : ui::localized(QStringLiteral("searchListSectionHeaderRefreshLogic_Group"));
}

std::optional<QString> TopicGroupListSectionHeaderRefreshLogic::getStatusDesc(
    const SectionPtr& section) {
    // Counts the members the section holds at this moment; a null section shows a count of 0
    // instead of failing.
    const uint64_t count = section != nullptr ? section->members().size() : 0;
    return QStringLiteral("(%1)").arg(headerCount(count));
}

}  // namespace quenda::app
