#include "app/leftpanel/V2FriendListViewController.h"

#include <atomic>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/FriendListRowRefreshLogic.h"
#include "app/lists/FriendListSectionHeaderRefreshLogic.h"
#include "app/lists/FriendsUtil.h"
#include "app/lists/ListItems.h"
#include "app/lists/TextFormat.h"
#include "app/lists/TeamUIContext.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "model/runtime/log/LogHelper.h"
#include "model/session/LoginManager.h"

namespace quenda::app {

namespace {

std::atomic<int> gRefreshCount{0};

std::vector<TableItem> items(const auto& characters) {
    std::vector<TableItem> rows;
    rows.reserve(characters.size());
    for (const auto& character : characters) {
        rows.push_back(characterItem(character));
    }
    return rows;
}

}  // namespace

void configureContactTable(SectionTableAdapter& adapter, const QString& rowIdentifier) {
    adapter.sectionRowHeight = 60;
    adapter.sectionRowIdentifier = rowIdentifier;
    adapter.sectionHeaderHeight = 30;
    adapter.sectionHeaderIdentifier = QStringLiteral("ContactListSectionHeader");
    adapter.registerViewFactory(rowIdentifier, [] { return new ContactListRowView; });
    adapter.registerViewFactory(QStringLiteral("ContactListSectionHeader"),
                                [] { return new ContactListSectionHeaderView; });
    if (QTableView* table = adapter.tableView()) {
        table->setStyleSheet(QStringLiteral("QTableView { background: rgb(244, 244, 244); }"));
    }
}

int V2FriendListViewController::refreshCount() {
    return gRefreshCount.load();
}

V2FriendListViewController::V2FriendListViewController(
    LeftPanelManagers managers, ContactMenuActions menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : ContactListViewController(parent),
      managers_(std::move(managers)),
      startChat_(std::move(startChat)),
      tableAdapter_(std::make_shared<SectionTableAdapter>()) {
    // The table.
    tableAdapter_->bindTableView(tableView());
    configureContactTable(*tableAdapter_, QStringLiteral("ContactListRow"));
    tableAdapter_->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        return a && b && itemCharacter(a)->uid() == itemCharacter(b)->uid();
    };
    tableAdapter_->itemKeyBlock = [](const TableItem& item) { return itemCharacter(item)->uid(); };
    tableAdapter_->sectionGroupComparasionBlock = [](const SectionPtr& a, const SectionPtr& b) {
        const auto* x = dynamic_cast<const TeamUIContext*>(a.get());
        const auto* y = dynamic_cast<const TeamUIContext*>(b.get());
        return x != nullptr && y != nullptr && x->team && y->team &&
               x->team->teamId() == y->team->teamId();
    };
    tableAdapter_->sectionHeaderViewRefreshBlock = [](QWidget* view, const SectionPtr& section) {
        ExecutionHelper::runGuarded(
            [&] { FriendListSectionHeaderRefreshLogic().refreshView(view, section); });
    };
    tableAdapter_->sectionRowViewRefreshBlock = [](QWidget* view, const TableItem& item,
                                                   bool selected) {
        ExecutionHelper::runGuarded(
            [&] { FriendListRowRefreshLogic().refreshView(view, item, selected); });
    };
    QPointer<V2FriendListViewController> self(this);
    tableAdapter_->itemSelectionBlock = [self](const SectionPtr& section, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr && self->friendSelectionChangedBlock) {
                self->friendSelectionChangedBlock(section, item);
            }
        });
    };
    tableAdapter_->itemDoubleClickBlock = [self](const SectionPtr&, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self == nullptr || !item) {
                return;
            }
            const auto character = itemCharacter(item);
            if (self->startChat_) {
                self->startChat_(character);
            }
            const auto user = self->managers_.user();
            if (auto pub = std::dynamic_pointer_cast<ZuBMPublicAccount>(character);
                pub && user && user->authed()) {
                self->managers_.sendStatistic(
                    "appcenter",
                    textf("corpid=%lld sta_key=/企业平台/%s/服务号/列表进入 network=0",
                                static_cast<long long>(user->corp_id()), pub->name().value_or("").c_str()));
            }
        });
    };
    // The menu.
    auto deleteFriend = menuActions.deleteFriend;
    menuController_ = std::make_unique<ContactListMenuController>(std::move(menuActions));
    menuController_->view = this;
    menuController_->delegate = tableAdapter_;
    menuController_->getCharacterFromDataBlock = [](const TableItem& item) {
        return itemCharacter(item);
    };
    menuController_->menuItemProcessBlock = [](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (!item) {
                menuItem->setVisible(false);
                return;
            }
            const int64_t tag = MenuController::tagOf(menuItem);
            if (const auto* pub = dynamic_cast<const ZuBMPublicAccount*>(itemCharacter(item).get())) {
                if (tag == ContactListMenuController::DeletePubNo && (pub->funcValue() & 1) != 0) {
                    menuItem->setVisible(false);
                }
                if (tag == ContactListMenuController::MsgSchemeBlock) {
                    menuItem->setVisible(true);
                }
            } else if (tag == ContactListMenuController::DeleteFriend) {
                menuItem->setVisible(true);
            }
        });
    };
    menuController_->menuItemOperationBlock = [deleteFriend](QAction* menuItem,
                                                             const TableItem& item) {
        bool handled = false;
        ExecutionHelper::runGuarded([&] {
            if (item && MenuController::tagOf(menuItem) == ContactListMenuController::DeleteFriend) {
                if (deleteFriend) {
                    deleteFriend(itemCharacter(item));
                }
                handled = true;
            }
        });
        return handled;
    };
    tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        menuController_->menu()->popup(tableView()->viewport()->mapToGlobal(at));
    });
    bindEvents();
    refreshTeamList();
}

