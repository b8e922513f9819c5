// The profile texts and birthday functions, and the person card view: its geometry, its drawing
// with and without a portrait, its clicks and the header blur that a newer portrait overtakes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "app/profiles/CardScrollBar.h"
#include "app/profiles/ContactCardRows.h"
#include "app/profiles/ProfileCalendar.h"
#include "app/profiles/ProfileText.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/toolkit/AppStrings.h"
#include "platform/ui/StringTable.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using namespace ProfileText;

TEST(ProfileCalendar, DaysOfAMonth) {
    struct Case {
        int32_t year, month, days;
    } cases[] = {{2000, 2, 29}, {1900, 2, 28}, {2001, 4, 30}, {0, 2, 31},
                 {2001, 0, 31}, {2016, 2, 29}, {2015, 2, 28}, {2016, 12, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(getDaysInSomeYearsAndMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
    EXPECT_EQ(getNowYearsInLocalTimeZone(), QDate::currentDate().year());
}

TEST(ProfileText, ParsesBirthdaysAsTheTableSays) {
    const int32_t n = getNowYearsInLocalTimeZone();
    const std::string next = std::to_string(n + 1) + "-1-1";
    struct Case {
        std::optional<std::string> text;
        std::optional<ParsedBirthday> parsed;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"0-0-0", std::nullopt},
        {"1899-5-6", std::nullopt},
        {"1990-5", std::nullopt},
        {"1990-5-6-7", std::nullopt},
        {next, std::nullopt},
        {"1900-1-1", ParsedBirthday{n - 1900, 1900, 1, 1}},
        {"1990-13-45", ParsedBirthday{n - 1990, 1990, 13, 45}},
        {"1990-05-06", ParsedBirthday{n - 1990, 1990, 5, 6}},
        {"1990-x-6", ParsedBirthday{n - 1990, 1990, 0, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBirthday(c.text), c.parsed) << c.text.value_or("(nil)");
}

TEST(ProfileText, PersonLineDashesAndLinks) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    const int32_t n = getNowYearsInLocalTimeZone();
    const QString birthday = ui::localized(QStringLiteral("v3UserInfoViewController_Birthday"))
                                 .arg(n - 1990)
                                 .arg(3)
                                 .arg(7);
    EXPECT_EQ(makePersonInfoString(0, "0-0-0"), QStringLiteral("-"));
    EXPECT_EQ(makePersonInfoString(2, std::nullopt), QStringLiteral("Female"));
    EXPECT_EQ(makePersonInfoString(1, "1990-3-7"), QStringLiteral("Male  ") + birthday);
    EXPECT_EQ(makePersonInfoString(9, "1990-3-7"), birthday);

    EXPECT_EQ(replaceEmptyString2ShowString(std::nullopt), QStringLiteral("-"));
    EXPECT_EQ(replaceEmptyString2ShowString(""), QStringLiteral("-"));
    EXPECT_EQ(replaceEmptyString2ShowString(" "), QStringLiteral(" "));

    EXPECT_FALSE(creatAttributedStringWithLinkText(std::nullopt, QUrl("https://a.b")));
    EXPECT_FALSE(creatplaceholderAttributedString(std::nullopt, QFont()));
    const auto link =
        creatAttributedStringWithLinkText(QStringLiteral("go"), QUrl("https://a.b/c"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->formatAt(0).anchorHref(), QStringLiteral("https://a.b/c"));
    EXPECT_EQ(link->formatAt(1).foreground().color(), QColor(55, 137, 241));
    EXPECT_EQ(link->formatAt(1).font().pixelSize(), 13);
    const auto placeholder = creatplaceholderAttributedString(QStringLiteral("hint"), QFont());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->formatAt(0).foreground().color().alphaF(), 0.8f);
}

TEST(ProfileText, MailLinksEncodeTheAddressAndCutsKeepSurrogatePairs) {
    EXPECT_EQ(mailtoURL(QStringLiteral("ann@corp.test")).toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:ann@corp.test?subject=Mail%20from%20MacZu!"));
    // A "?" or "&" in the address cannot start a header of its own.
    const QString hostile =
        mailtoURL(QStringLiteral("a@b.c?cc=x@y.z&body=hi")).toString(QUrl::FullyEncoded);
    EXPECT_EQ(hostile,
              QStringLiteral("mailto:a@b.c%3Fcc%3Dx@y.z%26body%3Dhi?subject=Mail%20from%20MacZu!"));
    EXPECT_EQ(QUrl(hostile).query(), QStringLiteral("subject=Mail from MacZu!"));

    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    struct Case {
        QString text;
        int limit;
        QString cut;
    } cases[] = {
        {QStringLiteral("abc"), 20, QStringLiteral("abc")},
        {QString(25, QLatin1Char('x')), 20, QString(20, QLatin1Char('x'))},
        {QString(19, QLatin1Char('x')) + smile, 20, QString(19, QLatin1Char('x'))},
        {QString(18, QLatin1Char('x')) + smile + QStringLiteral("y"), 20,
         QString(18, QLatin1Char('x')) + smile},
        {QString(8, QLatin1Char('x')) + smile, 9, QString(8, QLatin1Char('x'))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutText(c.text, c.limit), c.cut) << c.text.toStdString();
}

QImage portrait(QColor color) {
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    QPainter p(&image);
    p.fillRect(30, 30, 60, 60, Qt::yellow);
    return image;
}

TEST(PersonInfoView, GeometryDrawingClicksAndTheLatestBlur) {
    V3PersonInfoView view;
    view.resize(390, 640);
    EXPECT_EQ(view.headerRect(), QRect(0, 0, 390, 200));
    EXPECT_EQ(view.portraitRect(), QRect(155, 34, 80, 80));
    EXPECT_EQ(view.ringRect(), QRect(153, 32, 84, 84));
    EXPECT_EQ(view.headbgColor, QColor(207, 207, 206));
    view.show();

    // Without a portrait: the card and the plain band (the tint arrives as the blur of nothing).
    QImage plain = view.grab().toImage();
    EXPECT_EQ(QColor(plain.pixel(20, 100)), QColor(207, 207, 206));
    EXPECT_EQ(QColor(plain.pixel(200, 400)), QColor(Qt::white));

    // Two portraits in quick succession: only the later one's blur stays.
    view.setHeadimage(portrait(Qt::red));
    view.setHeadimage(portrait(Qt::blue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.blursApplied() >= 1; }, 5000));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());  // the other blur has ended too
    EXPECT_EQ(view.blursApplied(), 1u) << "the overtaken blur was dropped";
    ASSERT_TRUE(view.filterImage());
    const QImage drawn = view.grab().toImage();
    const QColor band(drawn.pixel(10, 190));
    EXPECT_GT(band.blue(), band.red()) << "the header shows the newer portrait's blur";
    const QColor centre(drawn.pixel(195, 74));
    EXPECT_EQ(centre, QColor(Qt::yellow)) << "the portrait inside its circle";
    // The card's light rim runs along its edge over the band, with or without a portrait.
    const QImage* const cards[] = {&plain, &drawn};
    for (const QImage* image : cards) {
        const QColor rim(image->pixel(100, 0)), inside(image->pixel(100, 2));
        for (const auto& [edge, in] :
             {std::pair{rim.red(), inside.red()}, std::pair{rim.green(), inside.green()},
              std::pair{rim.blue(), inside.blue()}})
            EXPECT_GE(edge, std::min(255, in + 40))
                << (image == &plain ? "plain card" : "card with a portrait");
    }
    quenda::test::saveScreenshot(&view, QStringLiteral("person-card-view"));

    int clicks = 0;
    view.action = [&clicks](V3PersonInfoView*) { ++clicks; };
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(200, 400));
    EXPECT_EQ(clicks, 1);
    view.action = nullptr;
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(200, 400));
    EXPECT_EQ(clicks, 1);
}

// The header band comes drawn from the background; it must be the very pixels the card draws
// itself: after a portrait's blur, handing the card the same blur again makes it draw the band
// on the main thread, and nothing may change. Also after the card grew taller (the band is
// reused) and for a card without portrait (the tint alone).
TEST(PersonInfoView, TheBandFromTheBackgroundIsWhatTheCardDrawsItself) {
    QImage large(1600, 1600, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&large);
        for (int y = 0; y < 1600; y += 40)
            for (int x = 0; x < 1600; x += 40)
                p.fillRect(x, y, 40, 40, QColor::fromHsv((x + 2 * y) % 360, 180, 230));
    }
    struct Case {
        const char* what;
        std::optional<QImage> portrait;
        QSize before, after;
    } const cases[] = {
        {"a large portrait", large, QSize(390, 640), QSize(390, 640)},
        {"a portrait, the card grown taller", portrait(Qt::blue), QSize(390, 640), QSize(390, 690)},
        {"no portrait", std::nullopt, QSize(390, 690), QSize(390, 690)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V3PersonInfoView view;
        view.resize(c.before);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setHeadimage(c.portrait);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.blursApplied() == 1; }, 5000));
        view.resize(c.after);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        const QImage fromBackground = view.grab().toImage();
        view.setFilterImage(view.filterImage());
        const QImage drawnHere = view.grab().toImage();
        ASSERT_EQ(fromBackground.size(), drawnHere.size());
        EXPECT_TRUE(fromBackground == drawnHere) << "the band's pixels differ";
        if (c.portrait) {
            EXPECT_NE(QColor(drawnHere.pixel(195, 74)), QColor(207, 207, 206))
                << "the portrait is in its circle";
        }
    }
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The card's shadow is painted on its parent around the card (and nowhere else), and follows
// it; a portrait and its blur repaint the header band, not the rows below it.
TEST(PersonInfoView, ShadowAroundTheCardAndBlursRepaintOnlyTheBand) {
    QWidget parent;
    parent.resize(400, 660);
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    auto* view = new V3PersonInfoView(&parent);
    view->setGeometry(5, 5, 390, 650);
    auto* row = new QLabel(QStringLiteral("a row"), view);
    row->setGeometry(75, 400, 200, 17);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    const QImage shown = parent.grab().toImage();
    struct Probe {
        QPoint at;
        bool shaded;
    } probes[] = {
        {{4, 300}, true},                          // just left of the card
        {{200, 655}, true},                        // just below it
        {{1, 300}, false},                         // beyond the shadow's reach
        {{200, 659}, false}, {{200, 300}, false},  // the white card itself
    };
    for (const Probe& probe : probes) {
        const QColor c(shown.pixel(probe.at));
        EXPECT_EQ(c.red() < 250, probe.shaded)
            << probe.at.x() << "," << probe.at.y() << " " << c.name().toStdString();
    }
    // Moved, the shadow goes with the card.
    view->move(20, 5);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    const QImage moved = parent.grab().toImage();
    EXPECT_LT(QColor(moved.pixel(19, 300)).red(), 250);
    EXPECT_EQ(QColor(moved.pixel(4, 300)), QColor(Qt::white));

    PaintCounter rows;
    row->installEventFilter(&rows);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    rows.paints = 0;
    const uint64_t applied = view->blursApplied();
    view->setHeadimage(portrait(Qt::blue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->blursApplied() > applied; }, 5000));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(rows.paints, 0) << "a row below the band was repainted for the blur";
    const QImage blurred = parent.grab().toImage();
    EXPECT_GT(QColor(blurred.pixel(35, 190)).blue(), QColor(blurred.pixel(35, 190)).red());
    view->repaint();
    EXPECT_GT(rows.paints, 0) << "the counter sees a repaint of the whole card";
}

