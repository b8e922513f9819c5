/*
 * Checks text input and label widgets by typing, clicking and moving focus in them, and by reading
 * back their text, signals, colours and log lines. The formatter is tested first on bare strings
 * and then as the validator of a real field. For the HTML helper, linksOf reads the links back out
 * of the finished document, so the tests see the result and not the markup. Tests that depend on
 * focus first wait for their window to become active, since Qt gives keyboard focus to widgets of
 * the active window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>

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
#include "tests/runtime/LogCapture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

TEST(ZULimitLengthFieldFormatter, LimitsLengthAndCharacters) {
    // The factory functions return raw pointers, and the unique_ptr takes over their ownership.
    std::unique_ptr<ZULimitLengthFieldFormatter> ten(
        ZULimitLengthFieldFormatter::formatterWithMaxLength(10));
    std::unique_ptr<ZULimitLengthFieldFormatter> digits(
        ZULimitLengthFieldFormatter::formatterNumberWithMaxLength(6));
    ZULimitLengthFieldFormatter unlimited;
    struct Case {
        const ZULimitLengthFieldFormatter* formatter;
        QString text;
        bool valid;
    };
    // Length is counted in these units and not in visible characters: eight digits and the emoji
    // make 10 and pass, nine make 11 and fail.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    // Empty text passes the digit formatter too, or a field could not be cleared. Full-width
    // digits fail although QChar::isDigit accepts them, so that call alone would not do as the
    // check.
    const Case cases[] = {
        {ten.get(), "0123456789", true},
        {ten.get(), "0123456789X", false},  // a paste over the limit is refused whole
        {ten.get(), "a b-c!", true},
        {ten.get(), "12345678" + emoji, true},
        {ten.get(), "123456789" + emoji, false},
        {digits.get(), "", true},
        {digits.get(), "123456", true},
        {digits.get(), "1234567", false},
        {digits.get(), "-12", false},
        {digits.get(), "1 2", false},
        {digits.get(), QString::fromUtf8("１２"), false},  // full-width digits
        {&unlimited, QString(5000, 'x'), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.formatter->isPartialStringValid(c.text), c.valid) << c.text.toStdString();
    }

    // On a real field the refused edit never lands.
    QLineEdit field;
    field.setValidator(digits.get());
    field.show();
    // The letter is refused by itself and typing goes on, so the digits on both sides of it land.
    QTest::keyClicks(&field, "12a34");
    EXPECT_EQ(field.text(), "1234");
    // A QLineEdit does not own its validator; the unique_ptr above still deletes it.
    field.setValidator(nullptr);
}

struct Link {
    QString label;
    QString href;
    QString toolTip;
    QColor colour;
};

// Walks the blocks and, within each, the fragments, which are runs of one character format. A link
// whose text had two formats would therefore come out as two entries.
std::vector<Link> linksOf(const QTextDocument& document) {
    std::vector<Link> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isAnchor()) {
                links.push_back({fragment.text(), format.anchorHref(), format.toolTip(),
                                 format.foreground().color()});
            }
        }
    }
    return links;
}

TEST(TextViewHtml, AnchorsBecomeLinksAndTheRestStaysAsWritten) {
    QTextBrowser view;
    // The entity is decoded inside the link's label but left as written outside it, and the bold
    // tags stay as text: only the anchor is treated as markup.
    TextViewHtml::setHtmlForTextView(&view, R"(Hi <a href="x">A &amp; B</a>, <b>bold</b> &amp;)");
    EXPECT_EQ(view.toPlainText(), "Hi A & B, <b>bold</b> &amp;");
    auto links = linksOf(*view.document());
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].label, "A & B");
    EXPECT_EQ(links[0].href, "x");
    // The tooltip repeats the label, not the address.
    EXPECT_EQ(links[0].toolTip, "A & B");
    EXPECT_EQ(links[0].colour, QColor(0x37, 0x8A, 0xF2));

    // The second link lands right although the first shortened the text.
    TextViewHtml::setHtmlForTextView(
        &view,
        R"(<a href="http://a.example/long/path">one</a> and <a href="mailto:b@c.cn">two</a>!)");
    EXPECT_EQ(view.toPlainText(), "one and two!");
    links = linksOf(*view.document());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].label, "two");
    EXPECT_EQ(links[1].href, "mailto:b@c.cn");

    // Anchors of any other shape are left as plain text: an empty label, a further attribute,
    // single quotes, or a tag inside the label.
    for (const char* raw : {R"(<a href="x"></a>)", R"(<a href="x" target="_blank">t</a>)",
                            R"(<a href='x'>t</a>)", R"(<a href="x"><b>t</b></a>)"}) {
        TextViewHtml::setHtmlForTextView(&view, raw);
        EXPECT_EQ(view.toPlainText(), raw);
        EXPECT_TRUE(linksOf(*view.document()).empty()) << raw;
    }
    TextViewHtml::setHtmlForTextView(&view, "");
    EXPECT_EQ(view.toPlainText(), "");
    TextViewHtml::setReadOnly(&view);
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.palette().color(QPalette::Base), QColor(0xF7, 0xF7, 0xF7));
}

TEST(TextFields, ClickSelectsAllAndSelectionChangesReachTheBlock) {
    ZuBaseTextField field;
    int changes = 0;
    field.mouseDownBlock = [&] { ++changes; };
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_FALSE(field.hasSelectedText());  // empty: nothing to select
    field.setText("alice");
    // A click at x 3 would merely place the caret in a plain QLineEdit; here it selects the whole
    // text.
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(3, field.height() / 2));
    EXPECT_EQ(field.selectedText(), "alice");
    // The block runs on selection changes, and one click may cause several, so the exact number is
    // left open.
    EXPECT_GT(changes, 0);
    ZuBaseSecureTextField password;
    EXPECT_EQ(password.echoMode(), QLineEdit::Password);
}

TEST(TextFields, AnEmptyFieldShowsItsCaretByASpaceSetAndTakenBack) {
    QWidget window;
    auto* empty = new ZuBaseSecureTextField(&window);
    auto* filled = new ZuBaseTextField(&window);
    filled->move(0, 40);
    filled->setText("bob");
    QStringList emptyTexts;
    QStringList filledTexts;
    // Listeners to textChanged see the detour: one focus change on an empty field sends them a
    // space and then an empty string.
    QObject::connect(empty, &QLineEdit::textChanged, [&](const QString& t) { emptyTexts << t; });
    QObject::connect(filled, &QLineEdit::textChanged, [&](const QString& t) { filledTexts << t; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    empty->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(empty->hasFocus());
    EXPECT_EQ(emptyTexts, QStringList({" ", ""}));
    EXPECT_EQ(empty->text(), "");
    filled->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(filled->hasFocus());
    EXPECT_TRUE(filledTexts.isEmpty());  // text is never touched
    EXPECT_EQ(filled->text(), "bob");
}

TEST(TextFields, TheHoverFrameFieldLogsHoverEditingAndDrawing) {
    QWidget window;
    auto* field = new HoverBorderTextField(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus(Qt::OtherFocusReason);
    // Capturing starts after the other field has taken focus, so that the set-up leaves nothing in
    // the log.
    test::LogCapture log;

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), field->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
    field->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(field->isEditingOrSelecting);
    // repaint draws at once, while the field is both hovered and edited, which yields the draw
    // line with three ones that is looked for below.
    field->repaint();
    other->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(field->isEditingOrSelecting);
    // The reason for the focus decides the message: the mouse gives editWithFrame, the Tab key
    // selectWithFrame. Both end with endEditing.
    field->setFocus(Qt::TabFocusReason);
    other->setFocus(Qt::OtherFocusReason);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);

    std::vector<std::string> messages;
    for (const std::string& line : log.lines()) {
        for (const char* message :
             {"mouseEntered", "mouseExited", "editWithFrame", "selectWithFrame", "endEditing"}) {
            // A message follows a line break at the end of its log entry. Matching the end keeps
            // the order of events and passes over the draw entries, whose number can vary.
            if (line.ends_with(std::string("\r\n") + message)) {
                messages.emplace_back(message);
            }
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"mouseEntered", "editWithFrame", "endEditing",
                                                  "selectWithFrame", "endEditing", "mouseExited"}));
    EXPECT_FALSE(log.linesContaining("drawWithFrame,isEditingOrSelecting=1,bInTrackingArea=1,"
                                     "showsFirstResponder=1")
                     .empty());
    EXPECT_FALSE(log.linesContaining("[enterEvent:").empty());  // tagged "function:line"
}

TEST(TextFields, TheInvalidFrameGoesWhenTheUserTypes) {
    ValidateTextField field;
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setShowInvalid(true);
    const QImage shown = field.grab().toImage();
    // One pixel in from the left edge at half height lies on the frame, clear of the text.
    EXPECT_EQ(QColor(shown.pixel(1, shown.height() / 2)), ValidateTextField::invalidColor());
    // Text set from code leaves the mark alone; a typed key removes it.
    field.setText("set by code");
    EXPECT_TRUE(field.showInvalid());
    QTest::keyClicks(&field, "x");
    EXPECT_FALSE(field.showInvalid());
}

TEST(TextFields, LinkLabelsSearchFieldsAndCentredText) {
    ClickableTextField link;
    int clicks = 0;
    link.action = [&] { ++clicks; };
    link.setWantsHover(true);
    link.setText("Forgot password?");
    link.show();
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0x61, 0x64, 0x6C));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    CustomSearchField search;
    int downs = 0;
    search.clickDelegate = [&](QMouseEvent*) { ++downs; };
    search.show();
    QTest::mouseClick(&search, Qt::LeftButton);
    EXPECT_EQ(downs, 1);

    // The spare height is halved and rounded down: (27 - 20) / 2 = 3, so the top moves from 10 to
    // 13. When the text is taller than the frame, as in the second check, the frame comes back
    // unchanged and does not start above its own top.
    EXPECT_EQ(VerticallyCenteredTextField::centeredRect({0, 10, 100, 27}, 20),
              QRectF(0, 13, 100, 20));
    EXPECT_EQ(VerticallyCenteredTextField::centeredRect({0, 10, 100, 20}, 27),
              QRectF(0, 10, 100, 20));

    AutoLayoutTextFiled wrapping(QString("a long text that wraps ").repeated(6));
    wrapping.setWordWrap(true);
    wrapping.resize(80, 20);
    EXPECT_GT(wrapping.intrinsicContentSize().height(), 2 * wrapping.fontMetrics().height());
    EXPECT_EQ(wrapping.intrinsicContentSize().width(), 80);
    AutoLayoutTextFiled single("one line");
    // Without word wrap the size is simply the label's usual hint.
    EXPECT_EQ(single.intrinsicContentSize(), single.sizeHint());

    SelectableTextField selectable;
    EXPECT_TRUE(selectable.textInteractionFlags() & Qt::TextSelectableByMouse);
}

}  // namespace
}  // namespace quenda::app
