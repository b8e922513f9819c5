#pragma once

#include <QComboBox>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>

class QMenu;

namespace quenda::app {

// An image button without border that swaps its image under the pointer and reports when it
// takes the keyboard focus (the block gets true each time).
class ZuBaseButton : public QPushButton {
  public:
    explicit ZuBaseButton(QWidget* parent = nullptr);
    void setNormalImage(const QIcon& image) { normalImage_ = image; }
    void setHoverImage(const QIcon& image) { hoverImage_ = image; }
    std::function<void(bool)> mouseDownBlock;

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    std::optional<QIcon> normalImage_;
    std::optional<QIcon> hoverImage_;
};

// A rounded (radius 6) coloured button with an optional border (radius 7), a highlight tint
// while pressed, a coloured title and a vertical title offset.
class ColorTextAndBgRoundButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    std::optional<QColor> colorBgFillButton;
    std::optional<QColor> colorBgBorder;
    std::optional<QColor> colorTextTitle;
    std::optional<int> offserTextInVertical;

    static QColor defaultFill();
    // The tint of a pressed button: blue at 0.2 on a pure white fill, else white at 0.2.
    static QColor highlightTint(const QColor& fill);
    // The title's rectangle, moved by the vertical offset (layout points grow upwards: an offset
    // of 3 lowers the title's origin by 3, which moves it down on the screen).
    QRect titleRect(const QRect& frame) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button that drops its menu down under itself or under another view.
class DropDownButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    void setUsesMenu(bool uses) { usesMenu_ = uses; }
    bool usesMenu() const { return usesMenu_; }
    void setDropMenu(QMenu* menu) { menu_ = menu; }
    QMenu* dropMenu() const { return menu_; }
    void runPopUp();
    QPointer<QWidget> relativeView;

  protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QPointer<QMenu> menu_;
    bool usesMenu_ = false;
};

// A flat pop-up button: light grey (0xF8F8F8) with a grey frame (0xCCCCCC), darker while open.
class CustomPopupButton : public QComboBox {
  public:
    explicit CustomPopupButton(QWidget* parent = nullptr);
};

// A white, centred title.
void setColorTitle(QPushButton* button, const QString& title);

}  // namespace quenda::app
