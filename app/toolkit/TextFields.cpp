/*
 * Text inputs, labels and helpers that add selection, hover, validation and link behaviour to Qt's
 * own widgets. Most event handlers let the base class act first and then add their part, because
 * Qt's handling would otherwise undo or paint over it. Flags such as showInvalid_ and
 * bInTrackingArea are set by events and read when the widget paints. The formatter plugs into line
 * edits as a validator, and the HTML helper turns anchors into clickable text in a text view.
 */
#include "app/toolkit/AutoLayoutTextFiled.h"
#include "app/toolkit/ClickableTextField.h"
#include "app/toolkit/CustomSearchField.h"
#include "app/toolkit/HoverBorderTextField.h"
#include "app/toolkit/SelectableTextField.h"
#include "app/toolkit/TextViewHtml.h"
#include "app/toolkit/ValidateTextField.h"
#include "app/toolkit/VerticallyCenteredTextField.h"
#include "app/toolkit/ZULimitLengthFieldFormatter.h"
#include "app/toolkit/ZuBaseSecureTextField.h"
#include "app/toolkit/ZuBaseTextField.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <cmath>

#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/ColorHelper.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/StyledText.h"

namespace quenda::app {

using ui::ColorHelper::colorFromInt;

ZuBaseTextField::ZuBaseTextField(QWidget* parent) : QLineEdit(parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, colorFromInt(0x7D7C81, 1.0));
    // Reads the text colour of the current colour group and sets it for all groups, so the text
    // looks the same when the field is inactive or disabled.
    palette.setColor(QPalette::Text, palette.color(QPalette::Text));
    setPalette(palette);
    // Despite its name the block runs on every change of selection or cursor position, typing
    // included, and one press can run it more than once.
    const auto changed = [this] {
        if (mouseDownBlock) {
            mouseDownBlock();
        }
    };
    connect(this, &QLineEdit::selectionChanged, this, changed);
    connect(this, &QLineEdit::cursorPositionChanged, this, changed);
}

void ZuBaseTextField::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    // Done after the base class, whose handling of the press places the cursor and would clear the
    // selection. Typing after a press then replaces the whole text.
    if (!text().isEmpty()) {
        selectAll();
    }
}

void ZuBaseTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (text().isEmpty()) {
        // The cursor of an empty field goes from 0 to 1 and back, so mouseDownBlock runs on focus
        // though nothing was typed. Listeners of textChanged are called as well, those of
        // textEdited are not.
        setText(QStringLiteral(" "));
        setText(QString());
    }
}

ZuBaseSecureTextField::ZuBaseSecureTextField(QWidget* parent) : ZuBaseTextField(parent) {
    setEchoMode(QLineEdit::Password);
}

ValidateTextField::ValidateTextField(QWidget* parent) : QLineEdit(parent) {
    // textEdited comes only from the user's edits; setText leaves the invalid mark in place.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (showInvalid_) {
            setShowInvalid(false);
        }
    });
}

void ValidateTextField::setShowInvalid(bool invalid) {
    showInvalid_ = invalid;
    repaint();
}

void ValidateTextField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!showInvalid_) {
        return;
    }
    QPainter painter(this);
    painter.setPen(QPen(invalidColor(), 2));
    // A pen 2 wide covers 1 pixel on each side of its line. In a field 100 wide the lines run at 1
    // and 99, so the border fills 0 to 2 and 98 to 100 and nothing is cut off.
    painter.drawRect(QRectF(1, 1, width() - 2, height() - 2));
}

ClickableTextField::ClickableTextField(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableTextField::setTextColor(int32_t rgb) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colorFromInt(rgb, 1.0));
    setPalette(palette);
}

// The action runs on press, not on release. The QLabel handler is not called and the event is
// accepted, so the parent widget does not see the press.
void ClickableTextField::mousePressEvent(QMouseEvent* event) {
    if (wantsHover_) {
        setTextColor(0x61646C);
    }
    if (action) {
        action();
    }
    event->accept();
}

void ClickableTextField::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (wantsHover_) {
        bInTrackingArea = true;
        setTextColor(0x61646C);
    }
}

void ClickableTextField::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (wantsHover_) {
        bInTrackingArea = false;
        setTextColor(0x797E86);
    }
}

void CustomSearchField::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    // Called after the base class, so the delegate finds the cursor where the press put it.
    if (clickDelegate) {
        clickDelegate(event);
    }
}

// With word wrap the height follows from the current width, so the size has to be asked for again
// whenever the width changes.
QSize AutoLayoutTextFiled::intrinsicContentSize() const {
    if (!wordWrap()) {
        return sizeHint();
    }
    return {width(), heightForWidth(width())};
}

HoverBorderTextField::HoverBorderTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("background: transparent;"));
}

void HoverBorderTextField::enterEvent(QEnterEvent* event) {
    QLineEdit::enterEvent(event);
    QUENDA_LOG(1, "mouseEntered");
    bInTrackingArea = true;
    // The field accepts focus while the pointer is over it. Once the pointer has left, neither Tab
    // nor a click focuses it, but focus it already holds stays.
    setFocusPolicy(Qt::StrongFocus);
    repaint();
}

void HoverBorderTextField::leaveEvent(QEvent* event) {
    QLineEdit::leaveEvent(event);
    QUENDA_LOG(1, "mouseExited");
    bInTrackingArea = false;
    setFocusPolicy(Qt::NoFocus);
    repaint();
}

