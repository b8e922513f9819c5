/*
 * Fills a sectioned contact table with followed service accounts first and friend teams after
 * them, and keeps it current as persons, teams and accounts change. Refresh requests gather in
 * wanted_ and at most one sort runs at a time: startSort takes the gathered request, a worker
 * builds the sections, and showSorted puts them in the table and starts the next sort if more was
 * asked meanwhile. wanted_, sorting_ and sortGeneration_ are shared by these steps and are not
 * touched by the worker, which gets copies. Events from the hub either ask for a new sort or, for
 * a small person update, change one row directly.
 */
#include "app/leftpanel/V2FriendListViewController.h"

#include <algorithm>
#include <atomic>
#include <source_location>
#include <utility>

#include "app/lists/FriendsUtil.h"
#include "app/lists/ListItems.h"
#include "app/lists/TextFormat.h"
#include "app/lists/TeamUIContext.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {

namespace {

// Counts the whole-list sorts started, not the requests for them, so several requests merged into
// one sort add 1. The log line prints the value before the increment: the first sort logs 0 and
// refreshCount() then returns 1.
std::atomic<int> gRefreshCount{0};

// Keeps the order of the input, so whatever sorting the caller did is the order of the rows.
std::vector<TableItem> items(const auto& characters) {
    std::vector<TableItem> rows;
    rows.reserve(characters.size());
    for (const auto& character : characters) {
        rows.push_back(characterItem(character));
    }
    return rows;
}

// A friend team's section with its members in the list's order and its counts: made off the
// GUI thread from the person caches.
std::shared_ptr<TeamUIContext> sortedTeamSection(const std::shared_ptr<IListsService>& persons,
                                                 const std::shared_ptr<ZuBMTeam>& team) {
    // With no lists service the section still gets its team and total count, but no members.
    auto section = std::make_shared<TeamUIContext>();
    section->team = team;
    section->type = 0;
    if (persons) {
        const auto members = persons->getCachedMembersByTeamId(TeamId(team->teamId()));
        section->setMembers(items(FriendsUtil::sortFriends(members)));
        // The count is clamped before the cast because a negative int would become a huge unsigned
        // number: -1 gives 0 here. onPersonChanged clamps the same way, so the two values can be
        // compared.
        section->onlineCount =
            static_cast<uint64_t>(std::max(0, IListsService::onlinePersonCount(members)));
    }
    // The total comes from the team's own id list, not from the cached members, so it can differ
    // from the number of rows.
    section->totalCount = team->memberIdList().size();
    return section;
}

// The teams of a whole-list sort, in the list's order. The followed service accounts come
// first: their section (they are few) goes into `sections` at once; a service-account team
// the manager does not mark as such is sorted as a team of its own, before the friend teams.
// Off the GUI thread.
std::vector<std::shared_ptr<ZuBMTeam>> wholeListTeams(const std::shared_ptr<IListsService>& lists,
                                                      std::vector<SectionPtr>& sections) {
    std::vector<std::shared_ptr<ZuBMTeam>> teams;
    if (!lists) {
        return teams;
    }
    teams = lists->cachedTeamList();
    const auto pubTeams = lists->cachedPubTeamList();
    if (pubTeams.empty() || !pubTeams.front()) {
        return teams;
    }
    // Only the first service-account team is looked at. With another id it goes to the front of
    // the teams and later passes through sortedTeamSection like a friend team, with type 0.
    if (pubTeams.front()->teamId() != V2FriendListViewController::kServiceAccountTeamId) {
        teams.insert(teams.begin(), pubTeams.front());
        return teams;
    }
    auto accounts = std::make_shared<TeamUIContext>();
    accounts->team = pubTeams.front();
    accounts->type = 1;
    accounts->setMembers(items(lists->cachedLatestPubList()));
    accounts->totalCount = accounts->team->memberIdList().size();
    // Service accounts have no separate online figure here: all of them count as online.
    accounts->onlineCount = accounts->totalCount;
    sections.push_back(std::move(accounts));
    return teams;
}

}  // namespace

int V2FriendListViewController::refreshCount() {
    return gRefreshCount.load();
}

