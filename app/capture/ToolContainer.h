#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

namespace quenda::app {

// A toolbar button: a picture that acts on the press, not on the release.
class ImageButton : public QWidget {
  public:
    ImageButton(QWidget* parent, const QPixmap& image, int tag);
    void setImage(const QPixmap& image);
    int tag() const { return tag_; }
    std::function<void(ImageButton*)> onPress;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap image_;
    int tag_;
};

// The capture toolbar under the selection, 188 by 26: rectangle (tag 2), ellipse (3), arrow (4),
// cancel (0) and OK (1). It only reports which button was pressed; a press between the buttons
// is swallowed.
class ToolContainer : public QWidget {
  public:
    explicit ToolContainer(QWidget* parent);

    // The pictures of the buttons by name ("ScreenCapture_toolbar_rect_effect" and the others).
    static QPixmap toolbarImage(const QString& name);

    std::function<void(int)> toolClick;
    ImageButton* rectButton() const { return rectButton_; }
    ImageButton* ellipseButton() const { return ellipseButton_; }
    ImageButton* arrowButton() const { return arrowButton_; }
    ImageButton* cancelButton() const { return cancelButton_; }
    ImageButton* okButton() const { return okButton_; }
    void onToolClick(ImageButton* button);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    ImageButton* rectButton_;
    ImageButton* ellipseButton_;
    ImageButton* arrowButton_;
    ImageButton* cancelButton_;
    ImageButton* okButton_;
};

// The dark label with the selection's size while it is adjusted, 100 by 25.
class SimpleLabelView : public QWidget {
  public:
    explicit SimpleLabelView(QWidget* parent);
    QString text() const { return text_; }
    void setText(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
};

}  // namespace quenda::app