void HoverBorderTextField::focusInEvent(QFocusEvent* event) {
    // Tabbing in selects the text; a click starts editing at the pointer.
    const bool selecting =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (selecting) {
        QUENDA_LOG(1, "selectWithFrame");
    } else {
        QUENDA_LOG(1, "editWithFrame");
    }
    // paintEvent only logs this flag; whether the border is drawn depends on hasFocus() and the
    // pointer.
    isEditingOrSelecting = true;
    QLineEdit::focusInEvent(event);
}

void HoverBorderTextField::focusOutEvent(QFocusEvent* event) {
    QUENDA_LOG(1, "endEditing");
    isEditingOrSelecting = false;
    QLineEdit::focusOutEvent(event);
}

void HoverBorderTextField::paintEvent(QPaintEvent* event) {
    QUENDA_LOG(
        1, "drawWithFrame,isEditingOrSelecting=%hhd,bInTrackingArea=%hhd,showsFirstResponder=%hhd",
        static_cast<signed char>(isEditingOrSelecting), static_cast<signed char>(bInTrackingArea),
        static_cast<signed char>(hasFocus()));
    QLineEdit::paintEvent(event);
    if (!bInTrackingArea && !hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 3, 3);
    // The stroke is centred on the field's edge, and clipping to the same path cuts off its outer
    // half: of the 2 pixels, 1 remains inside the rounded frame.
    painter.setClipPath(frame);
    painter.strokePath(frame, QPen(Qt::white, 2));
}

SelectableTextField::SelectableTextField(QWidget* parent) : QLabel(parent) {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

VerticallyCenteredTextField::VerticallyCenteredTextField(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// A text 17 high in a rectangle 30 high at y 0 leaves 13, so the result starts at 6 and is 17
// high; rounding down keeps the shift whole. Text as high as the rectangle or higher gets the
// rectangle unchanged.
QRectF VerticallyCenteredTextField::centeredRect(const QRectF& rect, double textHeight) {
    const float difference = static_cast<float>(rect.height() - textHeight);
    if (difference <= 0) {
        return rect;
    }
    return {rect.x(), rect.y() + std::floor(difference / 2), rect.width(),
            rect.height() - difference};
}

ZULimitLengthFieldFormatter* ZULimitLengthFieldFormatter::formatterWithMaxLength(int32_t max) {
    auto* formatter = new ZULimitLengthFieldFormatter();
    formatter->maxLength = max;
    return formatter;
}

ZULimitLengthFieldFormatter* ZULimitLengthFieldFormatter::formatterNumberWithMaxLength(
    int32_t max) {
    auto* formatter = formatterWithMaxLength(max);
    // Accepts the digits 0 to 9 alone, and also the empty string, so the field can be cleared.
    formatter->regexPredicate =
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]*")));
    return formatter;
}

bool ZULimitLengthFieldFormatter::isPartialStringValid(const QString& proposed) const {
    // The length is counted in UTF-16 units, so a character outside the basic plane, such as most
    // emoji, counts as 2.
    if (proposed.size() > maxLength) {
        return false;
    }
    if (!regexPredicate) {
        return true;
    }
    return regexPredicate->match(proposed).hasMatch();
}

QValidator::State ZULimitLengthFieldFormatter::validate(QString& input, int&) const {
    // There is no Intermediate state: a line edit refuses an edit that breaks the rule and keeps
    // its former text.
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

QColor TextViewHtml::linkColor() {
    return QColor::fromRgbF(55.0f / 255.0f, 138.0f / 255.0f, 242.0f / 255.0f, 1.0f);
}

void TextViewHtml::setHtmlForTextView(QTextEdit* view, const QString& text) {
    if (text.isEmpty()) {
        view->setPlainText(QString());
        return;
    }
    view->viewport()->setCursor(Qt::IBeamCursor);
    if (auto* browser = qobject_cast<QTextBrowser*>(view)) {
        // With both switches off the browser doesn't follow links itself and just emits
        // anchorClicked.
        browser->setOpenLinks(false);
        browser->setOpenExternalLinks(false);
        // Without this, each further call on the same browser would add a handler and one click
        // would open the link several times. It also removes anchorClicked handlers connected
        // elsewhere.
        QObject::disconnect(browser, &QTextBrowser::anchorClicked, nullptr, nullptr);
        QObject::connect(browser, &QTextBrowser::anchorClicked, browser,
                         [](const QUrl& url) { ui::MiscHelper::openLink(url.toString()); });
    }
    // Matches anchors whose only attribute is a double-quoted href and whose label holds no tags;
    // anything else stays in the text as it is.
    static const QRegularExpression anchor(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    ui::StyledText styled(text);
    int offset = 0;
    auto matches = anchor.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString target = match.captured(1);
        const QString label = QString::fromStdString(
            StringHelper::stringByDecodeHtml(match.captured(2).toStdString()));
        ui::StyledText link(label);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(target);
        format.setForeground(linkColor());
        format.setToolTip(label);
        link.addFormat(0, static_cast<int>(label.size()), format);
        const int length = static_cast<int>(match.capturedLength(0));
        styled.replace(static_cast<int>(match.capturedStart(0)) + offset, length, link);
        // Match positions refer to the original text, while styled changes length with each
        // replacement. An 18-character anchor with the label "Go" brings the offset to -16, so a
        // next match at 30 is replaced at 14.
        offset += static_cast<int>(label.size()) - length;
    }
    styled.writeTo(*view->document());
}

void TextViewHtml::setReadOnly(QTextEdit* view) {
    view->setReadOnly(true);
    QPalette palette = view->palette();
    // Sets the background for all colour groups, so it doesn't change when the window loses focus.
    palette.setColor(QPalette::Base, QColor::fromRgbF(247.0f / 255, 247.0f / 255, 247.0f / 255));
    view->setPalette(palette);
}

}  // namespace quenda::app
