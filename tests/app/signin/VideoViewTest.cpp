#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QTest>

#include "app/signin/ZuAVPalyView.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

constexpr int kWait = 15000;

// A small Motion-JPEG AVI movie of `frames` frames at 10 per second, written field by field.
QByteArray mjpegAvi(int frames, int width, int height) {
    QList<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 40) % 360, 200, 220));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        jpegs << buffer.data();
    }
    auto u32 = [](QByteArray& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.append(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto u16 = [](QByteArray& out, uint16_t v) {
        out.append(static_cast<char>(v & 0xff));
        out.append(static_cast<char>(v >> 8));
    };
    auto chunk = [&](const char* id, const QByteArray& data) {
        QByteArray out(id, 4);
        u32(out, static_cast<uint32_t>(data.size()));
        out += data;
        if (data.size() % 2 != 0) {
            out.append('\0');
        }
        return out;
    };
    auto list = [&](const char* type, const QByteArray& data) {
        return chunk("LIST", QByteArray(type, 4) + data);
    };
    uint32_t largest = 0;
    for (const auto& jpeg : jpegs) {
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(jpeg.size()));
    }
    QByteArray avih;
    u32(avih, 100000);  // microseconds per frame
    u32(avih, largest * 10);
    u32(avih, 0);
    u32(avih, 0x10);  // has an index
    u32(avih, static_cast<uint32_t>(frames));
    u32(avih, 0);
    u32(avih, 1);
    u32(avih, largest);
    u32(avih, static_cast<uint32_t>(width));
    u32(avih, static_cast<uint32_t>(height));
    for (int i = 0; i < 4; ++i) {
        u32(avih, 0);
    }
    QByteArray strh("vidsMJPG", 8);
    u32(strh, 0);
    u16(strh, 0);
    u16(strh, 0);
    u32(strh, 0);
    u32(strh, 1);   // scale
    u32(strh, 10);  // rate
    u32(strh, 0);
    u32(strh, static_cast<uint32_t>(frames));
    u32(strh, largest);
    u32(strh, 0xffffffff);
    u32(strh, 0);
    u16(strh, 0);
    u16(strh, 0);
    u16(strh, static_cast<uint16_t>(width));
    u16(strh, static_cast<uint16_t>(height));
    QByteArray strf;
    u32(strf, 40);
    u32(strf, static_cast<uint32_t>(width));
    u32(strf, static_cast<uint32_t>(height));
    u16(strf, 1);
    u16(strf, 24);
    strf += QByteArray("MJPG", 4);
    u32(strf, static_cast<uint32_t>(width * height * 3));
    for (int i = 0; i < 4; ++i) {
        u32(strf, 0);
    }
    const QByteArray hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    QByteArray movi;
    QByteArray index;
    for (const auto& jpeg : jpegs) {
        index += QByteArray("00dc", 4);
        u32(index, 0x10);
        u32(index, static_cast<uint32_t>(4 + movi.size()));  // from the "movi" type
        u32(index, static_cast<uint32_t>(jpeg.size()));
        movi += chunk("00dc", jpeg);
    }
    const QByteArray body =
        QByteArray("AVI ", 4) + hdrl + list("movi", movi) + chunk("idx1", index);
    QByteArray riff("RIFF", 4);
    u32(riff, static_cast<uint32_t>(body.size()));
    return riff + body;
}

TEST(SignInVideo, AMissingOrBrokenMovieLeavesTheViewEmpty) {
    test::TempDir dir{"quenda-video"};
    const QString broken = QString::fromStdString((dir.path() / "loginvideo.mp4").string());
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie at all");
    file.close();
    for (const QString& path : {QString("/no/such/loginvideo.mp4"), broken}) {
        SCOPED_TRACE(path.toStdString());
        ZuAVPalyView::setVideoPath(path);
        ZuAVPalyView view;
        view.resize(260, 330);
        bool failed = false;
        view.onError = [&](const QString&) { failed = true; };
        view.addAVPalyer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, kWait));
        EXPECT_FALSE(view.hasPlayerLayer());
        EXPECT_FALSE(view.playerLayerVisible());
        view.play();  // harmless
    }
}

TEST(SignInVideo, TheMovieShowsLoopsAndStopsForGoodAfterTheSignIn) {
    test::TempDir dir{"quenda-video"};
    const QString path = QString::fromStdString((dir.path() / "loginvideo.avi").string());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mjpegAvi(3, 64, 48));
    file.close();
    ZuAVPalyView::setVideoPath(path);
    bool signedIn = false;
    ZuAVPalyView view;
    view.isLogin = [&] { return signedIn; };
    view.resize(260, 330);
    view.show();
    view.addAVPalyer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.playerLayerVisible(); }, kWait));
    EXPECT_NEAR(view.duration(), 0.3, 0.05);
    // Three frames at 10 per second: more than three shown means it started over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesShown() > 6; }, kWait));
    // Playing pauses, and the pause is undone at once while nobody is signed in.
    view.play();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.player()->playbackState() == QMediaPlayer::PlayingState; }, kWait));

    signedIn = true;
    view.pause();
    EXPECT_FALSE(view.playerLayerVisible());
    EXPECT_EQ(view.player()->playbackState(), QMediaPlayer::PausedState);
    view.play();
    EXPECT_EQ(view.player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_FALSE(view.hasPlayerLayer());
    ZuAVPalyView::setVideoPath(QString());
}

}  // namespace
}  // namespace quenda::app
