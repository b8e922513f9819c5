#pragma once

#include <QColor>
#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quenda::app {

// A modal alert with a message and up to two buttons. Its answer is the modal return code: 1
// for the default button, 2 for the other button, 0 when the window is closed without one.
class ZuAlertWindowController : public QDialog {
  public:
    explicit ZuAlertWindowController(QWidget* parent = nullptr);

    // Stores the texts and lays the window out; an empty title hides its button, an empty
    // message leaves the label as the layout has it. It does not show the window.
    void alertWithMessageText(const QString& message, const QString& defaultButtonTitle,
                              const QString& otherButtonTitle);
    // Runs the alert modal over `parent` and answers its code.
    int runModal(QWidget* parent);
    int clickedButtonState() const { return clickedButtonState_; }

    void okBtnClicked();
    void cancelBtnClicked();
    // The bounding size of the text in the label font of that size.
    static QSizeF calculateBoundSize(const QString& text, float fontSize);

    QLabel* imageView = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    QLabel* detailLabel = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    int clickedButtonState_ = 0;
};

// A rounded bubble with white text, placed centred horizontally on a point.
class ZUTipView : public QWidget {
  public:
    static constexpr int kPadding = 15;
    static constexpr double kCornerRadius = 6;

    explicit ZUTipView(QWidget* parent = nullptr);
    void setBackground(const QColor& color) { background_ = color; }
    void setText(const QString& text) { text_ = text; }
    const QString& text() const { return text_; }
    // Sizes and places the bubble for its text: centred on x, its lower edge at y (layout
    // points, origin at the bottom left of the parent). Nothing moves without a text.
    void setCenterXAndY(float x, float y);
    float centerX() const { return centerX_; }
    float centerY() const { return centerY_; }
    // The frame (layout points) of a bubble whose text measures `textSize`.
    static QRectF frameForText(const QSizeF& textSize, float x, float y);
    // The frame last placed, in layout points.
    QRectF layoutFrame() const { return layoutFrame_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor background_;
    QString text_;
    float centerX_ = -1.0f;
    float centerY_ = 0;
    QRectF layoutFrame_;
};

// The application's file-open panel: taller than the screen's free area less 21 points, it
// is cut to that height (keeping its origin and width) instead of being centred.
class ZuOpenPanel : public QFileDialog {
  public:
    explicit ZuOpenPanel(QWidget* parent = nullptr);
    static ZuOpenPanel* openPanel(QWidget* parent = nullptr);
    void center();
    static QRect limitedFrame(const QRect& frame, const QRect& visibleFrame);

  protected:
    void showEvent(QShowEvent* event) override;
    // The typed name's completion list is a window of its own: it goes with the panel.
    void hideEvent(QHideEvent* event) override;
};

}  // namespace quenda::app
