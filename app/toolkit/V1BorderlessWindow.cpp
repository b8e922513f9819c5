/*
 * Runs frameless top-level windows that draw their own title buttons and leave moving and resizing
 * to the window system. An event filter on the button group turns the mouse entering or leaving
 * into one hover flag and repaints the buttons; each button then asks the HookWindowManager for
 * its look, which coreUIState answers from that flag. Content has to be set before awakeFromNib,
 * because the button group becomes a child of the container that a later setContentView deletes.
 * LoginWindow works separately and shows a rounded, shadowed view that can be dragged.
 */
#include "app/toolkit/V1BorderlessWindow.h"
#include "app/toolkit/BindTipWindow.h"
#include "app/toolkit/LoginWindow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "app/toolkit/TitleButton.h"
#include "platform/ui/ViewHelper.h"

namespace quenda::app {

namespace {

constexpr int kResizeBorder = 5;

void dock(QWidget* parent, QWidget* child) {
    ui::ViewHelper::addSubview(parent, child, true);
}

// Starts a move or, near an edge, a resize of the window through the window system.
void startSystemMoveOrResize(QWidget* window, const QPoint& pos) {
    // The native handle exists only once the window has been created; a press before that does
    // nothing.
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        return;
    }
    // In a window 400 wide, x 0 to 4 counts as left and 395 to 399 as right. The tests are
    // independent, so a press at (3, 2) collects left and top and resizes from that corner.
    Qt::Edges edges;
    if (pos.x() < kResizeBorder) {
        edges |= Qt::LeftEdge;
    }
    if (pos.x() >= window->width() - kResizeBorder) {
        edges |= Qt::RightEdge;
    }
    if (pos.y() < kResizeBorder) {
        edges |= Qt::TopEdge;
    }
    if (pos.y() >= window->height() - kResizeBorder) {
        edges |= Qt::BottomEdge;
    }
    if (edges != Qt::Edges()) {
        handle->startSystemResize(edges);
    } else {
        handle->startSystemMove();
    }
}

}  // namespace

V1BorderlessWindow::V1BorderlessWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(true);
    // Screens coming, going or changing their roles re-centre a hidden window.
    for (auto signal : {&QGuiApplication::screenAdded, &QGuiApplication::screenRemoved,
                        &QGuiApplication::primaryScreenChanged}) {
        // With this as the context the connection ends with the window, so the lambda cannot run
        // on a destroyed one.
        connect(qGuiApp, signal, this, [this] { screenChanged(); });
    }
    HookWindowManager::shareInstance().registerWindow(this);
}

V1BorderlessWindow::~V1BorderlessWindow() {
    HookWindowManager::shareInstance().unregisterWindow(this);
}

void V1BorderlessWindow::setContentView(QWidget* view) {
    auto* container = new QWidget(this);
    dock(this, container);
    if (view != nullptr) {
        dock(container, view);
    }
    // The old container goes with its children, but only once control is back in the event loop,
    // so a handler still running in one of them can finish.
    if (contentView_ != nullptr) {
        contentView_->deleteLater();
    }
    contentView_ = container;
}

int V1BorderlessWindow::rowY(double contentHeight, int inset) {
    const double y = std::trunc(contentHeight - inset);
    // A height of 400 with inset 21 gives 379; a height of 10 would give -11 and is raised to 0.
    return y < 0 ? 0 : static_cast<int>(y);
}

TitleButton* V1BorderlessWindow::addTitleButton(int type, int x) {
    auto* button = new TitleButton(static_cast<TitleButton::Type>(type), buttonGroup_);
    // x counts from the content's left edge but the button lives in the group, so trackingRect_
    // must be set first: 46 less 6 puts the zoom button at 40, and its 14 points end exactly at
    // the group's width of 54.
    button->move(x - trackingRect_.x(), 0);
    button->show();
    return button;
}

void V1BorderlessWindow::awakeFromNib() {
    if (contentView_ == nullptr) {
        setContentView(nullptr);
    }
    buttonGroup_ = new QWidget(contentView_);
    buttonGroup_->installEventFilter(this);
    updateTrackAreaForWindowButton();
    closeButton_ = addTitleButton(0, 6);
    minButton_ = addTitleButton(1, 26);
    zoomButton_ = addTitleButton(2, 46);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { performClose(); });
    connect(minButton_, &QAbstractButton::clicked, this, [this] { performMiniaturize(); });
    connect(zoomButton_, &QAbstractButton::clicked, this, [this] { performZoom(); });
    buttonGroup_->show();
    buttonGroup_->raise();
}

void V1BorderlessWindow::updateTrackAreaForWindowButton() {
    if (contentView_ == nullptr || buttonGroup_ == nullptr) {
        return;
    }
    const int height = contentView_->height();
    const int y = rowY(height, kRowTopInset);
    // Content 400 high gives y 379, so the group's top lands at 400 - 379 - 16 = 5 in Qt's
    // downward coordinates.
    trackingRect_ = QRect(6, y, 54, TitleButton::kHeight);
    // Layout points grow upwards: the row's top edge lies at height - (y + 16) from the top.
    buttonGroup_->setGeometry(trackingRect_.x(), height - y - TitleButton::kHeight,
                              trackingRect_.width(), trackingRect_.height());
}