V2FriendListViewController::V2FriendListViewController(
    LeftPanelServices services, ContactMenuActions menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : TeamSectionsViewController(std::move(services), std::move(menuActions),
                                 std::move(startChat), parent) {
    // The pointer turns null once the widget is destroyed, so a block that runs after that does
    // nothing.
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
            const auto user = self->services_.user();
            // The statistic is sent only when the item is a service account and the user is signed
            // in; for a person the double click just starts the chat.
            if (auto pub = asPublicAccount(character);
                pub && user && user->authed()) {
                self->services_.sendStatistic(
                    "appcenter",
                    textf("corpid=%lld sta_key=/企业平台/%s/服务号/列表进入 network=0",
                                static_cast<long long>(user->corp_id()), pub->name().value_or("").c_str()));
            }
        });
    };
    // The events are bound before the first sort is requested. That first sort does not depend on
    // the list being visible, unlike the refreshes made by the event handlers.
    bindEvents();
    refreshTeamList();
}

void V2FriendListViewController::bindEvents() {
    if (services_.lists) {
        hubEvents_.on<PublicAccountsLoaded>([this](const PublicAccountsLoaded&) { onPubListLoaded(); });
        hubEvents_.on<PublicAccountChanged>([this](const PublicAccountChanged&) { onPubChanged(); });
        hubEvents_.on<SignedIn>([this](const SignedIn&) { onLogin(); });
        hubEvents_.on<TeamMembersLoaded>(
            [this](const TeamMembersLoaded&) { onTeamMemberListLoaded(); });
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) { onPersonChanged(e); });
    }
}

void V2FriendListViewController::refreshTeamList() {
    requestSort(true, std::nullopt);
}

void V2FriendListViewController::refreshTeam(const std::shared_ptr<ZuBMTeam>& team) {
    if (team) {
        requestSort(false, team->teamId());
    }
}

// Merges requests instead of queueing them. If teams 5, 5 and 8 are asked for during a sort,
// teamIds holds 5 and 8 and a single further sort handles both; if the whole list is asked for as
// well, that one sort covers them.
void V2FriendListViewController::requestSort(bool all, std::optional<int64_t> teamId) {
    if (all) {
        wanted_.all = true;
    } else if (teamId) {
        wanted_.teamIds.insert(*teamId);
    }
    if (!sorting_) {
        startSort();
    }
}

void V2FriendListViewController::startSort() {
    // Taking the request and emptying wanted_ in one step lets anything asked for during this sort
    // collect for the next one.
    const SortRequest request = std::exchange(wanted_, SortRequest{});
    // A whole-list sort reads the team and service-account caches on its worker: the service
    // accounts are ordered by the pinyin of their names, whose first use builds the
    // transliterator (a third of a second), and a cache may be held by a large load.
    const auto persons = services_.lists;
    std::vector<std::shared_ptr<ZuBMTeam>> teams;
    if (request.all) {
        LogHelper::logWithLevel(1, textf("%s:%d", __func__, __LINE__),
                                textf("refreshTeamList count: %d", gRefreshCount.fetch_add(1)));
    } else if (persons) {
        for (const int64_t id : request.teamIds) {
            if (auto team = persons->getCachedTeamById(TeamId(id))) {
                teams.push_back(std::move(team));
            }
        }
        // Returning before sorting_ is set matters: no result would come back to clear it, and
        // later requests would only pile up in wanted_.
        if (teams.empty()) {
            return;
        }
    } else {
        return;
    }
    sorting_ = true;
    QPointer<V2FriendListViewController> self(this);
    // The key function and the generation are copied here, before the worker starts, so the worker
    // need not read the adapter or the controller. A sort of single teams gets no key function and
    // builds no index.
    ExecutionHelper::invoke(
        [self, persons, teams = std::move(teams), all = request.all,
         keyOf = request.all ? tableAdapter_->itemKeyBlock : nullptr,
         generation = sortGeneration_]() mutable {
            std::vector<SectionPtr> sections;
            SectionTableAdapter::KeyIndex index;
            bool made = false;
            ExecutionHelper::runGuarded(
                [&] {
                    if (all) {
                        teams = wholeListTeams(persons, sections);
                    }
                    // The service-account section may already be in the list, so its place is
                    // added to the number of teams.
                    sections.reserve(sections.size() + teams.size());
                    for (const auto& team : teams) {
                        if (team) {
                            sections.push_back(sortedTeamSection(persons, team));
                        }
                    }
                    // A whole list is shown with the index of its members made here too.
                    if (all && keyOf) {
                        index = SectionTableAdapter::makeKeyIndex(sections, keyOf);
                    }
                    // Set last, so work that breaks off earlier leaves it false and its partial
                    // sections are not shown.
                    made = true;
                },
                __FILE__, __LINE__);
            // The result is posted even when the work failed, because showSorted is what clears
            // sorting_ and lets further sorts run.
            ui::onMain(self, [self, generation, all, made, sections = std::move(sections),
                              index = std::move(index)]() mutable {
                self->showSorted(generation, all,
                                 made ? std::optional(std::move(sections)) : std::nullopt,
                                 std::move(index));
            });
        },
        ExecutionHelper::defaultQueue(), std::source_location::current());
}

