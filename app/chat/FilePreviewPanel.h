#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace quenda::app {

// The preview panel of the main chat window: a window that plays a message's local video with
// the application's own player (never another program). It grows out of the place the video
// was clicked when it opens.
class FilePreviewPanel : public QWidget {
  public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;
    static constexpr int kZoomMs = 200;

    explicit FilePreviewPanel(QWidget* parent = nullptr);
    ~FilePreviewPanel() override;

    // Shows the file, zooming from `source` (screen coordinates) when it is not empty, else
    // from the panel's own centre.
    void showFile(const QString& path, const QRect& source);
    // Shows another file in the open panel.
    void reloadData(const QString& path);
    // Hides the panel and stops the player.
    void orderOut();

    QMediaPlayer* player() const { return player_; }
    QVideoWidget* videoWidget() const { return video_; }
    const QString& path() const { return path_; }
    // Where the last opening zoomed from (screen coordinates).
    const QRect& zoomSource() const { return zoomSource_; }
    // Told when the user closes the panel.
    std::function<void()> onClosed;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void play(const QString& path);

    QVideoWidget* video_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QString path_;
    QRect zoomSource_;
};

}  // namespace quenda::app
