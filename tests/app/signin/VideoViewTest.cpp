/*
 * Plays tiny generated movies through the sign-in view with a real media player and waits on the
 * event loop for each outcome. The movie path is a static setting of the view, so it is set before
 * a view is built, and the callbacks are in place before the player is added. One test feeds paths
 * that cannot be played, the other follows a good movie from first display through looping to its
 * final pause.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QScopeGuard>
#include <QTest>

#include "app/movie/MjpegMovie.h"
#include "app/signin/ZuAVPalyView.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

// Milliseconds, as an upper bound: qWaitFor returns as soon as its condition holds.
constexpr int kWait = 15000;

// A small Motion-JPEG movie of `frames` plain frames, a colour each, at 10 per second.
MjpegMovie plainMovie(int frames, int width, int height) {
    QList<QImage> images;
    for (int i = 0; i < frames; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        // Hues step by 40, so three frames get 0, 40 and 80; the modulo keeps the hue within the 0
        // to 359 that fromHsv accepts, repeating after nine frames.
        image.fill(QColor::fromHsv((i * 40) % 360, 200, 220));
        images << image;
    }
    return MjpegMovie::fromImages(images, 10);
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

// Both files the movie writer makes play, the one the application ships (MP4) included.
TEST(SignInVideo, TheMovieShowsLoopsAndStopsForGoodAfterTheSignIn) {
    const MjpegMovie movie = plainMovie(3, 64, 48);
    ASSERT_FALSE(movie.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {{"loginvideo.avi", movie.aviFile()}, {"loginvideo.mp4", movie.mp4File()}};
    for (const auto& movieFile : files) {
        SCOPED_TRACE(movieFile.name);
        test::TempDir dir{"quenda-video"};
        const QString path = QString::fromStdString((dir.path() / movieFile.name).string());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(movieFile.bytes);
        file.close();
        ZuAVPalyView::setVideoPath(path);
        // The path is static and would outlast this test, so the guard clears it, also when an
        // ASSERT returns early. Declared before the view, it runs after the view is destroyed.
        const auto restore = qScopeGuard([] { ZuAVPalyView::setVideoPath(QString()); });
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
        // The flag is switched first, because a pause while nobody is signed in is undone. From
        // here the state is checked without waiting, so the pause has to take effect within the
        // call.
        view.pause();
        EXPECT_FALSE(view.playerLayerVisible());
        EXPECT_EQ(view.player()->playbackState(), QMediaPlayer::PausedState);
        view.play();
        EXPECT_EQ(view.player()->playbackState(), QMediaPlayer::PausedState);
        EXPECT_FALSE(view.hasPlayerLayer());
    }
}

}  // namespace
}  // namespace quenda::app