V2FriendListViewController::~V2FriendListViewController() {
    resourceHost_.disposeResources();
}

bool V2FriendListViewController::isVisibleView() const {
    return isCurrentViewVisibleBlock ? isCurrentViewVisibleBlock(const_cast<V2FriendListViewController*>(this)) : false;
}

void V2FriendListViewController::bindEvents() {
    QPointer<QObject> self(this);
    if (managers_.publicAccounts) {
        bindOnMain(managers_.publicAccounts->onPubListLoad(), resourceHost_, self,
                   [this](const std::any&) { onPubListLoaded(); });
        bindOnMain(managers_.publicAccounts->onPubChanged(), resourceHost_, self,
                   [this](const std::any&) { onPubChanged(); });
    }
    if (managers_.login) {
        bindOnMain(managers_.login->onLogin(), resourceHost_, self,
                   [this](const std::any&) { onLogin(); });
    }
    if (managers_.persons) {
        bindOnMain(managers_.persons->onTeamMemberListLoaded(), resourceHost_, self,
                   [this](const std::any&) { onTeamMemberListLoaded(); });
        bindOnMain(managers_.persons->onPersonChanged(), resourceHost_, self,
                   [this](const std::any& data) { onPersonChanged(eventDictionary(data)); });
    }
}

std::vector<SectionPtr> V2FriendListViewController::buildSectionListFromRawData(
    const std::vector<std::shared_ptr<ZuBMTeam>>& teams) const {
    std::vector<SectionPtr> sections;
    sections.reserve(teams.size());
    for (const auto& team : teams) {
        auto section = std::make_shared<TeamUIContext>();
        section->team = team;
        sections.push_back(section);
    }
    return sections;
}

