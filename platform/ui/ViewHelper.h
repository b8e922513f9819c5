#pragma once

#include <QCursor>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <optional>

class QAbstractButton;
class QColor;
class QMenu;
class QPixmap;
class QSize;
class QWidget;

namespace quenda::ui {

// Layout helpers of the application's views, on Qt's widgets and layouts.
namespace ViewHelper {
// Removes and deletes every child widget (and the layout), then repaints once.
void removeAllSubViews(QWidget* view);
// Adds the subview; with `fit`, it is kept docked to the four edges of the view as it resizes.
void addSubview(QWidget* view, QWidget* subview, bool fit);
// The same, stacked just above or just below `other`, a child of the view.
enum class Ordering { Above, Below };
void addSubview(QWidget* view, QWidget* subview, Ordering ordering, QWidget* other, bool fit);
void setBackgroundColor(QWidget* view, const QColor& color);
// Fixes the view's size to its current size.
void fixToFrameSize(QWidget* view);
// Fixes the view's height (a second call changes it).
void updateHeight(QWidget* view, int height);
// Lays the views out in one row from the leading edge, `spacing` apart, each at its current
// size and aligned on `alignment` (top, bottom or vertical centre); the view's own size then
// follows from theirs. Earlier children are removed; an empty list leaves the view empty.
void setSubviewsHorizontally(QWidget* view, const QList<QWidget*>& views, Qt::Alignment alignment,
                             int spacing);
// Fades the subview in at the view's origin over `seconds`.
void addSubviewAnimated(QWidget* view, QWidget* subview, double seconds);
// Fades the view out over `seconds`, then deletes it.
void removeFromSuperviewAnimated(QWidget* view, double seconds);
}  // namespace ViewHelper

namespace ButtonHelper {
// An image-only button of the size, showing `alternative` while pressed.
QPushButton* buttonWithSize(const QSize& size, const QPixmap& image, const QPixmap& alternative);
void setupImageLayout(QAbstractButton* button, const QPixmap& image, const QPixmap& alternative);
}  // namespace ButtonHelper

namespace MenuHelper {
// Shows the menu as the view's context menu at the mouse position.
void popUpContextMenu(QMenu* menu, QWidget* view);
}  // namespace MenuHelper

// A text from outside for a tool tip, shown as it is: Qt reads a tool tip that looks like markup
// as rich text, so the text goes escaped inside "<qt>"; the empty text stays empty.
QString plainToolTip(const QString& text);

// Shows `displayName` in the label as a link to `link` (link colour, underlined, pointing hand);
// a click opens it through MiscHelper::openLink, so only safe schemes are opened.
void setHyperlink(QLabel* label, const QString& link, const QString& displayName);

// A button with a cursor of its own; without one it keeps the default cursor.
class HyperlinkButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    void setLinkCursor(std::optional<QCursor> cursor);
    const std::optional<QCursor>& linkCursor() const { return cursor_; }

  private:
    std::optional<QCursor> cursor_;
};

// A label that shows one clickable link.
class HyperlinkTextField : public QLabel {
  public:
    explicit HyperlinkTextField(QWidget* parent = nullptr);
    void setHyperlinkWithLink(const QString& link, const QString& displayName);
    bool bAutoRefrash = false;
};

}  // namespace quenda::ui
