// Received pictures of huge dimensions in the real chat page (offscreen, real web engine): the
// resident memory of the page's renderer before and after one message of four 16000 x 16000
// PNGs (some 30 KB of file each, 1 GB of pixels each decoded), and after one message of four
// pictures just within the page's bound (kMaxPagePicturePixels each), and after one message of
// twenty such pictures (some 1.5 KB of file each: the page holds kMaxPagePixelsWhole of them
// whole, the rest as thumbnails), each message in a chat page of its own. Goal: the renderer
// grows by less than 300 MB for each message. Prints the figures, beside the growth for a
// message of four small pictures (the floor).

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/pagekit/PagePictures.h"
#include "bench/BenchChatPage.h"
#include "bench/BenchPage.h"
#include "bench/BenchProcesses.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/MainLoop.h"
#include "tests/app/chatpage/ContentServicesForTest.h"
#include "tests/app/chatpage/PageServicesForTest.h"
#include "tests/support/LargePictures.h"

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::pageCall;

constexpr int kWait = 120000;

struct Figures {
    long renderers = 0;  // the web engine's renderer processes, KiB
    long engine = 0;     // all of the web engine's processes, KiB
};

// A renderer is forked from a zygote (whose command line it keeps): the processes below this
// one's own children, other than helpers of another type.
Figures measure() {
    Figures f;
    for (const auto& [pid, parent] : quenda::bench::descendants()) {
        const long rss = quenda::bench::statusKiB(pid, "VmRSS:");
        f.engine += rss;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray line = command.open(QIODevice::ReadOnly) ? command.readAll() : QByteArray();
        if (line.contains("--type=renderer") ||
            (parent != ::getpid() && line.contains("--type=zygote")))
            f.renderers += rss;
    }
    return f;
}

// Once the renderers' resident size holds still.
Figures settled() {
    quenda::bench::settleResident([] { return measure().renderers; });
    return measure();
}

}  // namespace

int main(int argc, char** argv) {
    quenda::bench::prepareChatPageProcess();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    auto services = std::make_shared<app::test::PageServicesForTest>();
    auto contents = std::make_shared<app::test::ContentServicesForTest>();
    auto other = std::make_shared<ZuBMPerson>();
    other->setUid(2000);
    other->setType(ZuBMCharacterType::Person);
    other->setNickName("demo2");
    services->persons[2000] = other;
    auto context = quenda::bench::groupPageContext(services, contents);
    const auto group = context->target;

    // The pictures of each message: one colour each, so no two files are alike.
    const uint32_t underSide = static_cast<uint32_t>(
        std::sqrt(static_cast<double>(ContentElements::kMaxPagePicturePixels)));
    struct Message {
        const char* what;
        uint32_t side;
        int count;
    };
    const std::vector<Message> messages = {
        {"four small pictures (the floor)", 300, 4},
        {"four 16000 x 16000 PNGs", 16000, 4},
        {"four pictures just within the bound", underSide, 4},
        {"twenty pictures just within the bound", underSide, 20},
    };
    int made = 0;
    int64_t messageId = 0;
    for (const Message& shown : messages) {
        std::vector<ZuBMMessageContentPtr> pictures;
        for (int i = 0; i < shown.count; ++i) {
            const std::string id = "pic" + std::to_string(++made);
            const std::string path =
                (dir.path() + QStringLiteral("/%1.png").arg(made)).toStdString();
            if (!quenda::test::writeOneColourPng(path, shown.side, shown.side,
                                                 static_cast<uint8_t>(made * 50), 90,
                                                 static_cast<uint8_t>(255 - made * 7)))
                std::printf("a picture was not written\n");
            contents->stored[id] = path;
            auto picture = std::make_shared<ZuBMMessageContentPicture>();
            picture->fileID = id;
            picture->name = id + ".png";
            pictures.push_back(picture);
        }
        auto m = std::make_shared<ZuBMMessage>();
        ++messageId;
        m->setS_basemsgid((uint64_t(1765000000) * 1000 + uint64_t(messageId) * 1000) << 20);
        m->setMessageId(messageId);
        m->setChatType(ZUBMChatType::Group);
        m->setAddresser(other);
        m->setAddressee(group);
        m->setOpposite(group);
        m->setSendTime(Date{1765000000.0 + static_cast<double>(messageId)});
        m->setContents(pictures);

        // A chat page of its own, drawn and settled before the message comes.
        context->cachedMessages = std::make_shared<std::vector<MessageUIObjPtr>>();
        auto controller = quenda::bench::openChatPage(context, 560, 900, kWait);
        QWebEnginePage* page = controller->messageView()->page();
        (void)quenda::bench::settlePage(page, kWait);
        const Figures before = settled();
        QElapsedTimer timer;
        timer.start();
        controller->loadMessagesFromServer(0, std::vector<ZuBMMessagePtr>{m});
        const QString loaded =
            QStringLiteral(
                "(function () { var i = Array.from(document.querySelectorAll('img.image'));"
                " return i.length === %1 && i.every(function (p) { return p.complete &&"
                " p.naturalWidth > 0 && p.getAttribute('src').indexOf('quenda-picture:') === 0;"
                " }); })()")
                .arg(shown.count);
        while (!pageCall(page, loaded).toBool() && timer.elapsed() < kWait)
            QCoreApplication::processEvents();
        (void)quenda::bench::settlePage(page, kWait);
        const double shownMs = static_cast<double>(timer.elapsed());
        const Figures after = settled();
        const QString sizes =
            pageCall(page, QStringLiteral("Array.from(document.querySelectorAll('img.image'))"
                                          ".map(function (p) { return p.naturalWidth + 'x' +"
                                          " p.naturalHeight; }).join(' ')"))
                .toString();
        std::printf(
            "%s in one message (%u x %u each): shown in %.0f ms as %s; renderer %ld KiB before,"
            " %ld KiB after, growth %.1f MB (goal < 300 MB); all engine processes %ld -> %ld KiB\n",
            shown.what, shown.side, shown.side, shownMs, sizes.toUtf8().constData(),
            before.renderers, after.renderers, (after.renderers - before.renderers) / 1024.0,
            before.engine, after.engine);
        std::fflush(stdout);
    }
    return 0;
}
