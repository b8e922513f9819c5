// The chat page's message contents against bare work (prints figures and ratios):
// 1. a reload (way 0) of 300 picture and shared-link messages whose files (the senders'
//    portraits too) are stored, until the page drew the last picture, against a bare page of
//    the same size, also shown, showing the same 300 pictures from the same files (by their file
//    addresses, the page beside them) in one script (goal: at most 2 times). Cold, the goal's
//    regime: a page that has not shown the pictures, each read from its file on both sides; warm:
//    once more in the same page at the same addresses, both from the page's memory cache. For
//    comparison also against the bare page showing them as data URLs of their bytes; and the
//    pictures each side fetched;
// 2. the first build of a 60 s HD voice bubble, its WAV conversion included, against the
//    conversion of the same file alone (goal: at most 1.2 times); later builds do not convert.

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/ZuBMMessageBubbleMessageWebUIObject.h"
#include "app/toolkit/HDVoiceCodec.h"
#include "audio/G722Codec.h"
#include "bench/BenchChatPage.h"
#include "bench/BenchClock.h"
#include "bench/BenchPage.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/VoiceConversion.h"
#include "tests/app/chatpage/ContentServicesForTest.h"
#include "tests/app/chatpage/PageServicesForTest.h"
#include "tests/model/entity/FakeEntityServices.h"

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::median;
using quenda::bench::pageCall;

constexpr int kWait = 120000;

// A portrait photo of 160 x 160 as the image server gives them (JPEG).
std::string portraitFile(const QString& folder, int hue) {
    QImage image(160, 160, QImage::Format_RGB32);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            image.setPixelColor(x, y,
                                QColor::fromHsv((hue + x / 4 + (x * y) % 23) % 360,
                                                80 + (x + y) % 120, 120 + (y * 3) % 120));
    const QString path = folder + QStringLiteral("/head%1.jpg").arg(hue);
    image.save(path, "JPEG", 85);
    return path.toStdString();
}

std::shared_ptr<ZuBMPerson> person(const std::shared_ptr<FakeEntityServices>& portraits,
                                   const QString& folder, int64_t uid, const char* name) {
    auto p = std::make_shared<ZuBMPerson>(portraits);
    const std::string head = "head-" + std::to_string(uid);
    portraits->localHeads[head] = portraitFile(folder, static_cast<int>(uid % 360));
    p->setHeadPic(head);
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setNickName(name);
    return p;
}

// A picture file of its own colours (so no two files are alike).
std::string pictureFile(const QString& folder, int i) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 140, 220));
    for (int y = 0; y < 200; y += 10)
        for (int x = 0; x < 320; ++x)
            image.setPixelColor(x, y, QColor::fromHsv((i * 53) % 360, 200, 120));
    const QString path = folder + QStringLiteral("/pic%1.png").arg(i);
    image.save(path, "PNG");
    return path.toStdString();
}

// A 60 s HD voice file: 3,000 records of 20 ms of G.722 at 16 kHz.
std::string voiceFile(const QString& folder) {
    audio::CG722Encoder<4> encoder;
    std::vector<uint8_t> voice;
    std::vector<int16_t> frame(320);
    uint32_t seed = 12345;
    for (int record = 0; record < 3000; ++record) {
        for (size_t i = 0; i < frame.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const double t = (record * 320 + static_cast<int>(i)) / 16000.0;
            frame[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                                            static_cast<int>((seed >> 16) % 400) - 200);
        }
        std::vector<uint8_t> payload(122);
        unsigned len = 0;
        unsigned info = 0;
        encoder.Encode(frame.data(), 640, payload.data(), len, info);
        payload.resize(len);
        auto put = [&](uint32_t v) {
            for (int b = 0; b < 4; ++b)
                voice.push_back(static_cast<uint8_t>(v >> (8 * b)));
        };
        put(4);
        put(static_cast<uint32_t>(payload.size()));
        put(static_cast<uint32_t>(record * 20));
        voice.insert(voice.end(), payload.begin(), payload.end());
        voice.insert(voice.end(), 3, 0);
    }
    const QString path = folder + QStringLiteral("/clip60.hd");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(reinterpret_cast<const char*>(voice.data()), static_cast<qint64>(voice.size()));
    return path.toStdString();
}