void V2FriendListViewController::refreshTeamList() {
    LogHelper::logWithLevel(1, textf("%s:%d", __func__, __LINE__),
                            textf("refreshTeamList count: %d", gRefreshCount.fetch_add(1)));
    std::vector<std::shared_ptr<ZuBMTeam>> teams =
        managers_.persons ? managers_.persons->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>();
    if (managers_.publicAccounts) {
        const auto pubTeams = managers_.publicAccounts->cachedTeamList();
        if (!pubTeams.empty() && pubTeams.front()) {
            teams.insert(teams.begin(), pubTeams.front());
        }
    }
    tableAdapter_->updateSectionList(buildSectionListFromRawData(teams), false, true, true);
    for (const auto& team : teams) {
        refreshTeam(team, false);
    }
    tableAdapter_->reloadData();
}

void V2FriendListViewController::refreshTeam(const std::shared_ptr<ZuBMTeam>& team,
                                             bool willReloadTable) {
    if (!team) {
        return;
    }
    auto section = std::make_shared<TeamUIContext>();
    section->team = team;
    const auto ids = team->memberIdList();
    if (team->teamId() == kServiceAccountTeamId) {
        section->type = 1;
        if (managers_.publicAccounts) {
            section->setMembers(items(managers_.publicAccounts->cachedLatestPubList()));
        }
        section->totalCount = ids.size();
        section->onlineCount = ids.size();
    } else {
        section->type = 0;
        if (managers_.persons) {
            section->setMembers(items(FriendsUtil::sortFriends(
                managers_.persons->getCachedMembersByTeamId(team->teamId()))));
            section->onlineCount = static_cast<uint64_t>(
                std::max(0, managers_.persons->getOnlinePersonCountByTeamId(team->teamId())));
        }
        section->totalCount = ids.size();
    }
    tableAdapter_->updateSection(section, willReloadTable, true, false);
}

std::shared_ptr<TeamUIContext> V2FriendListViewController::getTeamContextByTeamId(
    int64_t teamId) const {
    for (const SectionPtr& section : *tableAdapter_->sectionList()) {
        auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
        if (team && team->team && team->team->teamId() == teamId) {
            return team;
        }
    }
    return nullptr;
}

void V2FriendListViewController::refreshPubList(bool) {
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void V2FriendListViewController::updateListForInOutMessage(const ZuBMBaseCharacter* character) {
    if (character != nullptr && character->type() == ZuBMCharacterType::Person) {
        tableAdapter_->reloadData();
    }
}

void V2FriendListViewController::onPubListLoaded() {
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void V2FriendListViewController::onPubChanged() {
    if (isVisibleView()) {
        refreshPubList(true);
    }
}

void V2FriendListViewController::onLogin() {
    tableAdapter_->reset();
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void V2FriendListViewController::onTeamMemberListLoaded() {
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void V2FriendListViewController::onPersonChanged(const Dictionary& data) {
    if (!isVisibleView()) {
        return;
    }
    const auto teamId = eventNumber(data, "teamId");
    if (teamId && *teamId == -1) {
        return;
    }
    const auto type = eventText(data, "type");
    if (!type) {
        return;
    }
    if (*type == "add" || *type == "remove") {
        refreshTeamList();
        return;
    }
    if (*type != "update") {
        return;
    }
    const auto oldTeamId = eventNumber(data, "oldTeamId");
    if (oldTeamId && teamId && *oldTeamId != *teamId) {
        refreshTeamList();
        return;
    }
    if (!teamId || !managers_.persons) {
        return;
    }
    const auto section = getTeamContextByTeamId(*teamId);
    if (!section) {
        return;
    }
    const int32_t online = managers_.persons->getOnlinePersonCountByTeamId(*teamId);
    if (section->onlineCount == static_cast<uint64_t>(std::max(0, online))) {
        LogHelper::logWithLevel(0, "Only update single person.");
        const auto personId = eventNumber(data, "personId");
        if (personId) {
            if (auto person = managers_.persons->getCachedPersonById(*personId)) {
                tableAdapter_->updateItem(characterItem(person));
            }
        }
        return;
    }
    LogHelper::logWithLevel(0, "Online count changed, update section");
    if (auto team = managers_.persons->getCachedTeamById(*teamId)) {
        refreshTeam(team, true);
    }
}

}  // namespace quenda::app
