/*
 * Plays a movie in a loop by taking decoded frames from a QVideoSink and painting them in the
 * widget itself. addAVPalyer builds the player and the sink once and connects their signals; after
 * that the status and state changes call play(), which keeps restarting the movie until isLogin
 * answers true. Frames are accepted only while hasPlayerLayer_ is set, which happens when the
 * media has loaded. fail() and pause() clear that flag together with the last frame. Set the hooks
 * before addAVPalyer, because a missing file calls onError from inside it.
 */
#include "app/signin/ZuAVPalyView.h"

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// One path shared by all views. It is built on first use, so setVideoPath does not depend on the
// order in which statics are initialised.
QString& moviePath() {
    static QString path;
    return path;
}

}  // namespace

QString ZuAVPalyView::videoPath() {
    if (moviePath().isEmpty()) {
        // "resources" beside the program in the build tree, share/quenda once installed.
        return QDir(QString::fromStdString(Environment::applicationResourceFolder()))
            .filePath(QStringLiteral("loginvideo.mp4"));
    }
    return moviePath();
}

// Affects only players built later, since addAVPalyer reads the path once. An empty path brings
// the default movie back.
void ZuAVPalyView::setVideoPath(const QString& path) {
    moviePath() = path;
}

ZuAVPalyView::ZuAVPalyView(QWidget* parent) : QWidget(parent) {}

ZuAVPalyView::~ZuAVPalyView() {
    if (player_) {
        // No state change may restart a player that is going away.
        player_->disconnect(this);
        player_->stop();
    }
}

void ZuAVPalyView::addAVPalyer() {
    if (player_) {
        return;
    }
    const QString path = videoPath();
    // player_ is still null here, so a later call can try again once the file exists.
    if (!QFileInfo(path).isFile()) {
        fail(QStringLiteral("no movie"));
        return;
    }
    // The view is the parent of both objects, so Qt deletes them with it.
    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    player_->setVideoSink(sink_);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this] { mediaStatusChanged(); });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { playbackStateChanged(); });
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { fail(text); });
    connect(sink_, &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { frameArrived(frame); });
    // Comes last because loading starts here, and the connections must already be in place to see
    // its status changes.
    player_->setSource(QUrl::fromLocalFile(path));
}

void ZuAVPalyView::fail(const QString& why) {
    LogHelper::logWithLevel(2, "login video: " + why.toStdString());
    hasPlayerLayer_ = false;
    frame_ = QImage();
    update();
    if (onError) {
        onError(why);
    }
}

void ZuAVPalyView::mediaStatusChanged() {
    switch (player_->mediaStatus()) {
        case QMediaPlayer::LoadedMedia:
            // A movie without a picture gets no layer; nothing is ever shown for it.
            hasPlayerLayer_ = player_->hasVideo();
            if (onReadyToPlay) {
                onReadyToPlay();
            }
            // This player reports no rate change of its own once the movie is in place.
            play();
            break;
        // Goes through the same check as a state change, so the loop does not depend on which of
        // the two signals arrives first.
        case QMediaPlayer::EndOfMedia:
            playbackStateChanged();
            break;
        case QMediaPlayer::InvalidMedia:
            fail(QStringLiteral("invalid movie"));
            break;
        default:
            break;
    }
}

void ZuAVPalyView::playbackStateChanged() {
    // Whenever the video is not running, run it again (nothing happens once signed in).
    if (player_->playbackState() != QMediaPlayer::PlayingState) {
        play();
    }
}

void ZuAVPalyView::play() {
    if (!player_ || (isLogin && isLogin())) {
        return;
    }
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
        player_->pause();
        return;
    }
    // At the end the movie is rewound before it plays. The duration test is needed because an
    // unknown duration reads as 0, and position 0 would then already count as the end.
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia ||
        (player_->duration() > 0 && player_->position() >= player_->duration())) {
        player_->setPosition(0);
    }
    player_->play();
}

void ZuAVPalyView::pause() {
    if (player_) {
        player_->pause();
    }
    hasPlayerLayer_ = false;
    frame_ = QImage();
    update();
}

double ZuAVPalyView::currentTime() const {
    return player_ ? static_cast<double>(player_->position()) / 1000.0 : 0;
}

void ZuAVPalyView::setCurrentTime(double seconds) {
    if (player_) {
        player_->setPosition(static_cast<qint64>(seconds) * 1000);
    }
}

double ZuAVPalyView::duration() const {
    if (!player_ || player_->mediaStatus() == QMediaPlayer::NoMedia ||
        player_->mediaStatus() == QMediaPlayer::LoadingMedia ||
        player_->mediaStatus() == QMediaPlayer::InvalidMedia) {
        return 0;
    }
    return static_cast<double>(player_->duration()) / 1000.0;
}

// A frame that cannot be converted leaves the last picture standing. framesShown_ counts accepted
// frames, not repaints.
void ZuAVPalyView::frameArrived(const QVideoFrame& frame) {
    if (!hasPlayerLayer_ || !frame.isValid()) {
        return;
    }
    const QImage image = frame.toImage();
    if (image.isNull()) {
        return;
    }
    frame_ = image;
    ++framesShown_;
    update();
}

void ZuAVPalyView::paintEvent(QPaintEvent*) {
    if (!playerLayerVisible()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8.5, 8.5);
    painter.setClipPath(clip);
    // The frame is stretched to the whole widget; its aspect ratio is not kept.
    painter.drawImage(rect(), frame_);
}

}  // namespace quenda::app
