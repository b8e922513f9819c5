// The member panel beside a group chat and the contact picker, offscreen, against their floors:
//   1. the panel of a 2 000-member group opened (group and members cached) until its rows are
//      painted, against a QSortFilterProxyModel sorted with QCollator over the same names under
//      a QListView; goal at most 4 times the floor;
//   2. the panel's member search while "zhang" is typed over those 2 000, each keystroke until
//      the found rows are painted, against a fixed-string proxy filter over the names and their
//      pinyin; goal at most 6 times the floor;
//   3. the contact picker over 10 000 friends in 20 teams, loaded until painted, against a
//      QListView of 10 000 rows; goal at most 4 times the floor. A toggle of one person must
//      redraw one row: the row views painted after it are counted and printed.
// Prints figures and ratios (ours / floor); the goals are read by hand.
#include <QApplication>
#include <QCollator>
#include <QLineEdit>
#include <QListView>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "app/groups/GroupMemberViewController.h"
#include "app/groups/V2SelectContactViewController.h"
#include "app/lists/ListSession.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "app/services/SearchService.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/TableAdapters.h"
#include "bench/BenchClock.h"
#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/persons/PersonManager.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::msSince;

namespace {

using quenda::bench::median;

constexpr int64_t kMe = 1;
constexpr int64_t kGroupId = 300001;
constexpr int kMembers = 2000;
constexpr int kFriends = 10000;
constexpr int kTeams = 20;
constexpr int kRuns = 9;

// Every third name is two Chinese characters plus the index, the rest a Latin word plus the index.
// For 36 the characters are han[12 % 10] and han[1], giving 李王36; 34 gives _eve34. The index keeps
// names distinct. Among the first 2000, 130 names contain 张, the character the "zhang" search is
// about.
std::string nameFor(int i) {
    static const char* han[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
    static const char* latin[] = {"anna", "Bob", "carl", "Dora", "_eve", "Frank"};
    if (i % 3 == 0)
        return std::string(han[(i / 3) % 10]) + han[(i / 30) % 10] + std::to_string(i);
    return std::string(latin[i % 6]) + std::to_string(i);
}

// Uids start at 1, so person 0 has the uid kMe. GroupCore relies on this to make the signed-in
// user a member of the group; contactPicker starts at 10 and so leaves that user out.
std::shared_ptr<ZuBMPerson> personFor(int i) {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(i + 1);
    person->setUserName("user" + std::to_string(i + 1));
    person->setNickName(nameFor(i));
    person->setDisplayName(nameFor(i));
    person->setStatusType(i % 7);  // 0 to 3 online, the rest not
    person->setRelation(2);
    return person;
}

// Runs the main loop until `done`, at most ten seconds; false when it never came.
template <class Done>
bool spinUntil(Done done) {
    const auto start = Clock::now();
    // The condition is tested before any events run, so a state already reached returns at once.
    // The time limit is checked only between event passes and can't interrupt a pass that blocks.
    while (!done()) {
        QApplication::processEvents();
        if (msSince(start) > 10000)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The floor's sort: names compared with a case-insensitive collator.
class CollatorProxy : public QSortFilterProxyModel {
  public:
    CollatorProxy() { collator_.setCaseSensitivity(Qt::CaseInsensitive); }

  protected:
    // Only the display text is compared, and strictly less, as the proxy's sort requires; names
    // that differ in case alone count as equal.
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
        return collator_.compare(a.data().toString(), b.data().toString()) < 0;
    }

  private:
    QCollator collator_;
};

// The group and its members in the group manager's caches, as a signed-in session holds them.
struct GroupCore {
    GroupCore() {
        groups->initWithBizFacadeImp(nullptr);
        for (int i = 0; i < kMembers; ++i) {
            auto person = personFor(i);
            persons[person->uid()] = person;
            ids.push_back(person->uid());
            names << QString::fromStdString(nameFor(i));
        }
        // The lookup captures this and reads the persons map on each call, so a GroupCore must not
        // be copied, moved or destroyed while its manager is in use. A uid outside the group
        // yields null.
        groups->setPersonSource({[this](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
                                     auto found = persons.find(uid);
                                     return found != persons.end() ? found->second : nullptr;
                                 },
                                 nullptr, nullptr, nullptr});
        auto group = std::make_shared<ZuBMGroup>();
        group->setUid(kGroupId);
        group->setGroupName("Two thousand");
        group->setOwner(kMe);
        std::vector<int64_t> managers;
        // Uids 2 to 19 become managers, 18 in all. With the owner at uid 1, every role belongs to
        // someone in the member list.
        for (int64_t id = 2; id < 20; ++id)
            managers.push_back(id);
        group->setManagersUID(managers);
        groups->dataProvider().cacheGroup(group);
        // The ids go in as created, in uid order rather than name order, so putting the members in
        // order is left to the code being measured.
        groups->dataProvider().cacheGroupMemberIdList(kGroupId, ids);
    }
    std::shared_ptr<GroupManager> groups = std::make_shared<GroupManager>();
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> persons;
    std::vector<int64_t> ids;
    QStringList names;
};

// An open panel with its rows shown; `resets` counts the table's reloads.
struct OpenPanel {
    // The constructor returns only once the rows are listed and painted, so timing the
    // construction times the whole opening.
    OpenPanel(GroupCore& core, const std::shared_ptr<ZuBMUser>& user) {
        MemberPanelParts parts;
        parts.services.groups = std::make_shared<CoreGroupsService>(core.groups);
        parts.services.currentUser = [user] { return user; };
        panel = std::make_unique<GroupMemberViewController>(std::move(parts));
        // The counter is connected before the group is set, so the reload that first fills the
        // table is counted too. The slot captures this, so the object has to stay where it was
        // built.
        QObject::connect(&panel->tableAdapter(), &QAbstractItemModel::modelReset,
                         [this] { ++resets; });
        panel->resize(280, 480);
        panel->show();
        // This group carries nothing but its uid. The name, owner and managers are in the group of
        // the same uid that GroupCore put in the cache.
        auto group = std::make_shared<ZuBMGroup>();
        group->setUid(kGroupId);
        panel->setGroup(group);
        // If the members don't all arrive in time, a line is printed and the run goes on, so its
        // sample then includes the whole ten-second wait.
        if (!spinUntil([&] { return panel->tableAdapter().list().size() == size_t(kMembers); }))
            std::printf("the panel never listed its %d members\n", kMembers);
        // The repaint is immediate, so the measured time ends with rows drawn and not merely
        // listed.
        panel->tableView()->viewport()->repaint();
    }
    std::unique_ptr<GroupMemberViewController> panel;
    int resets = 0;
};

// 1. Opening the panel.
void openingThePanel(GroupCore& core, const std::shared_ptr<ZuBMUser>& user) {
    std::vector<double> ours;
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
        {
            const auto start = Clock::now();
            OpenPanel open(core, user);
            // The time is taken while the panel is still open; closing it at the end of the block
            // costs nothing in the figure.
            ours.push_back(msSince(start));
        }
        {
            const auto start = Clock::now();
            QListView view;
            QStandardItemModel model;
            CollatorProxy proxy;
            proxy.setSourceModel(&model);
            view.setModel(&proxy);
            view.resize(280, 480);
            view.show();
            for (const QString& name : core.names)
                model.appendRow(new QStandardItem(name));
            // Until this call the proxy has no sort column and passes rows through in source
            // order, so the collator does its work in one sort of the full list and not on each
            // append.
            proxy.sort(0);
            QApplication::processEvents();
            view.viewport()->repaint();
            floor.push_back(msSince(start));
        }
        // Events left over from both halves are run here, outside either clock, so they don't
        // burden the next run.
        QApplication::processEvents();
    }
    const double a = median(ours);
    const double b = median(floor);
    std::printf("1. member panel of %d members opened to rows painted: %.2f ms (median of %d)\n",
                kMembers, a, kRuns);
    std::printf("   floor, QSortFilterProxyModel with QCollator under a QListView: %.2f ms\n", b);
    std::printf("   ratio ours / floor: %.2f (goal: at most 4)\n", a / b);
}

// 2. Searching while typing.
void searchWhileTyping(GroupCore& core, const std::shared_ptr<ZuBMUser>& user) {
    const QStringList typed = {"z", "zh", "zha", "zhan", "zhang"};
    // One panel serves all the runs, so opening it is not part of any keystroke's time.
    OpenPanel open(core, user);
    GroupMemberViewController& panel = *open.panel;
    panel.onSearchMemberButtonClick();

    QListView view;
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view.setModel(&proxy);
    view.resize(280, 480);
    view.show();
    for (const QString& name : core.names) {
        // Name and pinyin share one item text, so a plain substring filter can match either. The
        // conversion is done here, ahead of the timing, and is not charged to the floor.
        const QString pinyin =
            QString::fromStdString(StringHelper::stringToPinYin(name.toStdString()));
        model.appendRow(new QStandardItem(name + QLatin1Char(' ') + pinyin));
    }
    QApplication::processEvents();

    std::vector<double> ours;
    std::vector<double> floor;
    // Each run overwrites these counts, so the printed ones are from the last run.
    std::vector<size_t> found(typed.size());
    for (int run = 0; run < kRuns; ++run) {
        // Both sides go back to the unfiltered list, and the panel must have left its search
        // result before the clock starts. Each run's "z" is thus typed over all the members, while
        // later keystrokes follow on the one before.
        panel.searchField()->clear();
        proxy.setFilterFixedString(QString());
        spinUntil([&] { return !panel.isSearchResult(); });
        QApplication::processEvents();
        for (qsizetype k = 0; k < typed.size(); ++k) {
            // The count must be taken before the text is set. If the table reloaded within setText
            // itself, a count taken afterwards would already include that reload and the wait
            // would run to its limit.
            const int before = open.resets;
            auto start = Clock::now();
            panel.searchField()->setText(typed[k]);
            if (!spinUntil([&] { return open.resets > before; }))
                std::printf("no answer for \"%s\"\n", qPrintable(typed[k]));
            panel.tableView()->viewport()->repaint();
            ours.push_back(msSince(start));
            found[static_cast<size_t>(k)] = panel.tableAdapter().list().size();

            start = Clock::now();
            proxy.setFilterFixedString(typed[k]);
            QApplication::processEvents();
            view.viewport()->repaint();
            floor.push_back(msSince(start));
        }
    }
    // All keystrokes go into one median, 9 runs of 5 making 45 samples, so short and long search
    // texts weigh the same.
    const double a = median(ours);
    const double b = median(floor);
    std::printf(
        "2. member search, \"zhang\" typed over %d members, per keystroke to rows painted: "
        "%.2f ms (median of %zu keystrokes)\n",
        kMembers, a, ours.size());
    std::printf("   rows found per keystroke:");
    for (size_t n : found)
        std::printf(" %zu", n);
    std::printf("\n   floor, fixed-string proxy filter on names and pinyin: %.2f ms\n", b);
    std::printf("   ratio ours / floor: %.2f (goal: at most 6)\n", a / b);
}

// Counts the paints of the row views of one table (the views the table's viewport holds).
class RowPaints : public QObject {
  public:
    explicit RowPaints(QWidget* viewport) : viewport_(viewport) {}
    QSet<QWidget*> rows;
    int paints = 0;

  protected:
    // The filter is installed on the application and so sees events for widgets everywhere. From a
    // painted widget it climbs to the ancestor directly under the viewport, so a label painted
    // inside a row counts for that row. Paints of the viewport itself, or of widgets elsewhere,
    // find no such ancestor and are ignored.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            for (auto* w = static_cast<QWidget*>(watched); w != nullptr; w = w->parentWidget()) {
                if (w->parentWidget() == viewport_) {
                    // The set keeps a row once however many of its children paint, which is why
                    // its size is what the benchmark reports.
                    rows.insert(w);
                    ++paints;
                    break;
                }
            }
        }
        // False lets the event go on to its widget, so counting doesn't stop the painting.
        return false;
    }

  private:
    QWidget* viewport_;
};

