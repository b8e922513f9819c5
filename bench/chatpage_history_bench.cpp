// The chat page's history and transfers against bare page work (prints figures and ratios):
// 1. with 3,000 messages shown, an older page of 15 from "loadChatList" until the page ran
//    "postPrependMessages()", against a bare page of the same size, also shown, prepending the
//    same 15 elements in one script (goal: at most 2 times, p99 at most 50 ms); each run of
//    either starts once the page drew the run before;
// 2. 20 uploads moving at 10 progress events a second: the GUI thread's time per event until
//    the page was sent the bar's move (with its share of the batch that carries the moves of a
//    tick), against an empty page call (goal: at most 1.5 times), and whether a bubble was
//    rebuilt while progress ran (goal: never).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/CloudFileRequest.h"
#include "bench/BenchChatPage.h"
#include "bench/BenchClock.h"
#include "bench/BenchPage.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/MainLoop.h"
#include "tests/app/chatpage/PageServicesForTest.h"

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::pageCall;
using quenda::bench::percentile;

constexpr int kWait = 60000;

std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, const char* name) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setNickName(name);
    return p;
}

ZuBMMessagePtr message(int i, const std::shared_ptr<ZuBMBaseCharacter>& me,
                       const std::shared_ptr<ZuBMBaseCharacter>& other) {
    auto m = std::make_shared<ZuBMMessage>();
    m->setS_basemsgid((uint64_t(1765000000) * 1000 + uint64_t(i) * 1000) << 20);
    m->setS_msgid2(i + 1);
    m->setMessageId(i + 1);
    m->setChatType(ZUBMChatType::Person);
    m->setAddresser(i % 2 ? me : other);
    m->setOpposite(other);
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "message number " + std::to_string(i) + " with a few words in it";
    m->setContents({text});
    return m;
}

const char* kBarePrepend = R"JS(
(function (first) {
  var list = document.getElementById('list');
  var set = document.createElement('div'); set.className = 'msg-set';
  for (var i = first + 14; i >= first; --i) {
    var message = document.createElement('div'); message.className = 'message'; message.id = 'msg_' + i;
    var item = document.createElement('div'); item.className = 'item content_left';
    var portrait = document.createElement('img'); portrait.className = 'portraitImage';
    portrait.setAttribute('src', './default_user_avatar.png');
    var cont = document.createElement('div'); cont.className = 'cont';
    var bubble = document.createElement('div'); bubble.className = 'msg-bubble left';
    var span = document.createElement('span');
    span.appendChild(document.createTextNode('message number ' + i + ' with a few words in it'));
    bubble.appendChild(span); cont.appendChild(bubble); item.appendChild(portrait); item.appendChild(cont);
    message.appendChild(item); set.appendChild(message);
  }
  var s = document.scrollingElement || document.documentElement;
  var height = s.scrollHeight, top = s.scrollTop;
  list.insertBefore(set, list.firstChild);
  s.scrollTop = top + (s.scrollHeight - height);
  return list.getElementsByClassName('message').length;
})
)JS";

}  // namespace

