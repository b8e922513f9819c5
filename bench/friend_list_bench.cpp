// The contact list of a user with a very large friend list, as a user meets it: Return on the
// sign-in window's password field, the contacts tab clicked as soon as the main window is drawn,
// until the contact list is drawn with its first rows (the team headers with their counts), and
// until every friend is in the list. Then the largest team is opened with a click on its header,
// until it is drawn. Throughout, the longest stretch the GUI thread was busy: a timer on the GUI
// thread ticks every millisecond and a watchdog thread keeps the longest time between two ticks,
// for each stage (the sign-in, to the first rows, to every friend, opening the team).
//
// Each run is a process of its own: the application put together as main() puts it, signed in
// as demo against quenda-peer (the real program, over TCP) seeded with that many friends. The
// floor, in the same run and measured the same way, is the same sign-in with a small friend list.
//
//   friend_list_bench [friends] [floor friends] [seconds allowed]
//                              (100000, 100 and 240 unless given; offscreen unless a display
//                              is set)

#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/leftpanel/V2FriendListViewController.h"
#include "app/lists/TeamUIContext.h"
#include "app/toolkit/TableRowViews.h"
#include "bench/BenchPage.h"
#include "bench/BenchSignIn.h"
#include "model/entity/ZuBMTeam.h"
#include "tests/model/messaging/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The GUI thread's heartbeat: a 1 ms timer there stamps the time; a thread of its own keeps the
// longest time without a stamp. When the run takes longer than allowed (the GUI thread may be
// frozen), the watchdog prints what it saw and ends the process.
class BusyWatch {
  public:
    explicit BusyWatch(double allowedMs) : allowedMs_(allowedMs), start_(Clock::now()) {
        stamp();
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this] { stamp(); });
        tick_.start(1);
        thread_ = std::thread([this] { watch(); });
    }
    ~BusyWatch() {
        stop_ = true;
        thread_.join();
    }
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;

    // The stages whose longest stretches are kept apart: until the main window is shown,
    // until the contact list's first rows are drawn, until every friend is listed (and a quiet
    // second after), and the opening of a team.
    enum Stage { kSignIn, kFirstRows, kAllFriends, kOpenTeam, kStages };
    static constexpr const char* kStageNames[kStages] = {"sign-in", "first-rows", "all-friends",
                                                         "open-team"};
    void enter(Stage stage) {
        stamp();
        stage_ = stage;
    }
    double longestMs(Stage stage) const { return longest_[stage].load() / 1e6; }
    // Run on the watchdog's thread before it ends the process (the peer is not left running).
    void beforeEnding(std::function<void()> last) {
        std::lock_guard lock(lastMutex_);
        lastWork_ = std::move(last);
    }

  private:
    int64_t now() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
    void stamp() {
        const int64_t at = now();
        note(at - last_.load());
        last_ = at;
    }
    void note(int64_t gap) {
        auto& longest = longest_[stage_.load()];
        int64_t seen = longest.load();
        while (gap > seen && !longest.compare_exchange_weak(seen, gap)) {
        }
    }
    void watch() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const int64_t at = now();
            note(at - last_.load());
            if (static_cast<double>(at) / 1e6 > allowedMs_) {
                std::printf("result timeout %s %.1f %.1f %.1f %.1f\n", kStageNames[stage_.load()],
                            longestMs(kSignIn), longestMs(kFirstRows), longestMs(kAllFriends),
                            longestMs(kOpenTeam));
                std::fflush(stdout);
                {
                    std::lock_guard lock(lastMutex_);
                    if (lastWork_)
                        lastWork_();
                }
                std::_Exit(2);
            }
        }
    }

    double allowedMs_;
    Clock::time_point start_;
    QTimer tick_;
    std::atomic<int64_t> last_{0};
    std::atomic<int64_t> longest_[kStages] = {};
    std::atomic<int> stage_{kSignIn};
    std::atomic<bool> stop_{false};
    std::mutex lastMutex_;
    std::function<void()> lastWork_;
    std::thread thread_;
};

// The first paint of the table's viewport after `armed` holds; the time is taken on the next
// turn of the event loop (the paint and its flush done).
class FirstRowsDraw : public QObject {
  public:
    QWidget* viewport = nullptr;
    std::function<bool()> armed;
    Clock::time_point drawnAt{};
    bool drawn = false;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (!drawn && !pending_ && event->type() == QEvent::Paint && object == viewport &&
            armed && armed()) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                drawnAt = Clock::now();
                drawn = true;
            });
        }
        return false;
    }

  private:
    bool pending_ = false;
};

double processRssMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

quenda::app::V2FriendListViewController* friendList(QWidget* window) {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (auto* list = dynamic_cast<quenda::app::V2FriendListViewController*>(widget))
            return list;
    }
    return nullptr;
}

