// The chat page against a bare web page doing the same work (prints figures and ratios); the
// bare page is shown in a view of the chat page's size, as the chat page is, so that both lay out
// and draw the same lines:
// 1. replacing the page with 2,000 bubbles, against one script building the same elements in a
//    bare page (goal: at most 1.5 times); each run starts on a page that drew what it was given
//    before (the bare page's fresh load, the chat page's last run); the runs of the two take
//    turns; it also prints both until the page has drawn the lines;
// 2. a live message until its element is in the page, p99 of 500, against an empty script
//    round trip (goal: at most the floor + 16 ms); for reading that figure it also prints the
//    same line appended by one script of a bare page in a view of the same size;
// 3. the memory (PSS of the program and its web engine processes) with 2,000 bubbles, against a
//    bare page holding the same elements (goal: at most 1.3 times); each page freshly opened and
//    drawn, alone.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "bench/BenchChatPage.h"
#include "bench/BenchClock.h"
#include "bench/BenchPage.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/ProcessMemory.h"
#include "platform/ui/MainLoop.h"
#include "tests/app/chatpage/PageServicesForTest.h"

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::median;
using quenda::bench::pageCall;
using quenda::bench::settlePage;

constexpr int kWait = 60000;

// The PSS in kB of this process and every process below it.
long treePss() {
    std::vector<int> tree{static_cast<int>(getpid())};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> fields = stat.readAll().split(' ');
            if (fields.size() > 3 && fields[3].toInt() == tree[i])
                tree.push_back(pid);
        }
    }
    long total = 0;
    for (int pid : tree) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                total += line.mid(4).trimmed().split(' ').front().toLong();
        }
    }
    return total;
}

class Bench {
  public:
    Bench() {
        services_ = std::make_shared<test::PageServicesForTest>();
        auto me = std::make_shared<ZuBMPerson>();
        me->setUid(services_->self);
        me->setType(ZuBMCharacterType::Person);
        me->setNickName("demo");
        auto other = std::make_shared<ZuBMPerson>();
        other->setUid(2000);
        other->setType(ZuBMCharacterType::Person);
        other->setNickName("demo2");
        me_ = me;
        other_ = other;
    }

    std::unique_ptr<V2ChatMessageViewController> open() {
        auto context = std::make_shared<ChatPageContext>();
        context->chatType = ZUBMChatType::Person;
        context->target = other_;
        context->uid = 2000;
        context->services = services_;
        return quenda::bench::openChatPage(context, 520, 640, kWait);
    }

    MessageUIObjPtr entry(int i) {
        auto m = std::make_shared<ZuBMMessage>();
        m->setS_basemsgid((uint64_t(1765000000) * 1000 + uint64_t(i) * 1000) << 20);
        m->setMessageId(i + 1);
        m->setChatType(ZUBMChatType::Person);
        m->setAddresser(i % 2 ? me_ : other_);
        m->setOpposite(other_);
        auto text = std::make_shared<ZuBMMessageContentText>();
        text->text = "message number " + std::to_string(i) + " with a few words in it";
        m->setContents({text});
        return MessageUIObj::withMessage(m);
    }

    std::shared_ptr<test::PageServicesForTest> services_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> other_;
};

// The same elements as the chat page's bubbles (the first line's time label, the own portraits'
// click handler), built by one script of a bare page with the chat page's style sheet, then
// scrolled to the end as the chat page is.
const char* kBareBuild = R"JS(
(function () {
  var list = document.getElementById('list');
  var set = document.createElement('div'); set.className = 'msg-set';
  for (var i = 0; i < 2000; ++i) {
    var message = document.createElement('div'); message.className = 'message'; message.id = 'msg_' + i;
    if (i === 0) {
      var time = document.createElement('div'); time.className = 'time';
      time.appendChild(document.createTextNode('2025年12月6日 05:46'));
      message.appendChild(time);
    }
    var item = document.createElement('div'); item.className = 'item ' + (i % 2 ? 'content_right' : 'content_left');
    var portrait = document.createElement('img');
    portrait.className = i % 2 ? 'portraitImage handCursor' : 'portraitImage';
    if (i % 2) {
      portrait.setAttribute('onclick',
          'onClick(function(){onWebUIObjectEvent("onPortraitClick","msg_' + i + '")})');
    }
    portrait.setAttribute('src', './default_user_avatar.png');
    var cont = document.createElement('div'); cont.className = 'cont';
    var bubble = document.createElement('div'); bubble.className = 'msg-bubble ' + (i % 2 ? 'right' : 'left');
    var span = document.createElement('span');
    span.appendChild(document.createTextNode('message number ' + i + ' with a few words in it'));
    bubble.appendChild(span); cont.appendChild(bubble); item.appendChild(portrait); item.appendChild(cont);
    message.appendChild(item); set.appendChild(message);
  }
  list.appendChild(set);
  var scroller = document.scrollingElement || document.documentElement;
  scroller.scrollTop = scroller.scrollHeight;
  return list.getElementsByClassName('message').length;
})()
)JS";

