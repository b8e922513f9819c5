/*
 * Plays a local video in a window of its own that grows to its place when opened. Showing and
 * reloading both go through play(), which sets title and source and starts the player; only
 * showFile() moves or raises the window. Hiding and closing both stop the player, so no sound goes
 * on from a window that is gone.
 */
#include "app/chat/FilePreviewPanel.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace quenda::app {

FilePreviewPanel::FilePreviewPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("filePreviewPanel"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    video_ = new QVideoWidget(this);
    layout->addWidget(video_);
    player_ = new QMediaPlayer(this);
    player_->setVideoOutput(video_);
    // The sound output only for a clip with sound: opening the output costs the first frame
    // about a second where no sound server answers.
    QObject::connect(player_, &QMediaPlayer::hasAudioChanged, this, [this](bool hasAudio) {
        // Made once and kept: a later clip with sound finds audio_ set and plays through the same
        // output.
        if (hasAudio && audio_ == nullptr) {
            audio_ = new QAudioOutput(this);
            player_->setAudioOutput(audio_);
        }
    });
}

FilePreviewPanel::~FilePreviewPanel() = default;

void FilePreviewPanel::play(const QString& path) {
    path_ = path;
    setWindowTitle(QFileInfo(path).fileName());
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

void FilePreviewPanel::showFile(const QString& path, const QRect& source) {
    play(path);
    QRect target(QPoint(0, 0), size());
    if (QScreen* screen = this->screen())
        target.moveCenter(screen->availableGeometry().center());
    // An open panel stays where the user has put it; only a hidden one is centred. On a 1920 by
    // 1040 screen area that puts the 640 by 400 panel at (640, 320).
    if (isVisible())
        target = geometry();
    // A zero-sized source at the panel's centre when the click's place is not known.
    zoomSource_ = source.width() > 0 ? source : QRect(target.center(), QSize(0, 0));
    setGeometry(zoomSource_.width() > 0 ? zoomSource_ : target);
    show();
    raise();
    activateWindow();
    auto* zoom = new QPropertyAnimation(this, "geometry", this);
    zoom->setDuration(kZoomMs);
    zoom->setStartValue(zoomSource_.width() > 0 ? zoomSource_ : QRect(target.center(), QSize(1, 1)));
    zoom->setEndValue(target);
    zoom->start(QAbstractAnimation::DeleteWhenStopped);
}

void FilePreviewPanel::reloadData(const QString& path) {
    play(path);
}

// Hiding raises no close event, so onClosed is not called here; it reports only a real close.
void FilePreviewPanel::orderOut() {
    player_->stop();
    hide();
}

void FilePreviewPanel::closeEvent(QCloseEvent* event) {
    player_->stop();
    QWidget::closeEvent(event);
    if (onClosed)
        onClosed();
}

}  // namespace quenda::app