// The friend teams' sections as the list holds them (the service-account section left out).
std::vector<std::shared_ptr<quenda::app::TeamUIContext>> teamSections(
    quenda::app::V2FriendListViewController* list) {
    std::vector<std::shared_ptr<quenda::app::TeamUIContext>> teams;
    for (const auto& section : *list->tableAdapter().sectionList()) {
        auto team = std::dynamic_pointer_cast<quenda::app::TeamUIContext>(section);
        if (team && team->type == 0)
            teams.push_back(team);
    }
    return teams;
}

size_t friendsListed(quenda::app::V2FriendListViewController* list) {
    size_t count = 0;
    for (const auto& team : teamSections(list))
        count += team->members().size();
    return count;
}

int runSignIn(int argc, char** argv, int friends, double allowedMs) {
    const std::filesystem::path home = quenda::bench::makeRunHome("friend-list-bench");
    if (home.empty())
        return 1;
    const auto peer = quenda::bench::startRunPeer(home, {"--seed", std::to_string(friends)},
                                                  std::chrono::minutes(5));
    if (peer == nullptr)
        return 1;

    quenda::bench::prepareApplication();
    QApplication app(argc, argv);
    auto delegate = quenda::bench::launchApplication();
    auto& facade = quenda::app::Facade::sharedInstance();
    QLineEdit* passwd = quenda::bench::typeDemoSignIn(facade, 60000);
    if (passwd == nullptr)
        return 1;

    auto mainWindow = [&]() -> QWidget* {
        QWidget* window = quenda::bench::mainChatWindow(facade);
        return window != nullptr && window->isVisible() ? window : nullptr;
    };

    BusyWatch busy(allowedMs);
    busy.beforeEnding([&peer] { peer->signal(SIGKILL); });
    const auto start = Clock::now();
    QTest::keyClick(passwd, Qt::Key_Return);
    QWidget* window = nullptr;
    if (!quenda::bench::waitUntil([&] { return (window = mainWindow()) != nullptr; }, 600000) ||
        !QTest::qWaitForWindowExposed(window)) {
        std::printf("the main window was not shown\n");
        return 1;
    }
    const auto shownAt = Clock::now();
    busy.enter(BusyWatch::kFirstRows);
    auto* list = friendList(window);
    auto* contacts = window->findChild<QAbstractButton*>(QStringLiteral("friendButton"));
    if (list == nullptr || contacts == nullptr || list->tableView() == nullptr) {
        std::printf("no contact list or contacts tab\n");
        return 1;
    }
    FirstRowsDraw draw;
    draw.viewport = list->tableView()->viewport();
    draw.armed = [&] {
        for (const auto& team : teamSections(list)) {
            if (team->totalCount > 0)
                return true;
        }
        return false;
    };
    app.installEventFilter(&draw);
    contacts->click();
    if (!quenda::bench::waitUntil([&] { return draw.drawn; }, 600000)) {
        std::printf("the contact list was not drawn\n");
        return 1;
    }
    app.removeEventFilter(&draw);
    busy.enter(BusyWatch::kAllFriends);
    if (!quenda::bench::waitUntil([&] { return friendsListed(list) >= static_cast<size_t>(friends); },
                                  600000)) {
        std::printf("the contact list did not get every friend\n");
        return 1;
    }
    const auto allAt = Clock::now();
    // A quiet second after the last friend arrived: what the load leaves behind runs in it.
    quenda::bench::waitUntil([&] { return msBetween(allAt, Clock::now()) > 1000; }, 5000);
    const double rss = processRssMiB();

    // The largest team opened with a click on its header, until its rows are drawn.
    busy.enter(BusyWatch::kOpenTeam);
    const auto teams = teamSections(list);
    auto largest = std::max_element(teams.begin(), teams.end(), [](const auto& a, const auto& b) {
        return a->members().size() < b->members().size();
    });
    double openMs = 0;
    if (largest != teams.end()) {
        QTableView* table = list->tableView();
        int headerRow = -1;
        int row = 0;
        for (const auto& section : *list->tableAdapter().sectionList()) {
            if (section == *largest) {
                headerRow = row;
                break;
            }
            row += 1 + (section->isCollapsed() ? 0 : static_cast<int>(section->members().size()));
        }
        const auto shown = std::make_shared<bool>(false);
        FirstRowsDraw opened;
        opened.viewport = table->viewport();
        opened.armed = [team = *largest] { return !team->isCollapsed(); };
        app.installEventFilter(&opened);
        const auto openAt = Clock::now();
        const QRect header = table->visualRect(table->model()->index(headerRow, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, header.center());
        if (!quenda::bench::waitUntil([&] { return opened.drawn; }, 600000)) {
            std::printf("the team did not open\n");
            return 1;
        }
        app.removeEventFilter(&opened);
        openMs = msBetween(openAt, opened.drawnAt);
        quenda::bench::waitUntil([&] { return msBetween(opened.drawnAt, Clock::now()) > 500; },
                                 5000);
    }
    std::printf("result ok %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n",
                msBetween(start, shownAt), msBetween(start, draw.drawnAt), msBetween(start, allAt),
                openMs, rss, busy.longestMs(BusyWatch::kSignIn),
                busy.longestMs(BusyWatch::kFirstRows), busy.longestMs(BusyWatch::kAllFriends),
                busy.longestMs(BusyWatch::kOpenTeam));
    std::fflush(stdout);
    quenda::bench::endApplication(std::move(delegate), home);
    return 0;
}

struct Figures {
    bool finished = false;
    std::string stage;
    double shown = 0, firstRows = 0, all = 0, open = 0, rss = 0;
    double busy[4] = {};  // the longest GUI busy stretch of each stage
};

bool runChild(int friends, double allowedMs, Figures& figures) {
    const std::vector<std::string> argv = {quenda::bench::ownProgram(), "--run",
                                           std::to_string(friends), std::to_string(allowedMs)};
    quenda::test::ChildProcess child(argv);
    auto line = child.waitLine(
        "result ", std::chrono::milliseconds(static_cast<int64_t>(allowedMs) + 360000));
    child.wait();
    if (!line)
        return false;
    const auto words = quenda::test::words(*line);
    if (words.size() == 7 && words[1] == "timeout") {
        figures.stage = words[2];
        for (int i = 0; i < 4; ++i)
            figures.busy[i] = std::stod(words[3 + static_cast<size_t>(i)]);
        return true;
    }
    if (words.size() != 11 || words[1] != "ok")
        return false;
    figures.finished = true;
    figures.shown = std::stod(words[2]);
    figures.firstRows = std::stod(words[3]);
    figures.all = std::stod(words[4]);
    figures.open = std::stod(words[5]);
    figures.rss = std::stod(words[6]);
    for (int i = 0; i < 4; ++i)
        figures.busy[i] = std::stod(words[7 + static_cast<size_t>(i)]);
    return true;
}

void print(const char* label, int friends, const Figures& f, double allowedMs) {
    if (!f.finished) {
        std::printf("%-6s %6d friends: NOT DONE within %.0f s (still at %s)\n", label, friends,
                    allowedMs / 1000, f.stage.c_str());
    } else {
        std::printf("%-6s %6d friends: main window %.1f ms, contact list drawn with its first "
                    "rows %.1f ms, every friend listed %.1f ms, largest team opened and drawn "
                    "%.1f ms; RSS %.1f MiB\n",
                    label, friends, f.shown, f.firstRows, f.all, f.open, f.rss);
    }
    std::printf("       longest GUI busy stretch: sign-in %.1f ms, to the first rows %.1f ms, to "
                "every friend %.1f ms, opening a team %.1f ms\n",
                f.busy[0], f.busy[1], f.busy[2], f.busy[3]);
}

}  // namespace

