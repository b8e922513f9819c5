// The left panel's search against a plain QListView behind a QSortFilterProxyModel, offscreen,
// over 10 000 friends, 1 000 groups, 1 000 discussion groups of 20 members and 200 service
// accounts (12 200 names). The local sources run the core's own matcher (SmartSearch) over the
// same in-memory lists the managers search; the network searches are left out.
//   1. Typing "z" -> "zhang" at 80 ms a key: searches started per pause, and from the pause's
//      search to the first answer's rows painted (p50, p95 over 50 runs); the floor filters the
//      12 200 names and their precomputed pinyin and paints.
//   2. Down through 500 hits: per key (p99) against the floor's setCurrentIndex and repaint.
// Prints figures and ratios; no goal is checked here.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTableView>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/lists/ListSession.h"
#include "app/lists/SearchContext.h"
#include "app/search/SearchResultListViewController.h"
#include "app/search/SearchTableAdapter.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchClock.h"
#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::msSince;

namespace {

using quenda::bench::percentile;

// Three of the surnames are read with zh: 张 zhang, 赵 zhao and 周 zhou. So "z" and "zh" fit three of
// them, "zha" two, and "zhan" and "zhang" only 张.
constexpr std::array<const char*, 12> kFamily = {"张", "王", "李", "赵", "刘", "陈",
                                                 "杨", "黄", "周", "吴", "徐", "孙"};
constexpr std::array<const char*, 12> kGiven = {"伟", "芳", "娜", "敏", "静", "磊",
                                                "洋", "勇", "艳", "杰", "涛", "明"};

// Counts in base 12: the lowest digit picks the surname, the next two the given name. nameOf(13)
// has the digits 1, 1, 0 and gives 王芳伟. There are 1728 different names, so among the 10 000
// friends each comes up five or six times.
std::string nameOf(int i) {
    return std::string(kFamily[static_cast<size_t>(i) % kFamily.size()]) +
           kGiven[static_cast<size_t>(i / 12) % kGiven.size()] +
           kGiven[static_cast<size_t>(i / 144) % kGiven.size()];
}

// Holds the data both sides search. topicMembers runs parallel to topics, and its people are the
// same objects as in friends.
struct Directory {
    std::vector<std::shared_ptr<ZuBMPerson>> friends;
    std::vector<std::shared_ptr<ZuBMGroup>> groups;
    std::vector<std::shared_ptr<ZuBMTopic>> topics;
    std::vector<std::vector<std::shared_ptr<ZuBMPerson>>> topicMembers;
    std::vector<std::shared_ptr<ZuBMPublicAccount>> pubs;
    QStringList names;  // every name, a space and its pinyin (the floor's rows)
};

// The uid ranges do not overlap: friends start at 100000, groups at 300000, discussion groups at
// 500000 and service accounts at 700000.
Directory makeDirectory() {
    Directory d;
    auto add = [&d](const std::string& name) {
        d.names.push_back(QString::fromStdString(name + " " + StringHelper::stringToPinYin(name)));
    };
    for (int i = 0; i < 10000; ++i) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(100000 + i);
        person->setType(ZuBMCharacterType::Person);
        person->setNickName(nameOf(i));
        person->setDisplayName(nameOf(i));
        person->setRelation(2);
        d.friends.push_back(person);
        add(nameOf(i));
    }
    for (int i = 0; i < 1000; ++i) {
        auto group = std::make_shared<ZuBMGroup>();
        group->setUid(300000 + i);
        group->setType(ZuBMCharacterType::Group);
        // The steps of 7, 11 and 13 share no factor with 12, so groups, discussion groups and
        // service accounts run through all the surnames too: group 1 is nameOf(7) with its suffix,
        // 黄伟伟的群.
        group->setGroupName(nameOf(i * 7) + "的群");
        d.groups.push_back(group);
        add(nameOf(i * 7) + "的群");
        auto topic = std::make_shared<ZuBMTopic>();
        topic->setUid(500000 + i);
        topic->setType(ZuBMCharacterType::Topic);
        topic->setTopicName(nameOf(i * 11) + "讨论组");
        d.topics.push_back(topic);
        add(nameOf(i * 11) + "讨论组");
        std::vector<std::shared_ptr<ZuBMPerson>> members;
        // Twenty friends in a row: discussion group 0 has friends 0 to 19, number 499 has 9980 to
        // 9999, and number 500 starts again at 0, so each friend is in two. Twenty in a row cover
        // all twelve surnames, so every discussion group has a 张 among its members.
        for (int m = 0; m < 20; ++m) members.push_back(d.friends[static_cast<size_t>((i * 20 + m) % 10000)]);
        d.topicMembers.push_back(std::move(members));
    }
    for (int i = 0; i < 200; ++i) {
        auto pub = std::make_shared<ZuBMPublicAccount>();
        pub->setUid(700000 + i);
        pub->setType(ZuBMCharacterType::PublicAccount);
        pub->setName(nameOf(i * 13) + "服务号");
        pub->setDisplayName(nameOf(i * 13) + "服务号");
        d.pubs.push_back(pub);
        add(nameOf(i * 13) + "服务号");
    }
    return d;
}

