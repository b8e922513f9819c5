/*
 * Shows topics and groups as two sections of one table and keeps them in step with the service
 * caches. The constructor gives the table adapter its comparison, drawing and selection blocks and
 * subscribes to hub events; the handlers then either rebuild a whole section from the cache or
 * hand over a single changed row. A section carries a type, 0 for topics and 1 for groups, and the
 * same numbers serve as positions in the adapter, so the two must stay aligned.
 */
#include "app/leftpanel/V2TopicGroupListViewController.h"

#include <algorithm>

#include "app/lists/ListItems.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TopicGroupListRowRefreshLogic.h"
#include "app/lists/TopicGroupListSectionHeaderRefreshLogic.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// Both topics, both groups or both service accounts with the same uid.
bool sameRow(const TableItem& a, const TableItem& b) {
    if (!a || !b) {
        return false;
    }
    const auto x = itemCharacter(a);
    const auto y = itemCharacter(b);
    const auto kind = [](const ZuBMBaseCharacter* c) {
        if (asTopic(c) != nullptr) return 1;
        if (asGroup(c) != nullptr) return 2;
        if (asPublicAccount(c) != nullptr) return 3;
        return 0;
    };
    const int kx = kind(x.get());
    // The kind is compared as well as the uid, so topic 7 and group 7 stay two rows. Kind 0, a
    // character that is none of the three, never matches, even against itself.
    return kx != 0 && kx == kind(y.get()) && x->uid() == y->uid();
}

std::shared_ptr<TeamTopicGroupContext> section(int64_t type) {
    auto made = std::make_shared<TeamTopicGroupContext>();
    made->type = type;
    return made;
}

}  // namespace

V2TopicGroupListViewController::V2TopicGroupListViewController(
    LeftPanelServices services, ContactMenuActions menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : ContactSectionsViewController(std::move(services), std::move(menuActions),
                                    std::move(startChat),
                                    QStringLiteral("ContactListRow_GroupTopic"), parent) {
    tableAdapter_->itemComparasionBlock = sameRow;
    // Sections are paired by type rather than by pointer, because each refresh builds a new
    // section object that has to be recognised as the successor of the one shown.
    tableAdapter_->sectionGroupComparasionBlock = [](const SectionPtr& a, const SectionPtr& b) {
        const auto* x = dynamic_cast<const TeamTopicGroupContext*>(a.get());
        const auto* y = dynamic_cast<const TeamTopicGroupContext*>(b.get());
        return x != nullptr && y != nullptr && x->type == y->type;
    };
    tableAdapter_->sectionHeaderViewRefreshBlock = [](QWidget* view, const SectionPtr& s) {
        ExecutionHelper::runGuarded(
            [&] { TopicGroupListSectionHeaderRefreshLogic().refreshView(view, s); });
    };
    tableAdapter_->sectionRowViewRefreshBlock = [](QWidget* view, const TableItem& item,
                                                   bool selected) {
        ExecutionHelper::runGuarded(
            [&] { TopicGroupListRowRefreshLogic().refreshView(view, item, selected); });
    };
    // The QPointer turns null when the widget is destroyed, so a selection delivered after that is
    // dropped. selectionChangedBlock is read at the time of the click and may be set after
    // construction.
    QPointer<V2TopicGroupListViewController> self(this);
    tableAdapter_->itemSelectionBlock = [self](const SectionPtr&, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr && self->selectionChangedBlock) {
                self->selectionChangedBlock(item);
            }
        });
    };
    menuController_->menuItemProcessBlock = [](QAction* menuItem, const TableItem&) {
        if (MenuController::tagOf(menuItem) == ContactListMenuController::TopicModifyName) {
            menuItem->setVisible(false);
        }
    };

    if (services_.groups) {
        hubEvents_.on<SignedIn>([this](const SignedIn&) { onLogin(); });
        hubEvents_.on<GroupListLoaded>([this](const GroupListLoaded&) { onGroupListLoaded(); });
        hubEvents_.on<GroupChanged>([this](const GroupChanged& e) { onGroupChanged(e); });
    }
    if (services_.topics) {
        hubEvents_.on<TopicChanged>([this](const TopicChanged& e) { onTopicChanged(e); });
        hubEvents_.on<TopicListLoaded>([this](const TopicListLoaded&) { onTopicListLoaded(); });
    }
    if (services_.lists) {
        hubEvents_.on<CorpGroupInfoRefreshed>(
            [this](const CorpGroupInfoRefreshed&) { onCorpGroupInfoRefreshed(); });
    }
}

