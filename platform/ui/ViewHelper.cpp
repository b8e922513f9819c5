/*
 * Wraps common widget chores: placing, stacking, docking and fading subviews, arranging them in a
 * row, and setting up image buttons and link labels. The subview functions go through one helper
 * that reparents and shows the widget, and docking adds an event filter that lives as long as the
 * subview. Timed work is parented to the widget it acts on, so it ends with that widget. The row
 * layout first clears the view through removeAllSubViews.
 */
#include "platform/ui/ViewHelper.h"

#include <QColor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QSize>
#include <QTimer>

#include "platform/ui/MiscHelper.h"

namespace quenda::ui {

namespace {

// Keeps a child covering its parent: the docking of a subview to the four edges.
class DockFilter : public QObject {
  public:
    // The filter is a child of the docked widget, so it is deleted with it and Qt then drops it
    // from the parent's filters. The geometry is set at once because the next Resize event may be
    // far off.
    DockFilter(QWidget* parent, QWidget* child) : QObject(child), parent_(parent), child_(child) {
        parent->installEventFilter(this);
        child->setGeometry(parent->rect());
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent_ && event->type() == QEvent::Resize) {
            child_->setGeometry(parent_->rect());
        }
        // The event is only observed; the parent still handles its own resize.
        return false;
    }

  private:
    QWidget* parent_;
    QWidget* child_;
};

void place(QWidget* view, QWidget* subview, bool fit) {
    subview->setParent(view);
    if (fit) {
        new DockFilter(view, subview);
    }
    // setParent hides a widget, so it has to be shown again explicitly.
    subview->show();
}

// Fractions of a millisecond are cut off and negative times become 0: 0.25 gives 250, -1 gives 0.
int durationMs(double seconds) {
    return std::max(0, static_cast<int>(seconds * 1000));
}

}  // namespace

void ViewHelper::removeAllSubViews(QWidget* view) {
    view->setUpdatesEnabled(false);
    // Deleting a layout leaves its widgets alive, and a widget accepts a new layout only once the
    // old one is gone.
    delete view->layout();
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Detaching takes effect at once, while deleteLater waits for the event loop, so a child
        // whose own signal led here is not destroyed in the middle of its handler.
        child->setParent(nullptr);
        child->deleteLater();
    }
    view->setUpdatesEnabled(true);
    view->update();
}

void ViewHelper::addSubview(QWidget* view, QWidget* subview, bool fit) {
    place(view, subview, fit);
}

void ViewHelper::addSubview(QWidget* view, QWidget* subview, Ordering ordering, QWidget* other,
                            bool fit) {
    place(view, subview, fit);
    if (other != nullptr && other->parentWidget() == view) {
        // Siblings A, other, B (bottom to top) become A, subview, other, B. For Above, the second
        // call moves other beneath the subview, giving A, other, subview, B. If other is null or
        // not a child of the view, the subview stays on top, where setParent put it.
        subview->stackUnder(other);
        if (ordering == Ordering::Above) {
            other->stackUnder(subview);
        }
    }
}

void ViewHelper::setBackgroundColor(QWidget* view, const QColor& color) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    // A child widget does not paint its Window colour by itself unless auto-fill is on.
    view->setAutoFillBackground(true);
}

void ViewHelper::fixToFrameSize(QWidget* view) {
    view->setFixedSize(view->size());
}

void ViewHelper::updateHeight(QWidget* view, int height) {
    view->setFixedHeight(height);
}

// Views that are already children may be passed again, since they are detached before the
// clearing. Each is pinned to its present size, so give them their sizes first. Widths 20, 30 and
// 40 with spacing 5 make the view 100 wide.
void ViewHelper::setSubviewsHorizontally(QWidget* view, const QList<QWidget*>& views,
                                         Qt::Alignment alignment, int spacing) {
    for (QWidget* v : views) {
        v->setParent(nullptr);  // kept out of the removal below
    }
    removeAllSubViews(view);
    if (views.isEmpty()) {
        return;
    }
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget* v : views) {
        fixToFrameSize(v);
        row->addWidget(v, 0, alignment);
        v->show();
    }
    // Runs the layout now, so that the view already has its final size when the caller reads it.
    row->activate();
}

