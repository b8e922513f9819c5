/*
 * Shows the members of one discussion group and handles the two menu commands that are special to
 * it, the mention and the removal. setTopic draws the cached members first and then asks the
 * service to load the list; topic events lead back to refreshLayout, which reads the cache again,
 * sorts it and replaces the rows. Events count only while the popover is shown and when they carry
 * the uid of topic_. Service calls go through runGroupOperation with copied ids, so they do not
 * depend on the panel staying alive.
 */
#include "app/groups/TopicMemberViewController.h"

#include <QAction>
#include <QCoreApplication>

#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/lists/ListItems.h"
#include "app/lists/MemberListRowRefreshLogic.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The result can be null, for instance for an item without a person, so each caller or the method
// it passes the person to has to check it.
std::shared_ptr<ZuBMPerson> topicItemPerson(const TableItem& item) {
    return asPerson(itemCharacter(item));
}

// Falls back to the user name when the display name is missing or empty. If both are missing the
// result is empty, which sorts the member behind the names with a letter or digit of the same
// presence.
std::string topicSortName(const ZuBMPerson& person) {
    auto name = person.displayName();
    if (!name || name->empty())
        name = person.userName();
    return name.value_or(std::string());
}

}  // namespace

TopicMemberViewController::TopicMemberViewController(MemberPanelParts parts, QWidget* parent)
    : MemberPanelBase(std::move(parts), parent) {
    setObjectName(QStringLiteral("topicMemberPanel"));
    setHeadViewType(0);
    tableAdapter_->cellViewRefreshBlock = [](QWidget* cell, const TableItem& item, bool selected) {
        MemberListRowRefreshLogic().refreshView(cell, item, selected);
    };
    // The base constructor has already created menuController_ with a menu setup of its own; this
    // method shares only the name and adds the blocks to that controller, so it must run after the
    // base part.
    initializeMenu();
    bindEvents();
}

void TopicMemberViewController::initializeMenu() {
    QPointer<TopicMemberViewController> self(this);
    menuController_->menuItemProcessBlock = [self](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = topicItemPerson(item);
            if (!self || !person)
                return;
            const int64_t user = self->userUid();
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::RemoveDiscussGroup:
                    // Only the owner can remove, and never himself. If the owner and current user
                    // is 5, the row of member 8 shows the command unless the relation is 3, while
                    // row 5 hides it. Offline the command stays visible but disabled.
                    menuItem->setVisible(self->topic_ && self->topic_->owner() == user &&
                                         person->relation() != 3 && person->uid() != user);
                    menuItem->setEnabled(self->isUserOnline());
                    break;
                case MemberListMenuController::AtTa:
                    menuItem->setVisible(person->uid() != user);
                    break;
                default:
                    break;
            }
        });
    };
    // Returns true only for the two commands carried out here, so the caller can tell that other
    // commands were not handled. The popover is closed first in each case, also for those other
    // commands. A null person still counts as handled, because both methods called here return
    // early on null.
    menuController_->menuItemOperationBlock = [self](QAction* menuItem, const TableItem& item) {
        bool handled = false;
        ExecutionHelper::runGuarded([&] {
            auto person = topicItemPerson(item);
            if (!self)
                return;
            self->closePopover();
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::AtTa:
                    self->sendAtMsg(person);
                    handled = true;
                    break;
                case MemberListMenuController::RemoveDiscussGroup:
                    self->removeFromTopic(person);
                    handled = true;
                    break;
                default:
                    break;
            }
        });
        return handled;
    };
}

void TopicMemberViewController::bindEvents() {
    const auto& topics = parts_.services.topics;
    // Without the topic service there is no member cache to draw from, so no topic events are
    // subscribed.
    if (!topics)
        return;
    hubEvents_.on<TopicChanged>([this](const TopicChanged& e) { onTopicChangedEventHandler(e); });
    hubEvents_.on<TopicMembersChanged>(
        [this](const TopicMembersChanged& e) { onTopicMembersChangedEventHandler(e); });
    hubEvents_.on<TopicMembersLoaded>(
        [this](const TopicMembersLoaded& e) { onTopicMembersLoadedEventHandler(e); });
}

// Gives the same key that sortMembers uses, so the two must change together. Presence 0 with "Zoe"
// gives "00Zoe" and presence 5 with "Amy" gives "15Amy", which places Zoe first.
QString TopicMemberViewController::getMemberSortWeight(const ZuBMPerson& person) const {
    return MemberSort::topicKey(person.statusType(), topicSortName(person));
}

MemberList TopicMemberViewController::sortMembers(const MemberList& members) const {
    return MemberSort::sortByKey(members, [](const ZuBMPerson& person) {
        return MemberSort::topicKey(person.statusType(), topicSortName(person));
    });
}

void TopicMemberViewController::setTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    topic_ = topic;
    loadTopicMembers();
}