int main(int argc, char** argv) {
    quenda::bench::prepareProcess();
    if (argc > 3 && std::string(argv[1]) == "--run")
        return runSignIn(argc, argv, std::atoi(argv[2]), std::atof(argv[3]));
    const int friends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int floorFriends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const double allowedMs = (argc > 3 ? std::max(10.0, std::atof(argv[3])) : 240.0) * 1000;
    Figures floor, large;
    if (!runChild(floorFriends, allowedMs, floor)) {
        std::printf("the floor's run failed\n");
        return 1;
    }
    print("floor", floorFriends, floor, allowedMs);
    std::fflush(stdout);
    if (!runChild(friends, allowedMs, large)) {
        std::printf("the run failed\n");
        return 1;
    }
    print("large", friends, large, allowedMs);
    if (floor.finished && large.finished) {
        std::printf("sign-in to the contact list's first rows: %.1f ms (goal <= 3000), ratio to "
                    "the floor %.2f\n",
                    large.firstRows, large.firstRows / std::max(1.0, floor.firstRows));
    }
    // The list's own stretches: from the main window on (the sign-in's are the same for both).
    const double longest = std::max({large.busy[1], large.busy[2], large.busy[3]});
    const double floorLongest = std::max({floor.busy[1], floor.busy[2], floor.busy[3]});
    std::printf("longest GUI busy stretch after the main window: %.1f ms (goal <= 200), floor "
                "%.1f ms, ratio %.2f\n",
                longest, floorLongest, longest / std::max(1.0, floorLongest));
    return 0;
}
