// The left panel's lists against a plain QListView over a QStringListModel of the same names,
// offscreen: building and painting a sectioned list of 10 000 friends in 20 teams, scrolling it
// a screen at a time, and 2 000 presence updates. Prints figures and ratios; no goal is checked
// here (the ratios are read by hand against the goals).
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/FriendListRowRefreshLogic.h"
#include "app/lists/FriendListSectionHeaderRefreshLogic.h"
#include "app/lists/ListItems.h"
#include "app/lists/ListSession.h"
#include "app/lists/SectionTableAdapter.h"
#include "app/lists/TeamUIContext.h"
#include "app/toolkit/TableRowViews.h"
#include "bench/BenchClock.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::msSince;

namespace {

using quenda::bench::percentile;

constexpr int kFriends = 10000;
constexpr int kTeams = 20;

// The repaint draws the widget before the call returns. The event pass after it then runs whatever
// the model change or scroll left posted, so that deferred work lands inside the caller's timed
// span.
void paint(QWidget& view) {
    view.repaint();
    QApplication::processEvents();
}

// The two lists run in parallel: names[i] is the nickname of persons[i]. Both sides of the
// benchmark therefore show the same text in the same amount.
struct Friends {
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    QStringList names;
};

// Uids run from 100000 to 109999 without repeats, which the adapter's comparison and key depend
// on. Every third friend (0, 3, 6 and so on) gets status 1 and the others 5, the same two values
// that the presence updates later swap.
Friends makeFriends() {
    Friends f;
    for (int i = 0; i < kFriends; ++i) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(100000 + i);
        person->setType(ZuBMCharacterType::Person);
        const std::string name = "Friend " + std::to_string(i);
        person->setNickName(name);
        person->setStatusType(i % 3 == 0 ? 1 : 5);
        person->setPersonalComment(std::string("comment"));
        f.persons.push_back(person);
        f.names.push_back(QString::fromStdString(name));
    }
    return f;
}

// Friends are dealt out in turn: team t takes indices t, t + 20, t + 40 and so on, so each team
// gets 10000 / 20 = 500. Team 3, for example, holds friends 3, 23, up to 9983. Sections and teams
// are new on each call, while the persons come from f and are the same objects every time.
std::vector<SectionPtr> sections(const Friends& f) {
    std::vector<SectionPtr> list;
    for (int t = 0; t < kTeams; ++t) {
        auto section = std::make_shared<TeamUIContext>();
        section->team = std::make_shared<ZuBMTeam>();
        section->team->setTeamId(t + 1);
        section->team->setTeamName("Team " + std::to_string(t));
        std::vector<TableItem> rows;
        for (int i = t; i < kFriends; i += kTeams) {
            rows.push_back(characterItem(f.persons[static_cast<size_t>(i)]));
        }
        // The count has to be read here, because the next line moves the rows away and their size
        // can't be relied on afterwards.
        section->totalCount = rows.size();
        section->setMembers(std::move(rows));
        section->setIsCollapsed(false);
        list.push_back(section);
    }
    return list;
}

std::shared_ptr<SectionTableAdapter> makeAdapter(QTableView& table) {
    auto adapter = std::make_shared<SectionTableAdapter>();
    adapter->bindTableView(&table);
    adapter->sectionRowHeight = 60;
    adapter->sectionHeaderHeight = 30;
    // These two identifiers must match the names given to registerViewFactory below, letter for
    // letter; they are what ties a row or header to its factory.
    adapter->sectionRowIdentifier = "ContactListRow";
    adapter->sectionHeaderIdentifier = "ContactListSectionHeader";
    adapter->registerViewFactory("ContactListRow", [] { return new ContactListRowView; });
    adapter->registerViewFactory("ContactListSectionHeader",
                                 [] { return new ContactListSectionHeaderView; });
    // Two items are the same when their uids match, whatever their name or status, so a person
    // whose presence changed still matches the row already listed. An empty item matches nothing,
    // not even another empty one.
    adapter->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        return a && b && itemCharacter(a)->uid() == itemCharacter(b)->uid();
    };
    // The key is the same uid that the comparison uses, so items that compare equal also share a
    // key. Change one and the other has to follow.
    adapter->itemKeyBlock = [](const TableItem& item) { return itemCharacter(item)->uid(); };
    // A new refresh object is made for each call, so nothing carries over from one row to the
    // next; all the row needs comes in through the arguments.
    adapter->sectionRowViewRefreshBlock = [](QWidget* view, const TableItem& item, bool selected) {
        FriendListRowRefreshLogic().refreshView(view, item, selected);
    };
    adapter->sectionHeaderViewRefreshBlock = [](QWidget* view, const SectionPtr& section) {
        FriendListSectionHeaderRefreshLogic().refreshView(view, section);
    };
    return adapter;
}

}  // namespace