void V2FriendListViewController::showSorted(uint64_t generation, bool all,
                                            std::optional<std::vector<SectionPtr>> sections,
                                            SectionTableAdapter::KeyIndex index) {
    // Cleared first, and for stale or failed results too, since the startSort below may return
    // without starting anything.
    sorting_ = false;
    if (generation == sortGeneration_ && sections) {
        if (all) {
            tableAdapter_->updateSectionList(std::move(*sections), std::move(index), true, true);
        } else {
            // The sections are replaced one by one, and the single reload after the loop serves
            // them all.
            for (const auto& section : *sections) {
                tableAdapter_->updateSection(section, false, true, false);
            }
            tableAdapter_->reloadData();
        }
    }
    // Runs whatever became of this result. After a sign-in during a sort, the old result is
    // dropped and the sort requested by onLogin starts here.
    if (wanted_.all || !wanted_.teamIds.empty()) {
        startSort();
    }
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
    // What a sort of the session before brings back is not shown.
    ++sortGeneration_;
    // The table is emptied even while hidden, so rows of the session before do not remain; the new
    // sort is requested only if the list is visible.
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

void V2FriendListViewController::onPersonChanged(const PersonChanged& change) {
    if (!isVisibleView()) {
        return;
    }
    const auto teamId = change.teamId;
    // Checked before the type, so an add or remove with team id -1 is ignored as well.
    if (teamId && *teamId == -1) {
        return;
    }
    const std::string& type = change.type;
    if (type == "add" || type == "remove") {
        refreshTeamList();
        return;
    }
    if (type != "update") {
        return;
    }
    const auto oldTeamId = change.oldTeamId;
    // A move touches two sections, the one left and the one joined, so the whole list is sorted
    // again. Without an old team id the change is handled as one within the team.
    if (oldTeamId && teamId && *oldTeamId != *teamId) {
        refreshTeamList();
        return;
    }
    if (!teamId || !services_.lists) {
        return;
    }
    const auto section = getTeamContextByTeamId(*teamId);
    if (!section) {
        return;
    }
    // The section still holds the count from its last sort, so comparing it with the present one
    // shows whether its header is out of date. With 3 before and 3 now, only the person's row is
    // updated; with 3 before and 4 now, the team is sorted again, which renews both order and
    // count.
    const int32_t online = services_.lists->getOnlinePersonCountByTeamId(TeamId(*teamId));
    if (section->onlineCount == static_cast<uint64_t>(std::max(0, online))) {
        LogHelper::logWithLevel(0, "Only update single person.");
        const auto personId = change.personId;
        if (personId) {
            if (auto person = services_.lists->getCachedPersonById(UserId(*personId))) {
                tableAdapter_->updateItem(characterItem(person));
            }
        }
        return;
    }
    LogHelper::logWithLevel(0, "Online count changed, update section");
    if (auto team = services_.lists->getCachedTeamById(TeamId(*teamId))) {
        refreshTeam(team);
    }
}

}  // namespace quenda::app
