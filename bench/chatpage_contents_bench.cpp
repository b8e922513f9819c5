// The chat page's message contents against bare work (prints figures and ratios):
// 1. a reload (way 0) of 300 picture and shared-link messages whose files are stored, until the
//    page drew the last picture, against a bare page of the same size, also shown, showing the
//    same 300 pictures from the same files (by their file addresses, the page beside them) in
//    one script (goal: at most 2 times); for comparison also against the bare page showing them
//    as data URLs of their bytes;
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
#include <QWebEngineView>
#include <algorithm>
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

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::median;
using quenda::bench::pageCall;

constexpr int kWait = 120000;

std::shared_ptr<ZuBMPerson> person(int64_t uid, const char* name) {
    auto p = std::make_shared<ZuBMPerson>();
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app::registerStoredPictureScheme();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    installHDVoiceCodec();
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    auto services = std::make_shared<test::PageServicesForTest>();
    auto contents = std::make_shared<test::ContentServicesForTest>();
    auto me = person(services->self, "demo");
    auto other = person(2000, "demo2");
    services->persons[2000] = other;
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(77);
    group->setType(ZuBMCharacterType::Group);
    auto context = std::make_shared<ChatPageContext>();
    context->chatType = ZUBMChatType::Group;
    context->target = group;
    context->uid = 77;
    context->services = services;
    context->contents = contents;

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
    const QString allDrawn =
        QStringLiteral(
            "(function () { var images = Array.from(document.querySelectorAll('img.image'));"
            " return images.length + document.querySelectorAll('.msg-bubble-share-pic').length === "
            "%1 &&"
            " images.every(function (i) { return i.complete && i.naturalWidth > 0 &&"
            " i.getAttribute('src').indexOf('quenda-picture:') === 0; }); })()")
            .arg(kMessages);
    std::vector<double> ours;
    std::vector<double> native;
    for (int run = 0; run < 5; ++run) {
        auto controller = std::make_unique<V2ChatMessageViewController>();
        context->cachedMessages = std::make_shared<std::vector<MessageUIObjPtr>>();
        controller->setContext(context);
        controller->messageView()->resize(560, 900);
        controller->messageView()->show();
        if (!QTest::qWaitFor([&] { return controller->htmlLoaded(); }, kWait))
            std::printf("the chat page did not load\n");
        QWebEnginePage* page = controller->messageView()->page();
        // The reload starts on a drawn page, as the floor's does.
        if (!quenda::bench::settlePage(page, kWait))
            std::printf("the chat page did not draw\n");
        QElapsedTimer timer;
        timer.start();
        controller->loadMessagesFromServer(0, newestFirst);
        native.push_back(timer.nsecsElapsed() / 1e6);
        while (!pageCall(page, allDrawn).toBool())
            QCoreApplication::processEvents();
        ours.push_back(timer.nsecsElapsed() / 1e6);
        // (The stored files' later reports change nothing once a picture is shown.)
        contents->loads.clear();
        contents->storedReports.clear();
    }
    std::vector<double> floor;
    std::vector<double> dataFloor;
    {
        // The bare page lies beside the files and shows them by their file addresses; shown at
        // the chat page's size, as a page that is not shown is never drawn.
        QFile::copy(QStringLiteral(":/pages/chat.css"), dir.path() + QStringLiteral("/chat.css"));
        QWebEngineView bareView;
        bareView.resize(560, 900);
        bareView.show();
        QWebEnginePage& bare = *bareView.page();
        bool loaded = false;
        QObject::connect(&bare, &QWebEnginePage::loadFinished, [&] { loaded = true; });
        bare.setHtml(
            QStringLiteral(
                "<link rel=\"stylesheet\" href=\"chat.css\"><body><div id=\"list\"></div></body>"),
            QUrl::fromLocalFile(dir.path() + QStringLiteral("/")));
        (void)QTest::qWaitFor([&] { return loaded; }, kWait);
        // One run: the 300 pictures in one script, until each is decoded.
        const auto bareRun = [&](const std::function<std::string(const std::string&)>& source) {
            pageCall(&bare, QStringLiteral("document.getElementById('list').textContent = '';"));
            if (!quenda::bench::settlePage(&bare, kWait))
                std::printf("the bare page did not draw\n");
            QElapsedTimer timer;
            timer.start();
            nlohmann::json sources = nlohmann::json::array();
            for (const std::string& path : files)
                sources.push_back(source(path));
            pageCall(&bare,
                     QStringLiteral(
                         "(function (sources) { var list = document.getElementById('list');"
                         " sources.forEach(function (s) { var d = document.createElement('div');"
                         " var i = document.createElement('img'); i.className = 'image'; i.src = s;"
                         " d.appendChild(i); list.appendChild(d); }); })(%1)")
                         .arg(QString::fromStdString(sources.dump())));
            while (
                !pageCall(&bare, QStringLiteral("Array.from(document.images).every(function (i) {"
                                                " return i.complete && i.naturalWidth > 0; })"))
                     .toBool())
                QCoreApplication::processEvents();
            return timer.nsecsElapsed() / 1e6;
        };
        for (int run = 0; run < 5; ++run) {
            // Each run's addresses are new (as the chat page's are), so that no run takes the
            // pictures from the memory cache of the one before.
            floor.push_back(bareRun([run](const std::string& path) {
                QUrl address = QUrl::fromLocalFile(QString::fromStdString(path));
                address.setQuery(QStringLiteral("run=%1").arg(run));
                return address.toString().toStdString();
            }));
            // (For comparison: the same pictures as data URLs of their bytes.)
            dataFloor.push_back(bareRun([run](const std::string& path) {
                std::string source = ContentElements::imageSource(path);
                source.insert(source.find(";base64,"), ";run=" + std::to_string(run));
                return source;
            }));
        }
    }
    std::printf(
        "reload of %d stored pictures and shared links until drawn: ours median %.1f ms"
        " (native part %.1f ms), bare page median %.1f ms, ratio %.2f (goal <= 2);"
        " bare page with data URLs median %.1f ms, ratio %.2f\n",
        kMessages, median(ours), median(native), median(floor), median(ours) / median(floor),
        median(dataFloor), median(ours) / median(dataFloor));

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
