// The sign-in as a user makes it: Return on the sign-in window's password field until the main
// window is drawn, and the memory the application holds once signed in (the PSS of this
// process and every process below it: the web engine's zygotes, renderers and helpers), with
// the number of page renderers then running.
//
// Each run is a process of its own (a sign-in happens once in a process): the application put
// together as main() puts it, signed in as demo against quenda-peer, the real program, over
// TCP. The floor, in the same run and measured the same way, is a bare window: Return in a line
// edit shows a second window with one web view that loads the same home page.
//
//   signin_bench [runs]        (3 unless given; offscreen unless a display is set)

#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/pagekit/WebViewEx.h"
#include "bench/BenchClock.h"
#include "bench/BenchPage.h"
#include "bench/BenchSignIn.h"
#include "tests/model/messaging/ChildProcess.h"

namespace {

using quenda::bench::median;

constexpr int kWaitMs = 60000;

struct TreeMemory {
    double pssMiB = 0;
    int processes = 0;
    int renderers = 0;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the process is a page renderer. One started by the browser says "--type=renderer";
// one forked by a zygote keeps the zygote's command line ("--type=zygote") but, unlike a zygote,
// which stays single-threaded so that it can fork, runs threads of its own.
bool isRenderer(const std::string& procFolder, const std::string& cmdline) {
    if (cmdline.find("--type=renderer") != std::string::npos)
        return true;
    if (cmdline.find("--type=zygote") == std::string::npos)
        return false;
    std::istringstream status(readFile(procFolder + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8)) > 1;
    }
    return false;
}

// This process and every process below it, with their PSS from smaps_rollup.
TreeMemory treeMemory() {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const std::string stat = readFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    std::set<pid_t> tree = {::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) != 0 && tree.insert(pid).second)
                grew = true;
        }
    }
    TreeMemory memory;
    for (pid_t pid : tree) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::string cmdline = readFile(base + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The peer is this benchmark's server, not the application's.
        if (cmdline.find("quenda-peer") != std::string::npos)
            continue;
        std::istringstream rollup(readFile(base + "/smaps_rollup"));
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) {
                memory.pssMiB += std::stod(line.substr(4)) / 1024.0;
                break;
            }
        }
        ++memory.processes;
        if (isRenderer(base, cmdline))
            ++memory.renderers;
    }
    return memory;
}

// Waits until the tree holds still: the same processes and renderers, and the PSS within
// 1 MiB, over two seconds (the pages of the sign-in started and loaded).
TreeMemory settledMemory() {
    TreeMemory last = treeMemory();
    QElapsedTimer still, all;
    still.start();
    all.start();
    while (still.elapsed() < 2000 && all.elapsed() < kWaitMs) {
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        const TreeMemory now = treeMemory();
        if (now.processes != last.processes || now.renderers != last.renderers ||
            std::abs(now.pssMiB - last.pssMiB) > 1.0)
            still.restart();
        last = now;
    }
    return last;
}

// Times a window's first drawing: the turn of the event loop after its first paint (the paint
// and the flush to the screen are one call).
class FirstDraw : public QObject {
  public:
    QWidget* watched = nullptr;
    qint64 drawnAt = -1;
    QElapsedTimer* clock = nullptr;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && drawnAt < 0 && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget->window() == watched ||
                (watched == nullptr && widget->isWindow() && marks(widget))) {
                watched = widget->window();
                QTimer::singleShot(0, this, [this] {
                    if (drawnAt < 0)
                        drawnAt = clock->nsecsElapsed();
                });
            }
        }
        return false;
    }
    std::function<bool(QWidget*)> marks;
};

void printResult(double ms, const TreeMemory& memory) {
    std::printf("result %.1f %.1f %d %d\n", ms, memory.pssMiB, memory.renderers, memory.processes);
    std::fflush(stdout);
}

int runFloor(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.resize(300, 40);
    field.show();
    if (!QTest::qWaitForWindowExposed(&field))
        return 1;
    QElapsedTimer clock;
    FirstDraw draw;
    draw.clock = &clock;
    QWidget* shown = nullptr;
    QPointer<QWebEngineView> view;
    bool loaded = false;
    QObject::connect(&field, &QLineEdit::returnPressed, [&] {
        shown = new QWidget();
        draw.watched = shown;
        auto* layout = new QVBoxLayout(shown);
        view = new QWebEngineView(shown);
        layout->addWidget(view);
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        view->load(
            QUrl::fromLocalFile(QStringLiteral(QUENDA_APP_FOLDER "/resources/ZuHomePage.html")));
        shown->resize(1000, 640);
        shown->show();
    });
    app.installEventFilter(&draw);
    clock.start();
    QTest::keyClick(&field, Qt::Key_Return);
    if (!quenda::bench::waitUntil([&] { return draw.drawnAt >= 0; }, kWaitMs))
        return 1;
    const double ms = static_cast<double>(draw.drawnAt) / 1e6;
    if (!quenda::bench::waitUntil([&] { return loaded; }, kWaitMs))
        return 1;
    printResult(ms, settledMemory());
    delete shown;
    return 0;
}