void ViewHelper::addSubviewAnimated(QWidget* view, QWidget* subview, double seconds) {
    auto* effect = new QGraphicsOpacityEffect(subview);
    // The opacity is 0 before the widget is shown, so it does not flash up, and the animation,
    // having no start value, begins from there.
    effect->setOpacity(0);
    subview->setGraphicsEffect(effect);
    subview->move(0, 0);
    place(view, subview, false);
    auto* fade = new QPropertyAnimation(effect, "opacity", subview);
    fade->setDuration(durationMs(seconds));
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewHelper::removeFromSuperviewAnimated(QWidget* view, double seconds) {
    auto* effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", view);
    fade->setDuration(durationMs(seconds));
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // The view is the timer's context object, so the callback is dropped if the view is destroyed
    // before the fade ends. Until then it stays a child of its parent.
    QTimer::singleShot(durationMs(seconds), view, [view] {
        view->hide();
        view->deleteLater();
    });
}

QPushButton* ButtonHelper::buttonWithSize(const QSize& size, const QPixmap& image,
                                          const QPixmap& alternative) {
    auto* button = new QPushButton();
    // The size must be set before setupImageLayout, which takes the icon size from the button. The
    // button has no parent yet, so the caller has to give it one or delete it.
    button->setGeometry(0, 0, size.width(), size.height());
    setupImageLayout(button, image, alternative);
    return button;
}

void ButtonHelper::setupImageLayout(QAbstractButton* button, const QPixmap& image,
                                    const QPixmap& alternative) {
    QIcon icon(image);
    icon.addPixmap(alternative, QIcon::Active, QIcon::On);
    button->setIcon(icon);
    button->setIconSize(button->size());
    button->setText(QString());
    button->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    // The pressed image shows while the button is held down.
    QObject::connect(button, &QAbstractButton::pressed, button,
                     [button, alternative] { button->setIcon(QIcon(alternative)); });
    QObject::connect(button, &QAbstractButton::released, button,
                     [button, image] { button->setIcon(QIcon(image)); });
}

void MenuHelper::popUpContextMenu(QMenu* menu, QWidget* view) {
    Q_UNUSED(view);
    // popup returns at once instead of waiting for a choice, so the menu must outlive this call.
    menu->popup(QCursor::pos());
}

void setHyperlink(QLabel* label, const QString& link, const QString& displayName) {
    label->setTextFormat(Qt::RichText);
    // Qt must not open the link itself; the click has to arrive as linkActivated for the handler
    // below.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(link.toHtmlEscaped(), displayName.toHtmlEscaped()));
    label->setCursor(Qt::PointingHandCursor);
    // Drops earlier handlers so that setting the link again does not open it twice on one click.
    // This also removes linkActivated connections made elsewhere on this label.
    QObject::disconnect(label, &QLabel::linkActivated, nullptr, nullptr);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& target) { MiscHelper::openLink(target); });
}

void HyperlinkButton::setLinkCursor(std::optional<QCursor> cursor) {
    cursor_ = std::move(cursor);
    if (cursor_) {
        setCursor(*cursor_);
    } else {
        // The cursor then follows the parent widget again.
        unsetCursor();
    }
}

HyperlinkTextField::HyperlinkTextField(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void HyperlinkTextField::setHyperlinkWithLink(const QString& link, const QString& displayName) {
    setHyperlink(this, link, displayName);
}

QString plainToolTip(const QString& text) {
    // An empty text is not wrapped, because the tags alone would make a non-empty tool tip.
    return text.isEmpty() ? QString()
                          : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace quenda::ui
