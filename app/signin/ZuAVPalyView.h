#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace quenda::app {

// The looping video behind the sign-in form. It shows the movie with rounded corners once a
// frame can be drawn, keeps it looping while nobody is signed in, and stops it for good after
// the sign-in. A missing movie, or one that cannot be played, leaves the view empty.
class ZuAVPalyView : public QWidget {
  public:
    explicit ZuAVPalyView(QWidget* parent = nullptr);
    ~ZuAVPalyView() override;

    // The movie ("loginvideo.mp4" among the application's resources unless set).
    static QString videoPath();
    static void setVideoPath(const QString& path);

    void addAVPalyer();
    // Starts or resumes; does nothing while a user is signed in.
    void play();
    // Stops and takes the video away.
    void pause();
    double currentTime() const;
    void setCurrentTime(double seconds);
    double duration() const;

    // Whether a user is signed in (the login manager's answer).
    std::function<bool()> isLogin;
    // Hooks with nothing to do by default.
    std::function<void()> onReadyToPlay;
    std::function<void(const QString&)> onError;

    QMediaPlayer* player() const { return player_; }
    // The video layer exists (the movie has a picture) and is shown (a frame came).
    bool hasPlayerLayer() const { return hasPlayerLayer_; }
    bool playerLayerVisible() const { return hasPlayerLayer_ && !frame_.isNull(); }
    int framesShown() const { return framesShown_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void mediaStatusChanged();
    void playbackStateChanged();
    void frameArrived(const QVideoFrame& frame);
    void fail(const QString& why);

    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QImage frame_;
    bool hasPlayerLayer_ = false;
    int framesShown_ = 0;
};

}  // namespace quenda::app