// The functions keep a reference to d, not a copy, so the directory must outlive the SearchSources
// and whatever they are handed to.
SearchSources sourcesOver(const Directory& d) {
    SearchSources s;
    s.friends = [&d](const std::string& keyword) {
        std::vector<std::shared_ptr<ZuBMSmartFriend>> hits;
        // No result counts as no hits. value_or returns a list by value, which the loop keeps
        // alive although the optional itself is a temporary.
        for (const auto& hit : SmartSearch::searchFriendList(d.friends, keyword).value_or(SmartSearch::Results{})) {
            auto f = std::make_shared<ZuBMSmartFriend>();
            // The cast is unchecked; it relies on the hits being objects from d.friends, which
            // holds only ZuBMPerson. The other sources rely on the same for their own lists.
            f->person = std::static_pointer_cast<ZuBMPerson>(hit.searchObject);
            hits.push_back(f);
        }
        return hits;
    };
    s.groups = [&d](const std::string& keyword) {
        std::vector<ZuBMSmartGroup> hits;
        for (const auto& hit : SmartSearch::searchGroup(d.groups, keyword))
            hits.push_back({std::static_pointer_cast<ZuBMGroup>(hit.searchObject), hit.searchProperty, {}});
        return hits;
    };
    s.topicsByName = [&d](const std::string& keyword) {
        std::vector<ZuBMSmartTopic> hits;
        for (const auto& hit : SmartSearch::searchTopic(d.topics, keyword))
            hits.push_back({std::static_pointer_cast<ZuBMTopic>(hit.searchObject), hit.searchProperty, {}, {}});
        return hits;
    };
    s.topicsByMember = [&d](const std::string& keyword) {
        std::vector<ZuBMSmartTopic> hits;
        for (size_t t = 0; t < d.topics.size(); ++t) {
            // The matcher runs once per discussion group, so 1 000 times for each keyword, over 20
            // people each time. Only whether it found somebody is kept, not who.
            if (SmartSearch::searchGroupMemberList(d.topicMembers[t], keyword))
                hits.push_back({d.topics[t], "", {}, {}});
        }
        return hits;
    };
    s.publicAccounts = [&d](const std::string& keyword) {
        std::vector<PublicAccountManager::ZuBMSmartPublicAccount> hits;
        for (const auto& hit : SmartSearch::searchPublicAccount(d.pubs, keyword))
            hits.push_back({std::static_pointer_cast<ZuBMPublicAccount>(hit.searchObject), hit.searchProperty, {}});
        return hits;
    };
    return s;
}

