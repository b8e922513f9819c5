#include "app/leftpanel/V2FriendListViewController.h"

#include <atomic>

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
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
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

int V2FriendListViewController::refreshCount() {
    return gRefreshCount.load();
}

V2FriendListViewController::V2FriendListViewController(
    LeftPanelManagers managers, ContactMenuActions menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : TeamSectionsViewController(std::move(managers), std::move(menuActions),
                                 std::move(startChat), parent) {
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
            if (auto pub = asPublicAccount(character);
                pub && user && user->authed()) {
                self->managers_.sendStatistic(
                    "appcenter",
                    textf("corpid=%lld sta_key=/企业平台/%s/服务号/列表进入 network=0",
                                static_cast<long long>(user->corp_id()), pub->name().value_or("").c_str()));
            }
        });
    };
    bindEvents();
    refreshTeamList();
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
                managers_.persons->getCachedMembersByTeamId(TeamId(team->teamId())))));
            section->onlineCount = static_cast<uint64_t>(std::max(
                0, managers_.persons->getOnlinePersonCountByTeamId(TeamId(team->teamId()))));
        }
        section->totalCount = ids.size();
    }
    tableAdapter_->updateSection(section, willReloadTable, true, false);
}

void V2FriendListViewController::refreshPubList(bool) {
    if (isVisibleView()) {
        refreshTeamList();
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
    const int32_t online = managers_.persons->getOnlinePersonCountByTeamId(TeamId(*teamId));
    if (section->onlineCount == static_cast<uint64_t>(std::max(0, online))) {
        LogHelper::logWithLevel(0, "Only update single person.");
        const auto personId = eventNumber(data, "personId");
        if (personId) {
            if (auto person = managers_.persons->getCachedPersonById(UserId(*personId))) {
                tableAdapter_->updateItem(characterItem(person));
            }
        }
        return;
    }
    LogHelper::logWithLevel(0, "Online count changed, update section");
    if (auto team = managers_.persons->getCachedTeamById(TeamId(*teamId))) {
        refreshTeam(team, true);
    }
}

}  // namespace quenda::app