// The card's scroll bar looks as a plain one of the same range, and keeps its picture while
// nothing it is drawn from changes.
TEST(CardScrollBar, LooksAsAPlainBarAndDrawsAnewOnlyOnAChange) {
    QWidget window;
    window.resize(70, 320);
    auto* card = new CardScrollBar(&window);
    auto* plain = new QScrollBar(Qt::Vertical, &window);
    for (QScrollBar* bar : {static_cast<QScrollBar*>(card), plain}) {
        bar->setRange(0, 500);
        bar->setPageStep(440);
        bar->resize(bar->sizeHint().width(), 300);
    }
    // Away from the pointer (which sits at the screen's corner here): no part is hovered.
    card->move(10, 10);
    plain->move(40, 10);
    window.move(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(card->grab().toImage(), plain->grab().toImage());
    const int drawn = card->drawings();
    EXPECT_GE(drawn, 1);
    card->repaint();
    card->repaint();
    EXPECT_EQ(card->drawings(), drawn) << "an unchanged bar is copied, not drawn";
    // Another card's bar of the same look shows the picture the first one drew.
    auto* another = new CardScrollBar(&window);
    another->setRange(0, 500);
    another->setPageStep(440);
    another->setGeometry(QRect(QPoint(10, 10), card->size()));
    EXPECT_EQ(another->grab().toImage(), plain->grab().toImage()) << "shared";
    EXPECT_EQ(another->drawings(), 0);
    delete another;
    for (QScrollBar* bar : {static_cast<QScrollBar*>(card), plain})
        bar->setValue(250);
    EXPECT_EQ(card->grab().toImage(), plain->grab().toImage()) << "moved";
    EXPECT_GT(card->drawings(), drawn);
}

// A row's plain value shows its text literally and can be selected with the mouse; keys and
// values have the label font whether their block hands it down or not.
TEST(ContactCardRows, PlainValuesAreSelectableAndRowsHaveTheLabelFont) {
    QWidget window;
    window.resize(400, 100);
    auto* plainBlock = new QWidget(&window);
    plainBlock->setGeometry(0, 0, 400, 50);
    auto* fontBlock = new QWidget(&window);
    fontBlock->setGeometry(0, 50, 400, 50);
    fontBlock->setFont(labelFont());
    const QString text = QStringLiteral("<b>grace@corp.test</b> value");
    QLabel* values[2] = {};
    int i = 0;
    for (QWidget* block : {plainBlock, fontBlock}) {
        QLabel* key = makeKeyLabel(block, keyText(QStringLiteral("Mail")), 36, 37, 10);
        values[i] = makeValueLabel(block, ShownRow{text, std::nullopt}, 75, 278, 10);
        for (const QLabel* label : {key, values[i]})
            EXPECT_EQ(label->font().pixelSize(), labelFont().pixelSize()) << i;
        EXPECT_EQ(values[i]->textFormat(), Qt::PlainText);
        EXPECT_EQ(values[i]->text(), text);
        // Its tool tip too shows the text as it is, markup and all.
        EXPECT_EQ(quenda::test::shownToolTip(values[i]), text);
        ++i;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first value is first come over by the pointer, the second pressed at once: either
    // way it selects, and coming over it changes nothing of its look.
    {
        const QImage before = values[0]->grab().toImage();
        QEnterEvent enter(QPointF(1, 8), values[0]->mapToGlobal(QPointF(1, 8)),
                          values[0]->mapToGlobal(QPointF(1, 8)));
        QApplication::sendEvent(values[0], &enter);
        EXPECT_EQ(values[0]->grab().toImage(), before);
    }
    for (QLabel* value : values) {
        EXPECT_FALSE(value->hasSelectedText());
        QTest::mousePress(value, Qt::LeftButton, {}, QPoint(1, 8));
        // A drag with the button held (QTest's own move carries no buttons).
        const QPoint end(value->width() - 2, 8);
        QMouseEvent drag(QEvent::MouseMove, end, value->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(value, &drag);
        QTest::mouseRelease(value, Qt::LeftButton, {}, QPoint(value->width() - 2, 8));
        EXPECT_EQ(value->selectedText(), text);
    }
}

}  // namespace
}  // namespace quenda::app