int runSignIn(int argc, char** argv) {
    const std::filesystem::path home = quenda::bench::makeRunHome("signin-bench");
    if (home.empty())
        return 1;
    const auto peer = quenda::bench::startRunPeer(home, {});
    if (peer == nullptr)
        return 1;

    quenda::bench::prepareApplication();
    QApplication app(argc, argv);
    auto delegate = quenda::bench::launchApplication();
    auto& facade = quenda::app::Facade::sharedInstance();
    QLineEdit* passwd = quenda::bench::typeDemoSignIn(facade, kWaitMs);
    if (passwd == nullptr)
        return 1;

    QElapsedTimer clock;
    FirstDraw draw;
    draw.clock = &clock;
    auto mainWindow = [&] { return quenda::bench::mainChatWindow(facade); };
    draw.marks = [&](QWidget* window) { return window == mainWindow(); };
    app.installEventFilter(&draw);
    clock.start();
    QTest::keyClick(passwd, Qt::Key_Return);
    if (!quenda::bench::waitUntil(
            [&] {
                QWidget* window = mainWindow();
                return window != nullptr && draw.drawnAt >= 0 && draw.watched == window;
            },
            kWaitMs)) {
        std::printf("the main window was not drawn\n");
        return 1;
    }
    const double ms = static_cast<double>(draw.drawnAt) / 1e6;
    app.removeEventFilter(&draw);
    // Signed in: the home page loaded before the memory is read.
    quenda::app::WebViewEx* page = nullptr;
    quenda::bench::waitUntil(
        [&] {
            page =
                mainWindow()->findChild<quenda::app::WebViewEx*>(QStringLiteral("homePageWebView"));
            return page != nullptr;
        },
        kWaitMs);
    if (page != nullptr)
        quenda::bench::waitUntil(
            [&] {
                return page->url().isLocalFile() &&
                       quenda::bench::pageCall(page->page(), QStringLiteral("document.readyState"))
                               .toString() == QLatin1String("complete");
            },
            kWaitMs);
    const TreeMemory memory = settledMemory();
    // The web views made by then, for the reader of the figures.
    QStringList views;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* view = qobject_cast<QWebEngineView*>(widget))
            views << (view->objectName().isEmpty()
                          ? QString::fromLatin1(view->metaObject()->className())
                          : view->objectName());
    std::fprintf(stderr, "web views after the sign-in: %s\n",
                 views.join(QStringLiteral(", ")).toUtf8().constData());
    printResult(ms, memory);
    quenda::bench::endApplication(std::move(delegate), home);
    return 0;
}

struct Figures {
    std::vector<double> ms, pss, renderers, processes;
};

bool runChild(const char* mode, Figures& figures) {
    quenda::test::ChildProcess child({quenda::bench::ownProgram(), mode});
    auto line = child.waitLine("result ", std::chrono::milliseconds(3 * kWaitMs));
    child.wait();
    if (!line)
        return false;
    const auto words = quenda::test::words(*line);
    if (words.size() != 5)
        return false;
    figures.ms.push_back(std::stod(words[1]));
    figures.pss.push_back(std::stod(words[2]));
    figures.renderers.push_back(std::stod(words[3]));
    figures.processes.push_back(std::stod(words[4]));
    std::printf("  %-8s Return -> drawn %8.1f ms   PSS %7.1f MiB   renderers %s   processes %s\n",
                mode + 2, figures.ms.back(), figures.pss.back(), words[3].c_str(),
                words[4].c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    quenda::bench::prepareProcess();
    if (argc > 1 && std::string(argv[1]) == "--floor")
        return runFloor(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--signin")
        return runSignIn(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Figures app, floor;
    for (int i = 0; i < runs; ++i) {
        if (!runChild("--floor", floor) || !runChild("--signin", app)) {
            std::printf("a run failed\n");
            return 1;
        }
    }
    std::printf("median of %d runs:\n", runs);
    std::printf("  Return -> main window drawn   %8.1f ms   floor %8.1f ms   ratio %.2f\n",
                median(app.ms), median(floor.ms),
                median(app.ms) > 0 ? median(floor.ms) / median(app.ms) : 0.0);
    std::printf("  process tree PSS signed in    %8.1f MiB  floor %8.1f MiB  ratio %.2f\n",
                median(app.pss), median(floor.pss),
                median(app.pss) > 0 ? median(floor.pss) / median(app.pss) : 0.0);
    std::printf("  page renderers signed in      %8.0f      floor %8.0f\n", median(app.renderers),
                median(floor.renderers));
    std::printf("  processes in the tree         %8.0f      floor %8.0f\n", median(app.processes),
                median(floor.processes));
    return 0;
}