int main(int argc, char** argv) {
    // This must come before the QApplication is constructed, since Qt picks its platform plugin
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto user = std::make_shared<ZuBMUser>();
    user->setStatusType(1);
    ListSession::current().currentUser = [user] { return user; };
    const Friends f = makeFriends();

    // 1. Build and first frame.
    QTableView table;
    table.resize(280, 640);
    table.show();
    auto adapter = makeAdapter(table);
    QListView plain;
    plain.resize(280, 640);
    plain.show();
    QApplication::processEvents();
    double listBuild = 0, plainBuild = 0;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        // The reset sits before the clock starts, so clearing the previous round's list isn't
        // counted.
        adapter->reset();
        auto start = Clock::now();
        // The sections are built as an argument of this call, so creating the 20 teams and
        // wrapping 10000 persons as items is part of the measured time.
        adapter->updateSectionList(sections(f), true, true, false);
        paint(table);
        listBuild += msSince(start);
        auto model = std::make_unique<QStringListModel>();
        start = Clock::now();
        model->setStringList(f.names);
        plain.setModel(model.get());
        paint(plain);
        plainBuild += msSince(start);
        // The view lets go of the model before the round's end destroys it. Both happen after the
        // time was taken.
        plain.setModel(nullptr);
    }
    listBuild /= kRounds;
    plainBuild /= kRounds;
    std::printf("build 10000 friends in 20 teams to first frame: %.2f ms, QListView %.2f ms, "
                "ratio %.2f (goal <= 4)\n",
                listBuild, plainBuild, listBuild / plainBuild);

    // 2. Scrolling a screen at a time.
    QStringListModel plainModel(f.names);
    plain.setModel(&plainModel);
    std::vector<double> frames, plainFrames;
    int maxViews = 0;
    for (int page = 0; page < 400; ++page) {
        auto start = Clock::now();
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->value() +
                                            table.viewport()->height());
        paint(table);
        frames.push_back(msSince(start));
        // This is read after the frame's time was stored and before the clock restarts for the
        // plain view, so it belongs to neither figure. Keeping the maximum shows a surge of views
        // even if it lasts for one page.
        maxViews = std::max(maxViews, TableRowViews::of(&table)->liveViewCount());
        start = Clock::now();
        plain.verticalScrollBar()->setValue(plain.verticalScrollBar()->value() +
                                            plain.viewport()->height());
        paint(plain);
        plainFrames.push_back(msSince(start));
    }
    // The estimate divides by the header height of 30, the smallest row here, and adds one for a
    // partly visible row. A viewport 640 high gives 640 / 30 + 1 = 22, so two screens are 44.
    const int screen = table.viewport()->height() / 30 + 1;
    // The plain view's p99 is raised to at least 0.001 ms in the ratio, so a reading of zero can't
    // cause a division by zero.
    std::printf("scroll a screen: p99 %.2f ms (goal <= 16), QListView p99 %.2f ms, ratio %.2f "
                "(goal <= 3); row views alive at most %d, two screens %d\n",
                percentile(frames, 0.99), percentile(plainFrames, 0.99),
                percentile(frames, 0.99) / std::max(0.001, percentile(plainFrames, 0.99)),
                maxViews, 2 * screen);

    // 3. 2 000 presence updates in one go (the visible ones redraw one row each).
    table.verticalScrollBar()->setValue(0);
    paint(table);
    // The fixed seed gives the same sequence of picks on every run. The loop for the plain model
    // goes on with the same generator, so it draws other indices.
    std::mt19937 random(7);
    std::vector<double> each;
    auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        auto person = f.persons[random() % f.persons.size()];
        // The person is changed before the inner clock starts, so the longest single update covers
        // only the adapter's work. A friend drawn twice simply flips back.
        person->setStatusType(person->statusType() == 1 ? 5 : 1);
        const auto begin = Clock::now();
        adapter->updateItem(characterItem(person));
        each.push_back(msSince(begin));
    }
    // This one paint counts in the total but in none of the single times.
    paint(table);
    const double updates = msSince(start);
    start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        const QModelIndex index = plainModel.index(static_cast<int>(random() % kFriends));
        plainModel.setData(index, plainModel.data(index).toString());
    }
    paint(plain);
    const double floor = msSince(start);
    std::printf("2000 presence updates: %.2f ms (longest %.3f ms), 2000 dataChanged %.2f ms, "
                "ratio %.2f (goal <= 10)\n",
                updates, *std::max_element(each.begin(), each.end()), floor, updates / floor);
    return 0;
}