void TopicMemberViewController::loadTopicMembers() {
    if (!topic_)
        return;
    refreshLayout();
    // Has to follow refreshLayout, which writes the member count into the same label; in the other
    // order the loading text would be overwritten at once.
    headerTitleLabel()->setText(uiText("global_Loading"));
    auto topics = parts_.services.topics;
    if (!topics)
        return;
    const int64_t uid = topic_->uid();
    QPointer<TopicMemberViewController> self(this);
    if (!isUserOnline()) {
        // Offline nothing is requested. The operation is empty, and its completion only draws the
        // cached list again, which replaces the loading text by the count if there are cached
        // members.
        runGroupOperation(
            this, [] {},
            [self] {
                if (self)
                    self->refreshLayout();
            });
        return;
    }
    // The success callback is left empty because the rows are drawn by the event handlers, such as
    // the one for TopicMembersLoaded. A failure puts the error text in the header and leaves the
    // cached rows in place.
    runGroupOperation(
        this, [topics, uid] { return topics->loadTopicMemberList(TopicId(uid), false); }, {},
        GroupFailure([self](const ErrorPtr& error) {
            LogHelper::logError(*error);
            if (self)
                self->headerTitleLabel()->setText(uiText("contactListMenuController_StrErrorTip"));
        }));
}

void TopicMemberViewController::refreshLayout() {
    setHeadViewType(0);
    auto topics = parts_.services.topics;
    if (!topic_ || !topics)
        return;
    // The cached list is sorted into a new list, so the order of the cache itself is not relied
    // on.
    const MemberList sorted = sortMembers(topics->getCachedTopicMemberList(TopicId(topic_->uid())));
    headerTitleLabel()->setText(
        sorted.empty() ? uiText("global_Loading")
                       : uiText("topicMemberViewController_DiscussGroupMember").arg(sorted.size()));
    std::vector<TableItem> items;
    items.reserve(sorted.size());
    for (const auto& member : sorted)
        items.push_back(characterItem(member));
    tableAdapter_->updateList(std::move(items), true);
}

void TopicMemberViewController::removeFromTopic(const std::shared_ptr<ZuBMPerson>& person) {
    auto topics = parts_.services.topics;
    if (!person || !topic_ || !topics)
        return;
    // The ids, the service and the error callback are copied before the sheet opens, as the answer
    // may come when the panel shows another topic or no longer exists. The removal then still
    // applies to the member and group that were asked about.
    const int64_t tid = topic_->uid();
    const int64_t member = person->uid();
    auto showError = parts_.showErrorTipSheetModalForChatWindow;
    // The classic alert: OK as its default button, Cancel as its other button.
    ui::Alert::beginSheet(
        {uiText("global_Tip"), uiText("global_OK"), {}, uiText("global_Cancel"),
         uiText("topicMemberViewController_RemoveDiscussGroup")},
        hostWindow(), [topics, tid, member, showError](int answer) {
            // Any answer other than the default button, OK, ends here without a request.
            if (answer != ui::kAlertDefaultReturn)
                return;
            // The follow-up belongs to the application: the panel's popover is closed by now.
            runGroupOperation(
                QCoreApplication::instance(),
                [topics, tid, member] {
                    // Success changes nothing in the panel directly; the rows are redrawn when a
                    // matching topic event arrives.
                    return topics->removeTopicMember(TopicId(tid), UserId(member));
                },
                {}, GroupFailure([showError](const ErrorPtr& error) {
                    LogHelper::logError(*error);
                    if (showError)
                        showError(uiText("contactListMenuController_StrErrorTip"));
                }));
        });
}

// topic_ is tested first because its uid is read for the comparison.
bool TopicMemberViewController::isShownForTopic(std::optional<int64_t> topicId) const {
    return topic_ && isShownFor(topicId, topic_->uid());
}

void TopicMemberViewController::onTopicChangedEventHandler(const TopicChanged& change) {
    if (!isShownForTopic(change.topicId))
        return;
    const auto& type = change.type;
    // A removed group has no members left to show, so its panel closes; types other than "remove"
    // and "update" are ignored.
    if (type == "remove")
        closePopover();
    else if (type == "update")
        refreshLayout();
}

void TopicMemberViewController::onTopicMembersChangedEventHandler(
    const TopicMembersChanged& change) {
    if (!isShownForTopic(change.topicId))
        return;
    // A change that names no members does not redraw the list.
    if (change.namesMembers)
        refreshLayout();
}

void TopicMemberViewController::onTopicMembersLoadedEventHandler(
    const TopicMembersLoaded& loaded) {
    if (isShownForTopic(loaded.topicId))
        refreshLayout();
}

// Uses the display name alone, without the fallback to the user name that sorting has; when it is
// missing, sendAtMsg is left with just "@".
std::string TopicMemberViewController::mentionDisplayName(const ZuBMPerson& person) const {
    return person.displayName().value_or(std::string());
}

}  // namespace quenda::app