// 3. The contact picker.
void contactPicker(const std::shared_ptr<ZuBMUser>& user) {
    auto persons = std::make_shared<PersonManager>();
    persons->initWithBizFacadeImp(nullptr);
    PersonManagerLinks links;
    links.currentUserId = [] { return kMe; };
    links.currentUser = [user] { return user; };
    persons->setLinks(links);
    persons->loadSession();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its team load finds no server
    auto provider = persons->dataProvider();
    QStringList names;
    std::vector<std::vector<int64_t>> teamIds(kTeams);
    for (int i = 0; i < kFriends; ++i) {
        // The offset of 10 gives uids 11 to 10010, clear of the signed-in user's uid 1. The names
        // for the floor use the same offset, so both lists show the same texts.
        auto person = personFor(i + 10);
        provider->cachePerson(person);
        // Persons are dealt out in turn, 500 to a team. The first team gets uids 11, 31, 51, up to
        // 9991.
        teamIds[static_cast<size_t>(i % kTeams)].push_back(person->uid());
        names << QString::fromStdString(nameFor(i + 10));
    }
    for (int t = 0; t < kTeams; ++t) {
        auto team = std::make_shared<ZuBMTeam>();
        team->setTeamId(t + 1);
        team->setTeamName("Team " + std::to_string(t + 1));
        team->setMemberIdList(teamIds[static_cast<size_t>(t)]);
        provider->cacheTeam(team);
    }
    // The services are built once over the filled cache and shared by every run, so the samples
    // cover loading the picker but not creating the 10000 persons.
    ContactPickerSources sources{
        std::make_shared<CoreListsService>(CoreListsService::Managers{persons, nullptr, nullptr,
                                                                      nullptr}),
        std::make_shared<CoreSearchService>(
            CoreSearchService::Managers{persons, nullptr, nullptr, nullptr, nullptr, nullptr}),
        [user] { return user; }};

    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<int> rowsPainted;
    std::vector<int> idlePainted;
    std::vector<int> singleReloads;
    for (int run = 0; run < kRuns; ++run) {
        {
            const auto start = Clock::now();
            V2SelectContactViewController picker(sources);
            picker.selectedContactBlock = [] { return MemberEntries{}; };
            picker.resize(300, 480);
            picker.show();
            picker.load();
            QApplication::processEvents();
            picker.listTable()->viewport()->repaint();
            ours.push_back(msSince(start));
            // The lists hold the default team (empty here) besides the 20.
            if (picker.shownTeams().size() < size_t(kTeams))
                std::printf("the picker shows %zu teams\n", picker.shownTeams().size());

            // A toggle of the first person of the first team with members, opened first.
            const auto& teams = picker.shownTeams();
            size_t section = 0;
            // Empty teams are passed over, as they have no person to toggle. The bound is tested
            // first, so the index stays valid when no team has members.
            while (section < teams.size() && teams[section]->members.empty())
                ++section;
            if (section == teams.size()) {
                std::printf("no team has members\n");
                continue;
            }
            // The header is clicked only if the team is still closed, since the row computed below
            // exists only in an open one.
            if (!teams[section]->isExpended)
                picker.sectionHeaderOnClick(picker.listTable(), static_cast<int64_t>(section));
            // The flat row counts one header for each earlier team, plus its members if it is
            // open. If one empty team comes first, flat is 1: row 0 is that team's header, row 1
            // the chosen team's header, and flat + 1 = 2 its first person.
            int64_t flat = 0;
            for (size_t k = 0; k < section; ++k)
                flat +=
                    1 + (teams[k]->isExpended ? static_cast<int64_t>(teams[k]->members.size()) : 0);
            // Paints caused by opening the team are finished here, before any counting, so they
            // aren't taken for the toggle's.
            QApplication::processEvents();
            picker.listTable()->viewport()->repaint();
            // Whatever still paints without a toggle is counted apart.
            RowPaints idle(picker.listTable()->viewport());
            qApp->installEventFilter(&idle);
            QApplication::processEvents();
            qApp->removeEventFilter(&idle);
            idlePainted.push_back(static_cast<int>(idle.rows.size()));
            RowPaints counter(picker.listTable()->viewport());
            qApp->installEventFilter(&counter);
            const int reloadsBefore = picker.singleRowReloads();
            picker.shouldSelectRowOriginal(picker.listTable(), 0, static_cast<int64_t>(section),
                                           flat + 1);
            // Updates requested by the toggle are painted from the event loop, so this pass has to
            // run while the counter is still installed.
            QApplication::processEvents();
            qApp->removeEventFilter(&counter);
            rowsPainted.push_back(static_cast<int>(counter.rows.size()));
            // The picker's counter runs on over its lifetime, so the difference is what this one
            // toggle added.
            singleReloads.push_back(picker.singleRowReloads() - reloadsBefore);
        }
        {
            const auto start = Clock::now();
            QListView view;
            QStandardItemModel model;
            view.setModel(&model);
            view.resize(300, 480);
            view.show();
            // The floor is one flat list in creation order, with no teams, headers or sorting.
            for (const QString& name : names)
                model.appendRow(new QStandardItem(name));
            QApplication::processEvents();
            view.viewport()->repaint();
            floor.push_back(msSince(start));
        }
        QApplication::processEvents();
    }
    const double a = median(ours);
    const double b = median(floor);
    std::printf(
        "3. contact picker, %d friends in %d teams, loaded to painted: %.2f ms (median of %d)\n",
        kFriends, kTeams, a, kRuns);
    std::printf("   floor, QListView of %d rows: %.2f ms\n", kFriends, b);
    std::printf("   ratio ours / floor: %.2f (goal: at most 4)\n", a / b);
    std::printf("   a toggle: row views painted per run:");
    for (int n : rowsPainted)
        std::printf(" %d", n);
    std::printf("; without a toggle:");
    for (int n : idlePainted)
        std::printf(" %d", n);
    std::printf("; single-row reloads:");
    for (int n : singleReloads)
        std::printf(" %d", n);
    std::printf(" (goal: one row)\n");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    installAppStrings(QStringLiteral("en"));
    // This user has the uid that GroupCore sets as owner of the group, so the panel is opened from
    // the owner's side.
    auto user = std::make_shared<ZuBMUser>();
    user->setUid(kMe);
    user->setStatusType(0);  // not online: the panel reads the caches and asks no server
    ListSession::current().currentUser = [user] { return user; };

    // The same core serves the first two measurements and outlives every panel they open. The
    // contact picker sets up a person manager of its own.
    GroupCore core;
    openingThePanel(core, user);
    searchWhileTyping(core, user);
    contactPicker(user);
    return 0;
}
