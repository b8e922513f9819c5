#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <QValidator>
#include <cstdint>
#include <functional>
#include <optional>

namespace quenda::app {

// The styled input of the sign-in form: grey caret and selection, a block on every change of
// selection or caret, and a click that selects the whole text. Its password twin is the same
// field with its text hidden.
class ZuBaseTextField : public QLineEdit {
  public:
    explicit ZuBaseTextField(QWidget* parent = nullptr);
    std::function<void()> mouseDownBlock;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    // An empty field is given a single space and at once the empty text again, so the caret
    // is drawn from the moment it takes the focus.
    void focusInEvent(QFocusEvent* event) override;
};

class ZuBaseSecureTextField : public ZuBaseTextField {
  public:
    explicit ZuBaseSecureTextField(QWidget* parent = nullptr);
};

// A field that shows a red 2-point frame while its content is invalid, until the user edits it.
class ValidateTextField : public QLineEdit {
  public:
    explicit ValidateTextField(QWidget* parent = nullptr);
    bool showInvalid() const { return showInvalid_; }
    void setShowInvalid(bool invalid);
    static QColor invalidColor() { return QColor(0xFF, 0x66, 0x9B); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool showInvalid_ = false;
};

// A label that acts as a link: pointing hand, its action on a click, and with `wantsHover` the
// hover colours (0x61646C under the pointer or pressed, 0x797E86 otherwise).
class ClickableTextField : public QLabel {
  public:
    explicit ClickableTextField(QWidget* parent = nullptr);
    void setWantsHover(bool wants) { wantsHover_ = wants; }
    std::function<void()> action;
    bool bInTrackingArea = false;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setTextColor(int32_t rgb);
    bool wantsHover_ = false;
};

// A search field that tells its delegate about every mouse-down.
class CustomSearchField : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    std::function<void(QMouseEvent*)> clickDelegate;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A wrapping label that asks its layout for the height its whole text needs at its width.
class AutoLayoutTextFiled : public QLabel {
  public:
    using QLabel::QLabel;
    QSize intrinsicContentSize() const;
};

// A borderless field that takes the focus only while the pointer is over it and shows a white
// rounded frame while hovered or focused.
class HoverBorderTextField : public QLineEdit {
  public:
    explicit HoverBorderTextField(QWidget* parent = nullptr);
    bool bInTrackingArea = false;
    // Set while the field is being edited (from taking the focus until losing it).
    bool isEditingOrSelecting = false;

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A label whose text can be selected.
class SelectableTextField : public QLabel {
  public:
    explicit SelectableTextField(QWidget* parent = nullptr);
};

// A label whose text is centred vertically in its frame.
class VerticallyCenteredTextField : public QLabel {
  public:
    explicit VerticallyCenteredTextField(QWidget* parent = nullptr);
    // The text's rectangle in `rect` for a text `textHeight` high: the difference taken off the
    // height and half of it (rounded down) added to y; unchanged when the text is taller.
    static QRectF centeredRect(const QRectF& rect, double textHeight);
};

// Refuses edits that make the text longer than the maximum (in UTF-16 units) or, with a
// pattern, that leave text not matching it. It never rewrites the text.
class ZULimitLengthFieldFormatter : public QValidator {
  public:
    ZULimitLengthFieldFormatter() = default;
    static ZULimitLengthFieldFormatter* formatterWithMaxLength(int32_t maxLength);
    // Digits only ("[0-9]*"), which accepts the empty text.
    static ZULimitLengthFieldFormatter* formatterNumberWithMaxLength(int32_t maxLength);

    int32_t maxLength = 2147483647;
    std::optional<QRegularExpression> regexPredicate;

    bool isPartialStringValid(const QString& proposed) const;
    State validate(QString& input, int& pos) const override;
};

namespace TextViewHtml {
// Replaces the content with the text, each anchor <a href="target">label</a> turned into a
// link to the target (colour 0x378AF2, tool tip the label); labels are HTML-decoded and the
// rest is kept as written. Clicked links go through MiscHelper::openLink.
void setHtmlForTextView(QTextEdit* view, const QString& text);
// Not editable, on the read-only background 0xF7F7F7.
void setReadOnly(QTextEdit* view);
QColor linkColor();
}  // namespace TextViewHtml

}  // namespace quenda::app