// Counts the fetches of pictures (stored pictures' and files' addresses) a profile's pages make.
struct PictureFetchCount : QWebEngineUrlRequestInterceptor {
    std::atomic<int> count{0};
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String(app::kStoredPictureScheme) ||
            (scheme == QLatin1String("file") && info.requestUrl().path().endsWith(".png")))
            ++count;
    }
};

}  // namespace

int main(int argc, char** argv) {
    quenda::bench::prepareChatPageProcess();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    installHDVoiceCodec();
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    auto services = std::make_shared<test::PageServicesForTest>();
    auto contents = std::make_shared<test::ContentServicesForTest>();
    auto portraits = std::make_shared<FakeEntityServices>();
    auto me = person(portraits, dir.path(), services->self, "demo");
    auto other = person(portraits, dir.path(), 2000, "demo2");
    services->persons[2000] = other;
    auto context = quenda::bench::groupPageContext(services, contents);
    const auto group = context->target;

    // 1. The reload of 300 stored pictures and shared links.
    constexpr int kMessages = 300;
    std::vector<std::string> files;
    for (int i = 0; i < kMessages; ++i)
        files.push_back(pictureFile(dir.path(), i));
    std::vector<ZuBMMessagePtr> newestFirst;
    for (int i = kMessages - 1; i >= 0; --i) {
        auto m = std::make_shared<ZuBMMessage>();
        m->setS_basemsgid((uint64_t(1765000000) * 1000 + uint64_t(i) * 1000) << 20);
        m->setMessageId(i + 1);
        m->setChatType(ZUBMChatType::Group);
        m->setAddresser(i % 3 ? std::static_pointer_cast<ZuBMBaseCharacter>(other) : me);
        m->setAddressee(group);
        m->setOpposite(group);
        m->setSendTime(Date{1765000000.0 + i});
        const std::string id = "pic" + std::to_string(i);
        contents->stored[id] = files[i];
        if (i % 2 == 0) {
            auto picture = std::make_shared<ZuBMMessageContentPicture>();
            picture->fileID = id;
            picture->name = id + ".png";
            m->setContents({picture});
        } else {
            auto share = std::make_shared<ZuBMMessageContentShareMsg>();
            share->title = "A shared page " + std::to_string(i);
            share->description = "what the page is about";
            share->picUrl = id;
            share->originUrl = "https://share.test/" + std::to_string(i);
            m->setContents({share});
        }
        newestFirst.push_back(m);
    }
    // A reload is drawn when every picture element holds its stored picture, every portrait is
    // loaded, every shared
    // link's picture (its box's background) that lies in the view is loaded, and the page drew
    // a frame after that. (The page lays out, and so fetches the backgrounds of, only the lines
    // that come near the view; picture elements are fetched wherever they lie.) A background's
    // picture is known to be loaded by a picture element of the same address, which the page
    // takes from the same fetch.
    const QString oursLoaded =
        QStringLiteral(
            "(function () { var images = Array.from(document.querySelectorAll('img.image'));"
            " var shares = Array.from(document.querySelectorAll('.msg-bubble-share-pic'));"
            " if (images.length + shares.length !== %1) return false;"
            " if (!images.every(function (i) { return i.complete && i.naturalWidth > 0 &&"
            " i.getAttribute('src').indexOf('quenda-picture:') === 0; })) return false;"
            " if (!Array.from(document.querySelectorAll('img.portraitImage')).every(function (i) {"
            " return i.complete && i.naturalWidth > 0; })) return false;"
            " var probes = window.__benchProbes || (window.__benchProbes = {});"
            " var height = window.innerHeight;"
            " return shares.every(function (s) {"
            " var box = s.closest('.message').getBoundingClientRect();"
            " if (box.bottom <= 0 || box.top >= height) return true;"
            " var url = /url\\(\"?([^\")]*)\"?\\)/.exec(s.style.backgroundImage);"
            " if (!url) return false;"
            " var probe = probes[url[1]];"
            " if (!probe) { probe = probes[url[1]] = new Image(); probe.src = url[1]; }"
            " return probe.complete && probe.naturalWidth > 0; }); })()")
            .arg(kMessages);
    // One way-0 reload of a chat page, until drawn; the native part's time in `native`.
    const auto oursReload = [&](V2ChatMessageViewController& controller, std::vector<double>& times,
                                std::vector<double>* native) {
        QWebEnginePage* page = controller.messageView()->page();
        pageCall(page, QStringLiteral("window.__benchProbes = {}; 0"));
        // The reload starts on a drawn page, as the floor's does.
        if (!quenda::bench::settlePage(page, kWait))
            std::printf("the chat page did not draw\n");
        QElapsedTimer timer;
        timer.start();
        controller.loadMessagesFromServer(0, newestFirst);
        if (native != nullptr)
            native->push_back(timer.nsecsElapsed() / 1e6);
        while (!pageCall(page, oursLoaded).toBool())
            QCoreApplication::processEvents();
        if (!quenda::bench::settlePage(page, kWait))
            std::printf("the chat page did not draw\n");
        times.push_back(timer.nsecsElapsed() / 1e6);
        // (The stored files' later reports change nothing once a picture is shown.)
        contents->loads.clear();
        contents->storedReports.clear();
    };
    const auto newChatPage = [&] {
        context->cachedMessages = std::make_shared<std::vector<MessageUIObjPtr>>();
        return quenda::bench::openChatPage(context, 560, 900, kWait);
    };
    // Cold: a page that has not shown these pictures (each page has addresses of its own), so
    // every picture is read from its file. Warm: a second reload of the same page, whose
    // pictures keep their addresses and come from the page's memory cache.
    std::vector<double> ours;
    std::vector<double> oursWarm;
    std::vector<double> native;
    for (int run = 0; run < 5; ++run) {
        auto controller = newChatPage();
        oursReload(*controller, ours, &native);
        oursReload(*controller, oursWarm, nullptr);
    }

    // The bare page lies beside the files and shows them by their file addresses; shown at the
    // chat page's size, as a page that is not shown is never drawn.
    QFile::copy(QStringLiteral(":/pages/chat.css"), dir.path() + QStringLiteral("/chat.css"));
    QWebEngineView bareView;
    bareView.resize(560, 900);
    bareView.show();
    QWebEnginePage& bare = *bareView.page();
    bool bareLoaded = false;
    QObject::connect(&bare, &QWebEnginePage::loadFinished, [&] { bareLoaded = true; });
    bare.setHtml(
        QStringLiteral(
            "<link rel=\"stylesheet\" href=\"chat.css\"><body><div id=\"list\"></div></body>"),
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/")));
    (void)QTest::qWaitFor([&] { return bareLoaded; }, kWait);
    // One run: the 300 pictures in one script, until each is loaded and a frame drew them.
    const auto bareRun = [&](const std::vector<std::string>& sources, std::vector<double>& times) {
        pageCall(&bare, QStringLiteral("document.getElementById('list').textContent = '';"));
        if (!quenda::bench::settlePage(&bare, kWait))
            std::printf("the bare page did not draw\n");
        QElapsedTimer timer;
        timer.start();
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& source : sources)
            list.push_back(source);
        pageCall(&bare,
                 QStringLiteral(
                     "(function (sources) { var list = document.getElementById('list');"
                     " sources.forEach(function (s) { var d = document.createElement('div');"
                     " var i = document.createElement('img'); i.className = 'image'; i.src = s;"
                     " d.appendChild(i); list.appendChild(d); }); })(%1)")
                     .arg(QString::fromStdString(list.dump())));
        while (!pageCall(&bare, QStringLiteral("Array.from(document.images).every(function (i) {"
                                               " return i.complete && i.naturalWidth > 0; })"))
                    .toBool())
            QCoreApplication::processEvents();
        if (!quenda::bench::settlePage(&bare, kWait))
            std::printf("the bare page did not draw\n");
        times.push_back(timer.nsecsElapsed() / 1e6);
    };
    // The files' addresses of a run: new ones each cold run (as a new chat page's are), so that
    // no run takes the pictures from the memory cache of the one before.
    const auto fileAddresses = [&](int run) {
        std::vector<std::string> sources;
        for (const std::string& path : files) {
            QUrl address = QUrl::fromLocalFile(QString::fromStdString(path));
            address.setQuery(QStringLiteral("run=%1").arg(run));
            sources.push_back(address.toString().toStdString());
        }
        return sources;
    };
    std::vector<double> floor;
    std::vector<double> floorWarm;
    std::vector<double> dataFloor;
    for (int run = 0; run < 5; ++run) {
        // Cold, and warm: the same addresses again in the same page.
        const std::vector<std::string> sources = fileAddresses(run);
        bareRun(sources, floor);
        bareRun(sources, floorWarm);
        // (For comparison: the same pictures as data URLs of their bytes, read in the run.)
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> data;
        for (const std::string& path : files) {
            std::string source = ContentElements::imageSource(path);
            source.insert(source.find(";base64,"), ";run=" + std::to_string(run));
            data.push_back(std::move(source));
        }
        const double reading = quenda::bench::msSince(start);
        bareRun(data, dataFloor);
        dataFloor.back() += reading;
    }

    // What each side fetched in a run (once more, with each picture fetch counted, outside the
    // timed runs: counting takes a trip to the GUI thread per fetch).
    PictureFetchCount fetches;
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&fetches);
    std::vector<double> uncounted;
    std::array<int, 4> fetched{};
    {
        auto controller = newChatPage();
        fetches.count = 0;
        oursReload(*controller, uncounted, nullptr);
        fetched[0] = fetches.count.exchange(0);
        oursReload(*controller, uncounted, nullptr);
        fetched[1] = fetches.count.exchange(0);
        const std::vector<std::string> sources = fileAddresses(5);
        bareRun(sources, uncounted);
        fetched[2] = fetches.count.exchange(0);
        bareRun(sources, uncounted);
        fetched[3] = fetches.count.exchange(0);
        // (Fetches of the last page still under way end before it goes.)
        QTest::qWait(500);
    }
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);

    std::printf(
        "reload of %d stored pictures and shared links until drawn, cold (a page that has not"
        " shown them, every picture read from its file; the goal's regime): ours median %.1f ms"
        " (native part %.1f ms), bare page with the files' addresses median %.1f ms, ratio %.2f"
        " (goal <= 2); bare page with data URLs read in the run median %.1f ms, ratio %.2f\n",
        kMessages, median(ours), median(native), median(floor), median(ours) / median(floor),
        median(dataFloor), median(ours) / median(dataFloor));
    std::printf(
        "reload of %d stored pictures and shared links until drawn, warm (again in the same page"
        " at the same addresses, the pictures from its memory cache): ours median %.1f ms, bare"
        " page median %.1f ms, ratio %.2f\n",
        kMessages, median(oursWarm), median(floorWarm), median(oursWarm) / median(floorWarm));
    std::printf(
        "picture fetches in a reload: cold ours %d, bare page %d; warm ours %d, bare page %d"
        " (ours: a shared link's picture only for a line that came near the view)\n",
        fetched[0], fetched[2], fetched[1], fetched[3]);

    // 2. The first build of a 60 s HD voice bubble.
    const std::string clip = voiceFile(dir.path());
    contents->stored["v60"] = clip;
    auto voice = std::make_shared<ZuBMMessageContentHdVoice>();
    voice->fileID = "v60";
    voice->fid = "60";
    voice->duration = 60000;
    auto m = std::make_shared<ZuBMMessage>();
    m->setS_basemsgid(uint64_t(1765009999) << 20);
    m->setMessageId(9999);
    m->setChatType(ZUBMChatType::Group);
    m->setAddresser(other);
    m->setAddressee(group);
    m->setOpposite(group);
    m->setContents({voice});
    std::vector<double> first;
    std::vector<double> conversion;
    std::vector<double> later;
    bool reconverted = false;
    for (int run = 0; run < 7; ++run) {
        std::filesystem::remove(clip + ".wav");
        QElapsedTimer timer;
        timer.start();
        auto bubble = ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(
            MessageUIObj::withMessage(m), context);
        auto element = bubble->toDOMNode();
        first.push_back(timer.nsecsElapsed() / 1e6);
        if (!std::filesystem::exists(clip + ".wav"))
            std::printf("the first build made no WAV file\n");
        const auto converted = std::filesystem::last_write_time(clip + ".wav");
        timer.restart();
        auto again = ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(
            MessageUIObj::withMessage(m), context);
        auto second = again->toDOMNode();
        later.push_back(timer.nsecsElapsed() / 1e6);
        reconverted = reconverted || std::filesystem::last_write_time(clip + ".wav") != converted;

        std::filesystem::remove(clip + ".wav");
        timer.restart();
        const std::string wav = ui::convertHDVoiceToWav(clip);
        conversion.push_back(timer.nsecsElapsed() / 1e6);
        if (wav.empty())
            std::printf("the conversion failed\n");
    }
    std::printf("first build of a 60 s HD voice bubble: ours median %.1f ms, conversion alone median"
                " %.1f ms, ratio %.2f (goal <= 1.2); later builds median %.1f ms, converted again: %s"
                " (goal: no)\n",
                median(first), median(conversion), median(first) / median(conversion), median(later),
                reconverted ? "yes" : "no");
    return 0;
}