// One line of the chat page's bubbles appended by a bare page's script (%1: its number), which
// then scrolls to the end in the next frame, as the chat page does with a live line.
const char* kBareAppend = R"JS(
(function () {
  var set = document.createElement('div'); set.className = 'msg-set';
  var message = document.createElement('div'); message.className = 'message'; message.id = 'bare_%1';
  var item = document.createElement('div'); item.className = 'item content_left';
  var portrait = document.createElement('img'); portrait.className = 'portraitImage';
  portrait.setAttribute('src', './default_user_avatar.png');
  var cont = document.createElement('div'); cont.className = 'cont';
  var bubble = document.createElement('div'); bubble.className = 'msg-bubble left';
  var span = document.createElement('span');
  span.appendChild(document.createTextNode('message number %1 with a few words in it'));
  bubble.appendChild(span); cont.appendChild(bubble); item.appendChild(portrait); item.appendChild(cont);
  message.appendChild(item); set.appendChild(message);
  document.getElementById('list').appendChild(set);
  requestAnimationFrame(function () {
    var scroller = document.scrollingElement || document.documentElement;
    scroller.scrollTop = scroller.scrollHeight;
  });
})()
)JS";

// A bare page with the chat page's style sheet, shown at the chat page's size; null when it did
// not load.
std::unique_ptr<QWebEngineView> openBarePage() {
    auto view = std::make_unique<QWebEngineView>();
    view->resize(520, 640);
    view->show();
    bool loaded = false;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    view->setHtml(
        QStringLiteral(
            "<link rel=\"stylesheet\" href=\"chat.css\"><body><div id=\"list\"></div></body>"),
        QUrl(QStringLiteral("qrc:/pages/")));
    if (!QTest::qWaitFor([&] { return loaded; }, kWait)) {
        std::printf("the bare page did not load\n");
        return nullptr;
    }
    QObject::disconnect(view->page(), nullptr, nullptr, nullptr);
    settlePage(view->page());
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does before any thread starts.
    tuneProcessAllocator();
    quenda::bench::prepareChatPageProcess();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    Bench bench;
    std::vector<MessageUIObjPtr> entries;
    for (int i = 1999; i >= 0; --i)
        entries.push_back(bench.entry(i));

    // 1. Replacing the page, a run of the chat page and one of a fresh bare page in turn, so
    // that a slow spell of the machine weighs on both alike. Each is timed until a look at the
    // page answers, and until the page has drawn the lines (the frame after them is done).
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> oursDrawn;
    std::vector<double> floorDrawn;
    auto controller = bench.open();
    QWebEnginePage* page = controller->messageView()->page();
    for (int run = 0; run < 9; ++run) {
        settlePage(page);
        QElapsedTimer timer;
        timer.start();
        controller->setMessagesByDOM(entries, false);
        pageCall(page, QStringLiteral("document.getElementsByClassName('message').length"));
        ours.push_back(timer.nsecsElapsed() / 1e6);
        settlePage(page);
        oursDrawn.push_back(timer.nsecsElapsed() / 1e6);

        // A fresh bare page each run; it goes with its renderer before the next run.
        auto bare = openBarePage();
        if (!bare)
            return 1;
        timer.start();
        pageCall(bare->page(), QString::fromUtf8(kBareBuild));
        floor.push_back(timer.nsecsElapsed() / 1e6);
        settlePage(bare->page());
        floorDrawn.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("replace 2000 bubbles: ours %.1f ms, bare script %.1f ms, ratio %.2f (goal <= 1.5)\n",
                median(ours), median(floor), median(ours) / median(floor));
    std::printf("  until drawn: ours %.1f ms, bare script %.1f ms, ratio %.2f\n", median(oursDrawn),
                median(floorDrawn), median(oursDrawn) / median(floorDrawn));

    // 2. One live message until its element is in the page.
    controller->setMessagesByDOM({}, false);
    std::vector<double> live;
    std::vector<double> native;
    std::vector<double> trip;
    // The time runs until a look finds the element (a line that reached the page later than the
    // first look is looked for again, so that its time is not cut short).
    int lateLines = 0;
    for (int i = 0; i < 500; ++i) {
        auto message = bench.entry(5000 + i)->message();
        const QString look = QStringLiteral("document.getElementById('msg_%1') !== null")
                                 .arg(message->s_basemsgid());
        QElapsedTimer timer;
        timer.start();
        controller->addMessage(message);
        native.push_back(timer.nsecsElapsed() / 1e6);
        bool found = pageCall(page, look).toBool();
        if (!found)
            ++lateLines;
        while (!found && timer.elapsed() < kWait)
            found = pageCall(page, look).toBool();
        if (!found)
            std::printf("line %d never reached the page\n", i);
        live.push_back(timer.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < 500; ++i) {
        QElapsedTimer timer;
        timer.start();
        pageCall(page, QStringLiteral("0"));
        trip.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The same lines appended by a bare page shown at the same size (its own view, gone before
    // the memory is measured).
    std::vector<double> bareLive;
    {
        auto bareView = openBarePage();
        if (!bareView)
            return 1;
        for (int i = 0; i < 500; ++i) {
            QElapsedTimer timer;
            timer.start();
            bareView->page()->runJavaScript(QString::fromLatin1(kBareAppend).arg(i));
            pageCall(bareView->page(),
                     QStringLiteral("document.getElementById('bare_%1') !== null").arg(i));
            bareLive.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(live.begin(), live.end());
    std::sort(native.begin(), native.end());
    std::sort(trip.begin(), trip.end());
    std::sort(bareLive.begin(), bareLive.end());
    const double liveP99 = live[live.size() * 99 / 100];
    const double tripP99 = trip[trip.size() * 99 / 100];
    std::printf("addMessage to element, p99 of 500: %.1f ms; empty round trip p99 %.1f ms; over the floor %.1f ms (goal <= 16)\n",
                liveP99, tripP99, liveP99 - tripP99);
    std::printf(
        "  median %.1f ms (round trip %.1f ms); the native side p99 %.1f ms, median %.2f ms; "
        "lines not yet in the page at the first look: %d\n",
        live[live.size() / 2], trip[trip.size() / 2], native[native.size() * 99 / 100],
        native[native.size() / 2], lateLines);
    std::printf("  the same line by a bare page's script: p99 %.1f ms, median %.1f ms\n",
                bareLive[bareLive.size() * 99 / 100], bareLive[bareLive.size() / 2]);

    // 3. Memory with 2,000 bubbles, each page freshly opened, given the lines, drawn, and alone
    // (the pages above are gone, with their renderers).
    controller.reset();
    QTest::qWait(2000);
    controller = bench.open();
    page = controller->messageView()->page();
    controller->setMessagesByDOM(entries, false);
    settlePage(page);
    QTest::qWait(2000);
    const long oursPss = treePss();
    // The nodes and click handlers each page holds: the same lines (the chat page adds its few
    // containers).
    const QString census = QStringLiteral(
        "(function () { var w = document.createTreeWalker(document.body, NodeFilter.SHOW_ALL);"
        " var n = 0; while (w.nextNode()) ++n;"
        " return n + ' nodes, ' + document.querySelectorAll('[onclick]').length + ' handlers'; "
        "})()");
    const QString oursCensus = pageCall(page, census).toString();
    controller.reset();
    QTest::qWait(2000);
    auto holder = openBarePage();
    if (!holder)
        return 1;
    pageCall(holder->page(), QString::fromUtf8(kBareBuild));
    settlePage(holder->page());
    QTest::qWait(2000);
    const long barePss = treePss();
    const QString bareCensus = pageCall(holder->page(), census).toString();
    std::printf("PSS with 2000 bubbles: ours %ld kB, bare page %ld kB, ratio %.2f (goal <= 1.3)\n", oursPss,
                barePss, double(oursPss) / double(barePss));
    std::printf("  the pages' lines: ours %s; bare page %s\n", oursCensus.toUtf8().constData(),
                bareCensus.toUtf8().constData());
    ui::uninstallMainQueuePump();
    return 0;
}
