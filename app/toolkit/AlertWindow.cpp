/*
 * Provides three separate widgets: a modal alert, a text bubble and a file-open panel. The alert
 * is filled by alertWithMessageText and then run by runModal; a button records its code in
 * clickedButtonState_ before ending the session, which lets closeEvent tell an answer from a plain
 * close. The bubble works out its frame in points that grow upwards and turns it over into Qt's
 * coordinates, so its text has to be set before setCenterXAndY. The panel corrects its height each
 * time it is shown.
 */
#include "app/toolkit/AlertWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/Alert.h"

namespace quenda::app {

namespace {

// The size is in pixels, so it does not follow the screen's DPI. It must be above zero, or Qt
// refuses it.
QFont labelFont(int size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    return font;
}

}  // namespace

ZuAlertWindowController::ZuAlertWindowController(QWidget* parent)
    : QDialog(parent),
      imageView(new QLabel(this)),
      okBtn(new QPushButton(this)),
      cancelBtn(new QPushButton(this)),
      detailLabel(new QLabel(this)) {
    detailLabel->setWordWrap(true);
    // Plain text keeps a message that contains markup from being rendered as rich text.
    detailLabel->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(imageView);
    top->addWidget(detailLabel, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    // The stretch takes the spare width and pushes both buttons to the right, okBtn outermost.
    buttons->addStretch();
    buttons->addWidget(cancelBtn);
    buttons->addWidget(okBtn);
    layout->addLayout(buttons);
    connect(okBtn, &QPushButton::clicked, this, [this] { okBtnClicked(); });
    connect(cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnClicked(); });
}

void ZuAlertWindowController::alertWithMessageText(const QString& message,
                                                   const QString& defaultButtonTitle,
                                                   const QString& otherButtonTitle) {
    okBtn->setVisible(!defaultButtonTitle.isEmpty());
    okBtn->setText(defaultButtonTitle);
    cancelBtn->setVisible(!otherButtonTitle.isEmpty());
    cancelBtn->setText(otherButtonTitle);
    if (!message.isEmpty()) {
        detailLabel->setText(message);
    }
    // Return presses the default button.
    okBtn->setDefault(true);
    okBtn->setAutoDefault(true);
    // An auto-default button becomes the default while it has the focus, so with this left on
    // Return could press cancelBtn.
    cancelBtn->setAutoDefault(false);
    const QFont buttonFont = labelFont(13);
    for (QPushButton* button : {okBtn, cancelBtn}) {
        const QFontMetricsF metrics(buttonFont);
        // Leaves 50 pixels around the title: one that measures 40 gives a button at least 90 wide.
        button->setMinimumSize(static_cast<int>(metrics.horizontalAdvance(button->text()) + 50),
                               32);
    }
    // Must precede the centring, which uses the window's final size.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

int ZuAlertWindowController::runModal(QWidget* parent) {
    if (parent != nullptr) {
        // Changing the parent also replaces the window flags; without Qt::Dialog the alert would
        // be embedded in the parent instead of staying a window.
        setParent(parent, windowFlags() | Qt::Dialog);
    }
    setWindowModality(Qt::ApplicationModal);
    return ui::execModal(*this);
}

void ZuAlertWindowController::okBtnClicked() {
    // Set before done(), so that a close event arriving from then on finds a code and does not end
    // the session with 0.
    clickedButtonState_ = 1;
    done(1);
}

void ZuAlertWindowController::cancelBtnClicked() {
    clickedButtonState_ = 2;
    done(2);
}

void ZuAlertWindowController::closeEvent(QCloseEvent* event) {
    // Closed without a button: the session ends with 0. After a button nothing ends twice.
    if (clickedButtonState_ == 0) {
        done(0);
    }
    event->accept();
}

// The fraction of the size is dropped: 12.9 measures as 12. No word wrap is asked for, so the
// empty rectangle sets no limit and only line breaks in the text start a new line.
QSizeF ZuAlertWindowController::calculateBoundSize(const QString& text, float fontSize) {
    const QFontMetricsF metrics(labelFont(static_cast<int>(fontSize)));
    return metrics.boundingRect(QRectF(), Qt::AlignLeft | Qt::AlignTop, text).size();
}

// --- ZUTipView -----------------------------------------------------------------------------

ZUTipView::ZUTipView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// A text of 100 by 14 at x 200, y 50 gives x = 200 - 50 - 15 = 135, width 130 and height 34, with
// y kept at 50 as the lower edge.
QRectF ZUTipView::frameForText(const QSizeF& textSize, float x, float y) {
    return {x - textSize.width() * 0.5 - kPadding, y, textSize.width() + 2 * kPadding,
            textSize.height() + 20};
}

// The point is remembered even without a text. The position depends on the text and the parent's
// height at this moment, so call it again after either changes.
void ZUTipView::setCenterXAndY(float x, float y) {
    centerX_ = x;
    centerY_ = y;
    if (text_.isEmpty()) {
        return;
    }
    const QFontMetricsF metrics(labelFont(12));
    const QSizeF size = metrics.boundingRect(QRectF(), Qt::AlignLeft | Qt::AlignTop, text_).size();
    layoutFrame_ = frameForText(size, x, y);
    // The parent's layout points grow upwards: the bubble's top lies at height - (y + h).
    const qreal parentHeight = parentWidget() != nullptr ? parentWidget()->height() : 0;
    // In a parent 400 high, a bubble 34 high at y 50 gets its top at 400 - 50 - 34 = 316. Without
    // a parent there is no height to turn over, and y is used as the top.
    const qreal top = parentWidget() != nullptr
                          ? parentHeight - layoutFrame_.y() - layoutFrame_.height()
                          : layoutFrame_.y();
    setGeometry(
        QRectF(layoutFrame_.x(), top, layoutFrame_.width(), layoutFrame_.height()).toAlignedRect());
}

void ZUTipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(bubble, background_);
    if (text_.isEmpty()) {
        return;
    }
    painter.setFont(labelFont(12));
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(painter.font());
    // (15, 10) from the bottom left: the text's box ends 10 points above the lower edge.
    const QRectF box = metrics.boundingRect(QRectF(), Qt::AlignLeft | Qt::AlignTop, text_);
    // Uses the font and flags of setCenterXAndY, so the text fits the frame measured there: with
    // height 34 and text 14 high it starts at 34 - 10 - 14 = 10.
    painter.drawText(QRectF(kPadding, height() - 10 - box.height(), box.width(), box.height()),
                     Qt::AlignLeft | Qt::AlignTop, text_);
}

// --- ZuOpenPanel ----------------------------------------------------------------------------

ZuOpenPanel::ZuOpenPanel(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog is required, because the frame limit and the search for completers work on
    // its widgets, which a native dialog would not use.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
}

// Without a parent the caller owns the panel; otherwise it is deleted with the parent.
ZuOpenPanel* ZuOpenPanel::openPanel(QWidget* parent) {
    return new ZuOpenPanel(parent);
}

QRect ZuOpenPanel::limitedFrame(const QRect& frame, const QRect& visibleFrame) {
    // A free area 800 high gives a limit of 779: a panel of 900 is cut to 779, one of 700 stays as
    // it is.
    const int limit = visibleFrame.height() - 21;
    if (frame.height() <= limit) {
        return frame;
    }
    return {frame.x(), frame.y(), frame.width(), limit};
}

void ZuOpenPanel::center() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(limitedFrame(geometry(), screen->availableGeometry()));
    }
}

void ZuOpenPanel::showEvent(QShowEvent* event) {
    // The base class goes first, since it may still position the dialog; center() then works on
    // the resulting frame.
    QFileDialog::showEvent(event);
    center();
}

void ZuOpenPanel::hideEvent(QHideEvent* event) {
    for (QCompleter* completer : findChildren<QCompleter*>()) {
        // popup() is null for a completer that completes inline.
        if (QAbstractItemView* list = completer->popup())
            list->hide();
    }
    QFileDialog::hideEvent(event);
}

}  // namespace quenda::app