SectionPtr V2TopicGroupListViewController::topicSection() const {
    auto made = section(0);
    if (services_.topics) {
        auto topics = services_.topics->cachedLatestTopicList();
        // Largest order value first. The stable sort keeps cache order between equals, so 10, 30a,
        // 30b come out as 30a, 30b, 10.
        std::stable_sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) {
            return a->orderValue() > b->orderValue();
        });
        std::vector<TableItem> rows;
        for (auto& topic : topics) {
            rows.push_back(characterItem(topic));
        }
        made->setMembers(std::move(rows));
    }
    return made;
}

SectionPtr V2TopicGroupListViewController::groupSection() const {
    auto made = section(1);
    if (services_.groups) {
        std::vector<TableItem> rows;
        for (auto& group : services_.groups->cachedGroupList()) {
            rows.push_back(characterItem(group));
        }
        made->setMembers(std::move(rows));
    }
    return made;
}

void V2TopicGroupListViewController::refreshTopicGroupList() {
    // Both sections go in empty first, which fixes topics at position 0 and groups at 1, the
    // positions isSectionExpanded is asked about. The two fills pass false so that the table is
    // reloaded once at the end instead of after each.
    tableAdapter_->updateSectionList({section(0), section(1)}, false, true, true);
    refreshTopicList(false);
    refreshGroupList(false);
    tableAdapter_->reloadData();
}

void V2TopicGroupListViewController::refreshTopicList(bool reload) {
    // The request is dropped rather than queued; a later refresh reads the cache as it is by then.
    if (window() == this) {  // not placed in any window
        LogHelper::logWithLevel(1, "refresh topic ignore when hidden");
        return;
    }
    tableAdapter_->updateSection(topicSection(), reload, true, false);
}

void V2TopicGroupListViewController::refreshGroupList(bool reload) {
    if (window() == this) {  // not placed in any window
        LogHelper::logWithLevel(1, "refresh group ignore when hidden");
        return;
    }
    tableAdapter_->updateSection(groupSection(), reload, true, false);
}

bool V2TopicGroupListViewController::isSectionExpanded(int64_t index) const {
    const SectionPtr s = tableAdapter_->getSectionAtIndex(index);
    return s != nullptr && !s->isCollapsed();
}

void V2TopicGroupListViewController::updateListForInOutMessage(const ZuBMBaseCharacter* c) {
    if (c == nullptr) {
        return;
    }
    if (c->type() == ZuBMCharacterType::Topic) {
        // The section's data is replaced either way, but the table reloads only when the section
        // is open, as a closed one has no rows on show.
        refreshTopicList(isSectionExpanded(0));
    } else if (c->type() == ZuBMCharacterType::Group) {
        refreshGroupList(isSectionExpanded(1));
    }
}

void V2TopicGroupListViewController::onLogin() {
    // The reset comes before the visibility test so that a hidden list also lets go of the
    // previous session's sections.
    tableAdapter_->reset();
    if (isVisibleView()) {
        refreshTopicGroupList();
    }
}

void V2TopicGroupListViewController::onGroupListLoaded() {
    if (isVisibleView()) {
        refreshGroupList(true);
    }
}

void V2TopicGroupListViewController::onTopicListLoaded() {
    if (isVisibleView()) {
        refreshTopicList(true);
    }
}

void V2TopicGroupListViewController::onGroupChanged(const GroupChanged& change) {
    if (!isVisibleView()) {
        return;
    }
    // A change other than an update may add or remove rows, so the section is rebuilt from the
    // cache.
    if (change.type != "update") {
        refreshGroupList(true);
        return;
    }
    // An update to an open section touches one row: for id 42, group 42 is looked up in the cache
    // and handed to the adapter. With no id, or a group that is not cached, nothing changes. A
    // closed section has its members replaced without a reload.
    if (isSectionExpanded(1)) {
        const auto id = change.groupId;
        if (id && services_.groups) {
            if (auto group = services_.groups->getCachedGroupById(GroupId(*id))) {
                tableAdapter_->updateItem(characterItem(group));
            }
        }
    } else {
        refreshGroupList(false);
    }
}

void V2TopicGroupListViewController::onTopicChanged(const TopicChanged& change) {
    if (!isVisibleView()) {
        return;
    }
    if (change.type != "update") {
        refreshTopicList(true);
        return;
    }
    if (isSectionExpanded(0)) {
        const auto id = change.topicId;
        if (id && services_.topics) {
            if (auto topic = services_.topics->getCachedTopicById(TopicId(*id))) {
                tableAdapter_->updateItem(characterItem(topic));
            }
        }
    } else {
        refreshTopicList(false);
    }
}

void V2TopicGroupListViewController::onCorpGroupInfoRefreshed() {
    // The event names no group that is used here, so the whole section is rebuilt.
    refreshGroupList(true);
}

}  // namespace quenda::app