int main(int argc, char** argv) {
    quenda::bench::prepareChatPageProcess();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    auto services = std::make_shared<test::PageServicesForTest>();
    auto me = person(services->self, "demo");
    auto other = person(2000, "demo2");
    auto context = std::make_shared<ChatPageContext>();
    context->chatType = ZUBMChatType::Person;
    context->target = other;
    context->uid = 2000;
    context->services = services;
    auto controller = quenda::bench::openChatPage(context, 520, 640, kWait);
    QWebEnginePage* page = controller->messageView()->page();
    controller->initChat();
    std::vector<ZuBMMessagePtr> shown;
    constexpr int kShown = 3000;
    constexpr int kRuns = 40;
    const int oldest = kRuns * 15;
    for (int i = oldest + kShown - 1; i >= oldest; --i)
        shown.push_back(message(i, me, other));
    services->historyRequests.front()(shown, nullptr);
    services->historyRequests.pop_front();
    (void)QTest::qWaitFor([&] { return controller->messageLoadingCount() == 0; }, kWait);
    // The page says when postPrependMessages() ran by its title, so that the figure holds one
    // trip to the page and back as the floor's does; polling a page value instead adds a second
    // round trip for each page (both figures are printed).
    pageCall(page,
             QStringLiteral("window.__prepended = 0; var f = window.postPrependMessages;"
                            " window.postPrependMessages = function () { ++window.__prepended;"
                            " var r = f.apply(null, arguments);"
                            " document.title = 'prepended ' + window.__prepended; return r; };"));
    QElapsedTimer pageTimer;
    int signalled = 0;
    double signalledAt = 0;
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& title) {
        if (title.startsWith(QStringLiteral("prepended "))) {
            signalled = title.mid(10).toInt();
            signalledAt = pageTimer.nsecsElapsed() / 1e6;
        }
    });

    // 1. Older pages. Each run starts from a page that drew the last one (the user scrolls up
    // in a drawn page), so that no run is charged with the drawing of the one before.
    std::vector<double> ours;
    std::vector<double> polled;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<ZuBMMessagePtr> older;
        for (int i = oldest - run * 15 - 1; i >= oldest - (run + 1) * 15; --i)
            older.push_back(message(i, me, other));
        if (!quenda::bench::settlePage(page, kWait))
            std::printf("the chat page did not draw\n");
        pageTimer.start();
        controller->loadChatList(nlohmann::json::object());
        services->historyRequests.front()(older, nullptr);
        services->historyRequests.pop_front();
        while (pageCall(page, QStringLiteral("window.__prepended")).toInt() < run + 1)
            QCoreApplication::processEvents();
        polled.push_back(pageTimer.nsecsElapsed() / 1e6);
        if (!quenda::bench::waitUntil([&] { return signalled >= run + 1; }, kWait))
            std::printf("the page title did not follow\n");
        ours.push_back(signalledAt);
    }
    // Where the time goes: the native part (building the elements and the change list) alone.
    std::vector<double> native;
    for (int run = 0; run < 10; ++run) {
        std::vector<MessageUIObjPtr> entries;
        for (int i = -(run + 1) * 15; i < -run * 15; ++i)
            entries.insert(entries.begin(), MessageUIObj::withMessage(message(i - 10000, me, other)));
        QElapsedTimer timer;
        timer.start();
        controller->prependMessagesByDOM(entries);
        native.push_back(timer.nsecsElapsed() / 1e6);
    }
    pageCall(page, QStringLiteral("0"));
    std::printf("  of which native work: median %.1f ms\n", percentile(native, 0.5));
    // The floor's page is shown at the chat page's size: a page that is not shown is never drawn,
    // so it would not do the same visible work.
    QWebEngineView bareView;
    bareView.resize(520, 640);
    bareView.show();
    QWebEnginePage& bare = *bareView.page();
    bool loaded = false;
    QObject::connect(&bare, &QWebEnginePage::loadFinished, [&] { loaded = true; });
    bare.setHtml(QStringLiteral("<link rel=\"stylesheet\" href=\"chat.css\"><body><div id=\"list\"></div></body>"),
                 QUrl(QStringLiteral("qrc:/pages/")));
    (void)QTest::qWaitFor([&] { return loaded; }, kWait);
    pageCall(&bare, QStringLiteral("window.prepend = ") + QString::fromLatin1(kBarePrepend));
    pageCall(&bare, QStringLiteral("for (var i = 0; i < %1; i += 15) prepend(%2 + i);")
                        .arg(kShown)
                        .arg(oldest));
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
        if (!quenda::bench::settlePage(&bare, kWait))
            std::printf("the bare page did not draw\n");
        QElapsedTimer timer;
        timer.start();
        pageCall(&bare, QStringLiteral("prepend(%1)").arg(oldest - (run + 1) * 15));
        floor.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("older page of 15 over %d shown: ours median %.1f ms p99 %.1f ms, bare median %.1f ms"
                " p99 %.1f ms, ratio %.2f (goal <= 2, p99 <= 50 ms); polled: median %.1f ms p99 %.1f ms,"
                " ratio %.2f\n",
                kShown, percentile(ours, 0.5), percentile(ours, 0.99), percentile(floor, 0.5),
                percentile(floor, 0.99),
                percentile(ours, 0.5) / percentile(floor, 0.5), percentile(polled, 0.5),
                percentile(polled, 0.99), percentile(polled, 0.5) / percentile(floor, 0.5));

    // 2. Progress of 20 uploads, 10 events a second each.
    auto fresh = std::make_unique<V2ChatMessageViewController>();
    controller.reset();
    controller = std::move(fresh);
    context->cachedMessages = std::make_shared<std::vector<MessageUIObjPtr>>();
    controller->setContext(context);
    controller->messageView()->resize(520, 640);
    controller->messageView()->show();
    loaded = QTest::qWaitFor([&] { return controller->htmlLoaded(); }, kWait);
    page = controller->messageView()->page();
    controller->initChat();
    services->historyRequests.front()(std::vector<ZuBMMessagePtr>{}, nullptr);
    services->historyRequests.pop_front();
    (void)QTest::qWaitFor([&] { return controller->messageLoadingCount() == 0; }, kWait);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto record = std::make_shared<UploadFileRequest>();
        record->filePath = "/tmp/upload-" + std::to_string(i) + ".bin";
        record->s_basemsgid = (uint64_t(1765001000) * 1000 + uint64_t(i)) << 20;
        controller->addFileToUpload(record);
        ids.push_back("cloud_upload_" + std::to_string(record->s_basemsgid));
    }
    pageCall(page,
             QStringLiteral(
                 "window.__first = %1.map(function (id) { return document.getElementById(id); });")
                 .arg(QString::fromStdString(nlohmann::json(ids).dump())));
    std::vector<double> perEvent;
    std::vector<double> empty;
    for (int tick = 1; tick <= 30; ++tick) {
        // The bar moves of a tick go to the page in one batch: each event's share of sending it
        // counts in its figure.
        std::vector<double> tickEvents;
        for (size_t i = 0; i < ids.size(); ++i) {
            V2ChatMessageViewController::TransferState state;
            state.requestId = 1;
            state.objId = ids[i];
            state.status = kCloudFileTransferring;
            state.progress = tick * 3.0;
            state.speed = 150000;
            QElapsedTimer timer;
            timer.start();
            controller->onRequestStatusUpdate(state);
            tickEvents.push_back(timer.nsecsElapsed() / 1e3);
            timer.restart();
            controller->onJavascriptExecutionEventHandler("void 0;");
            empty.push_back(timer.nsecsElapsed() / 1e3);
        }
        QElapsedTimer batch;
        batch.start();
        controller->flushProgress();
        const double share = batch.nsecsElapsed() / 1e3 / static_cast<double>(tickEvents.size());
        for (double t : tickEvents)
            perEvent.push_back(t + share);
        QTest::qWait(100);
    }
    const bool same =
        pageCall(page, QStringLiteral("%1.every(function (id, i) { return "
                                      "document.getElementById(id) === window.__first[i]; })")
                           .arg(QString::fromStdString(nlohmann::json(ids).dump())))
            .toBool();
    std::printf("progress event on the GUI thread: ours median %.1f us, empty page call %.1f us,"
                " ratio %.2f (goal <= 1.5); bubbles rebuilt while running: %s (goal: no)\n",
                percentile(perEvent, 0.5), percentile(empty, 0.5),
                percentile(perEvent, 0.5) / percentile(empty, 0.5), same ? "no" : "yes");
    controller.reset();
    return 0;
}
