#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

class QMenu;

namespace quenda::app {

// A flat button drawn from a face image and its pressed form, with a white centred title.
class FaceButton : public QAbstractButton {
  public:
    FaceButton(QImage normal, QImage down, QWidget* parent = nullptr);
    // The title in white, centred.
    void setColorTitle(const QString& title) { setText(title); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage normal_;
    QImage down_;
};

// A split button: the main part performs the first choice at one click, the 18-point arrow part
// opens a menu with every choice 5 points below the button's bottom-left corner. It only
// reports the chosen index, and nothing at all while disabled (the menu still opens).
class ComposeButton : public QWidget {
  public:
    static constexpr int kArrowWidth = 18;
    static constexpr int kMenuDrop = 5;

    explicit ComposeButton(QWidget* parent = nullptr);
    ~ComposeButton() override;

    // Replaces the choices and the block (called with the index chosen; 0 for the main part).
    void setupMenu(const QStringList& titles, std::function<void(int32_t index)> block);
    // The click gate (false after construction).
    void setButtonEnabled(bool enabled);
    bool buttonEnabled() const { return enabled_; }

    FaceButton* buttonLeft() const { return buttonLeft_; }
    FaceButton* buttonRight() const { return buttonRight_; }
    QMenu* menu() const { return menu_; }
    // Where the menu opens, in global coordinates.
    QPoint menuPosition() const;

    void onButtonLeftClick();
    void onButtonRightClick();
    void onMenuClick(int32_t index);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool enabled_ = false;
    FaceButton* buttonLeft_;
    FaceButton* buttonRight_;
    QMenu* menu_;
    std::function<void(int32_t)> dropdownBlock_;
};

}  // namespace quenda::app