void V1BorderlessWindow::performClose() {
    // At once: nothing is asked whether the window should close.
    hide();
    // hide() does not honour this attribute as close() does, so the deletion is done here, and
    // deferred because the call may come from a child button's clicked signal.
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        deleteLater();
    }
}

void V1BorderlessWindow::performMiniaturize() {
    showMinimized();
}

void V1BorderlessWindow::performZoom() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void V1BorderlessWindow::setTitleButtonsNeedDisplay() {
    for (TitleButton* button : {closeButton_, minButton_, zoomButton_}) {
        if (button != nullptr) {
            button->update();
        }
    }
}

void V1BorderlessWindow::mouseEntered() {
    setIsHover(true);
    setTitleButtonsNeedDisplay();
}

void V1BorderlessWindow::mouseExited() {
    setIsHover(false);
    setTitleButtonsNeedDisplay();
}

void V1BorderlessWindow::screenChanged() {
    if (isVisible()) {
        return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

QRect V1BorderlessWindow::sheetRect(const QRect& proposed) {
    if (delegate_ != nullptr) {
        if (auto answer = delegate_->willPositionSheet(this, proposed)) {
            return *answer;
        }
    }
    QRect rect = proposed;
    rect.moveTop(static_cast<int>(titleBarHeight_));
    return rect;
}

std::optional<std::string_view> V1BorderlessWindow::coreUIState(const QWidget* button) const {
    for (const TitleButton* own : {zoomButton_, minButton_, closeButton_}) {
        if (own != nullptr && own == button) {
            // Pressed is judged per button but hover for the whole group: with the mouse over one
            // button, the others answer "rollover" too.
            if (own->isDown()) {
                return "pressed";
            }
            return isHover_ ? "rollover" : "normal";
        }
    }
    return std::nullopt;
}

double V1BorderlessWindow::titlebarHeight(const QWidget* frame, double defaultHeight) const {
    return frame == this ? 0.0 : defaultHeight;
}

bool V1BorderlessWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buttonGroup_) {
        // Moving from the group onto one of its buttons sends the group no Leave, so the hover
        // flag holds across buttons and the gaps between them.
        if (event->type() == QEvent::Enter) {
            mouseEntered();
        } else if (event->type() == QEvent::Leave) {
            mouseExited();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void V1BorderlessWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        setTitleButtonsNeedDisplay();
    }
}

void V1BorderlessWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The docked content has followed already (its filter sees the resize first).
    updateTrackAreaForWindowButton();
}

void V1BorderlessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        startSystemMoveOrResize(this, event->position().toPoint());
    }
    QWidget::mousePressEvent(event);
}

BindTipWindow::~BindTipWindow() {
    HookWindowManager::shareInstance().unregisterWindow(this);
}

void BindTipWindow::awakeFromNib() {
    HookWindowManager::shareInstance().registerWindow(this);
    if (contentView() == nullptr) {
        setContentView(nullptr);
    }
    buttonGroup_ = new QWidget(contentView());
    buttonGroup_->installEventFilter(this);
    const int height = contentView()->height();
    const int y = rowY(height, kRowTopInset);
    // The group starts at x 5 and is 5 wider than its button, so the hover area reaches 5 points
    // past the button's right edge.
    trackingRect_ = QRect(5, y, TitleButton::kWidth + 5, TitleButton::kHeight);
    buttonGroup_->setGeometry(5, height - y - TitleButton::kHeight, trackingRect_.width(),
                              trackingRect_.height());
    closeButton_ = addTitleButton(0, 5);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { performClose(); });
    buttonGroup_->show();
    buttonGroup_->raise();
}

std::optional<std::string_view> BindTipWindow::coreUIState(const QWidget* button) const {
    // The null test keeps a null argument from matching while the button has not been made yet.
    if (closeButton_ == nullptr || button != closeButton_) {
        return std::nullopt;
    }
    if (closeButton_->isDown()) {
        return "pressed";
    }
    return isHover() ? "rollover" : "normal";
}

void BindTipWindow::setTitleButtonsNeedDisplay() {
    if (closeButton_ != nullptr) {
        closeButton_->update();
    }
}

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    // On an opaque window the cut corners and the shadow would stand on a filled rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
}

void LoginWindow::setContentView(QWidget* view) {
    // The window takes charge of the view: setting another one, or null, deletes the one before.
    if (contentView_ != nullptr) {
        contentView_->deleteLater();
    }
    contentView_ = view;
    if (view == nullptr) {
        return;
    }
    dock(this, view);
    // Rounded corners of radius 6 and a wide, soft shadow offset to the left and down.
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet(QStringLiteral("border-radius: 6px;"));
    auto* shadow = new QGraphicsDropShadowEffect(view);
    shadow->setBlurRadius(50);
    shadow->setOffset(-10, 5);
    shadow->setColor(Qt::black);
    view->setGraphicsEffect(shadow);
}

void LoginWindow::mousePressEvent(QMouseEvent* event) {
    // A press anywhere moves the window; unlike in V1BorderlessWindow the edges do not resize it.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

}  // namespace quenda::app