// Counts the list's layouts; main takes a rise in the count as the sign that an answer's rows are
// in place.
class LayoutProbe : public SearchResultListViewDelegate {
  public:
    void updateLayout(bool, double) override { ++layouts; }
    void onItemSelection(const SmartWrapperPtr&) override {}
    void onItemDoubleClick(const SmartWrapperPtr&) override {}
    int layouts = 0;
};

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    // processEvents returns as soon as nothing is pending, so the loop polls until the time is up;
    // a slow event can carry it past ms.
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin when it is constructed, so this has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    installAppStrings(QStringLiteral("en"));
    auto user = std::make_shared<ZuBMUser>();
    user->setStatusType(1);
    ListSession::current().currentUser = [user] { return user; };
    // Declared before the context and so destroyed after it, because the sources refer to it.
    const Directory d = makeDirectory();

    auto context = SearchContext::create(sourcesOver(d));
    SearchResultListViewController list(context, {});
    LayoutProbe probe;
    list.setDelegate(&probe);
    list.resize(280, 640);
    list.show();

    QStringListModel model(d.names);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView plain;
    plain.setModel(&proxy);
    // The same size as the list, so that both paint the same area.
    plain.resize(280, 640);
    plain.show();
    QApplication::processEvents();

    // 1a. Typing at 80 ms a key: searches per pause.
    const std::array<const char*, 5> keys = {"z", "zh", "zha", "zhan", "zhang"};
    for (const char* key : keys) {
        list.performSearch(QString::fromLatin1(key));
        pump(80);
    }
    // Leaves time for the search that follows the last key's pause before the count is read.
    pump(400);
    std::printf("typing z..zhang at 80 ms a key: %lld search(es) started, keyword \"%s\"\n",
                static_cast<long long>(list.searchesStarted()), list.keyword().toStdString().c_str());

    // 1b. From the pause's search to the first answer's rows painted.
    std::vector<double> ours;
    std::vector<double> floor;
    constexpr int kRuns = 50;
    for (int run = 0; run < kRuns; ++run) {
        // Fifty runs use each of the five keywords ten times, and no keyword follows itself, so
        // the floor's filter really changes on every run.
        const QString keyword = QString::fromLatin1(keys[static_cast<size_t>(run) % keys.size()]);
        list.performSearch(keyword);  // the list's keyword; its own timer is overtaken below
        // Read before the search starts, so that a layout caused by it cannot be missed.
        const int before = probe.layouts;
        const auto start = Clock::now();
        // Goes to the context directly, which keeps the list's typing pause out of the measured
        // time.
        context->searchWithKeyword(keyword.toStdString());
        while (probe.layouts == before) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // repaint() paints before it returns, so the time covers the painting itself and not just
        // a request for it.
        list.tableView()->viewport()->repaint();
        ours.push_back(msSince(start));
        pump(250);  // the list's own pause fires and answers once more; let it settle

        const auto floorStart = Clock::now();
        proxy.setFilterFixedString(keyword);
        plain.viewport()->repaint();
        floor.push_back(msSince(floorStart));
    }
    const double p50 = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
    const double f50 = percentile(floor, 0.5), f95 = percentile(floor, 0.95);
    // A floor of zero prints a ratio of 0 instead of dividing by it.
    std::printf("search to first rows painted: p50 %.2f ms, p95 %.2f ms (goal p95 < 80 and <= 6x "
                "floor); floor p50 %.2f ms, p95 %.2f ms; ratio p95 %.2f\n",
                p50, p95, f50, f95, f95 > 0 ? p95 / f95 : 0.0);

    // 2. Down through 500 hits.
    SearchResult many;
    // The hits are handed to the list without a search, which fixes their number at 500 whatever
    // the keyword matches.
    for (int i = 0; i < 500; ++i) {
        auto hit = std::make_shared<ZuBMSmartFriend>();
        hit->person = d.friends[static_cast<size_t>(i)];
        many.friends.push_back(hit);
    }
    list.showSearchResult(std::make_shared<SearchResult>(many), list.keyword().toStdString());
    // Lets pending work for the new rows finish here, so that it is not charged to the first key.
    QApplication::processEvents();
    std::vector<double> down;
    for (int i = 0; i < 499; ++i) {
        const auto start = Clock::now();
        list.selectNext();
        QApplication::processEvents();
        list.tableView()->viewport()->repaint();
        down.push_back(msSince(start));
    }
    // Drops the last run's keyword, so the floor steps through the full list of 12 200 names.
    proxy.setFilterFixedString(QString());
    std::vector<double> floorDown;
    for (int i = 0; i < 499; ++i) {
        const auto start = Clock::now();
        plain.setCurrentIndex(proxy.index(i, 0));
        QApplication::processEvents();
        plain.viewport()->repaint();
        floorDown.push_back(msSince(start));
    }
    const double d99 = percentile(down, 0.99), fd99 = percentile(floorDown, 0.99);
    std::printf("Down through 500 hits: p50 %.2f ms, p99 %.2f ms per key (goal p99 <= 8 and <= 3x "
                "floor); floor p50 %.2f ms, p99 %.2f ms; ratio p99 %.2f\n",
                percentile(down, 0.5), d99, percentile(floorDown, 0.5), fd99,
                fd99 > 0 ? d99 / fd99 : 0.0);
    // Taken out while app still exists; the locals are destroyed only after the return.
    ui::uninstallMainQueuePump();
    return 0;
}
