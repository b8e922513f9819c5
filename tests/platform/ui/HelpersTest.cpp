/*
 * Runs the UI helpers on fixed inputs and compares their text, files, pictures and widget geometry
 * with known results. Larger input sets sit in tables of cases, and each failure prints the input
 * or a label. The tests share no fixture. Those that change process-wide state, the umask and the
 * voice converter, set it back or clear it themselves, and the widget tests wait for a shown
 * window where positions depend on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QTest>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/ui/ColorHelper.h"
#include "platform/ui/FileCopy.h"
#include "platform/ui/ImageHelper.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/StringFormat.h"
#include "platform/ui/StyledText.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/VoiceConversion.h"
#include "tests/support/TempDir.h"

namespace quenda::ui {
namespace {

// Builds text from raw UTF-16 units, so a case can hold a NUL or half a surrogate pair, which an
// ordinary string literal would cut short or could not carry.
QString units(std::initializer_list<char16_t> list) {
    QString text;
    for (char16_t u : list) {
        text.append(QChar(u));
    }
    return text;
}

TEST(MiscHelper, BaseMessageIdsCarryMillisecondsAboveTheLowTwentyBits) {
    // The low 20 bits are dropped and the milliseconds cut to whole seconds: one below 1000 << 20
    // is 999 ms, hence 0. In the last case, low bits that are all set do not carry into the time.
    EXPECT_EQ(MiscHelper::baseMsgIdToTime((1ULL << 20) * 1000 - 1).timeIntervalSince1970, 0);
    EXPECT_EQ(MiscHelper::baseMsgIdToTime((1ULL << 20) * 1000).timeIntervalSince1970, 1);
    EXPECT_EQ(MiscHelper::baseMsgIdToTime((1700000000123ULL << 20) | 0xFFFFF).timeIntervalSince1970,
              1700000000);
}

TEST(MiscHelper, FilterInvalidXmlKeepsWhatXmlCarries) {
    struct Case {
        QString in;
        QString out;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A raw tab stays a tab, but one written as a character reference becomes four spaces.
    // References to a carriage return or another control vanish, in either letter case, while the
    // one for a space is left as written. A surrogate pair survives whole; a lone half is removed.
    const Case cases[] = {
        {"", ""},
        {units({u'a', 0x09, 0x0A, 0x0D, u'b'}), units({u'a', 0x09, 0x0A, 0x0D, u'b'})},
        {units({u'a', 0x00, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, u'b'}), "ab"},
        {units({u'a', 0x7F, 0x85, 0x9F, 0xA0, u'b'}), units({u'a', 0xA0, u'b'})},
        {units({u'x', 0xFFFE, 0xFFFF, 0xFFFD}), units({u'x', 0xFFFD})},
        {"ok" + emoji, "ok" + emoji},
        {units({u'a', 0xD83D}), "a"},
        {units({u'a', 0xDE00, u'b'}), "ab"},
        {"a&#x0A;b&#x0a;c", "a\nb\nc"},
        {"a&#x09;b", "a    b"},
        {"a&#x0d;b&#x1F;c&#X1f;d&#x20;", "abcd&#x20;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MiscHelper::filterInvalidXml(c.in), c.out) << c.in.toStdString();
    }
}

TEST(MiscHelper, QueryItemsFirstOccurrenceWinsAndEmptyKeysAreDropped) {
    // A key without "=" counts as present with an empty value, while "=3" has no key and is
    // dropped. The plus sign stays a plus and does not become a space.
    const auto items = MiscHelper::queryItemFormUrl("http://h/p?a=1&a=2&b&=3&c=%E4%BD%A0+x&d=%FF");
    EXPECT_EQ(items.value("a"), "1");
    EXPECT_TRUE(items.contains("b"));
    EXPECT_EQ(items.value("b"), "");
    EXPECT_FALSE(items.contains(""));
    EXPECT_EQ(items.value("c"), QString::fromUtf8("你+x"));
    EXPECT_EQ(items.value("d"), "");  // not UTF-8 once decoded
    EXPECT_TRUE(MiscHelper::queryItemFormUrl("http://h/p").isEmpty());
}

TEST(MiscHelper, ChecksAndCodings) {
    EXPECT_EQ(MiscHelper::dataToMd5(""), "D41D8CD98F00B204E9800998ECF8427E");
    // Square brackets, the dot and the tilde pass through unescaped, while the asterisk is
    // escaped.
    EXPECT_EQ(MiscHelper::queryStringEncode(QVariant("a b:/?&=;+!@#$()',*[].~")),
              "a%20b%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A[].~");
    EXPECT_EQ(MiscHelper::queryStringEncode(QVariant(42)), "42");
    for (const char* good : {"a@b.cn", "john.doe-1@mail-server.example.com", "A_B@x.Travel"}) {
        EXPECT_TRUE(MiscHelper::isValidEmail(good)) << good;
    }
    for (const char* bad : {"", "a@b", "@b.cn", ".a@b.cn", "a b@c.cn", "a@b..cn", "a@-b.cn"}) {
        EXPECT_FALSE(MiscHelper::isValidEmail(bad)) << bad;
    }
}

TEST(FileCopy, ADestinationIsReplacedOnlyByACompleteCopyAndNeverByItself) {
    quenda::test::TempDir dir{"quenda-file-copy"};
    const auto at = [&](const char* name) { return QString::fromStdString((dir.path() / name).string()); };
    const auto write = [](const QString& path, const std::string& bytes) {
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
    };
    const auto read = [](const QString& path) {
        std::ifstream in(path.toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Larger than one read, so that a copy takes several pieces.
    const std::string large(1024 * 1024 + 17, 'v');
    write(at("source"), large);
    // The link gives the source a second path, so comparing path strings would not notice a copy
    // onto itself.
    std::filesystem::create_symlink(dir.path() / "source", dir.path() / "link");
    std::filesystem::create_directory(dir.path() / "folder");

    struct Case {
        const char* what;
        QString source;
        QString destination;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"a missing source", at("missing"), at("kept"), false},
        {"a folder as the source", at("folder"), at("kept"), false},
        {"onto itself", at("source"), at("source"), false},
        {"onto itself through a link", at("link"), at("source"), false},
        {"onto a folder", at("source"), at("folder"), false},
        {"into a folder that is missing", at("source"), at("nowhere/kept"), false},
        {"over a longer file", at("source"), at("kept"), true},
        {"to a new file", at("source"), at("fresh"), true},
    };
    for (const Case& c : cases) {
        // The old content is rewritten for each case and is longer than the source, 2 MiB against
        // 1 MiB and 17 bytes. A copy that failed to shorten the file would leave old bytes at its
        // end and fail the comparison.
        write(at("kept"), std::string(2 * 1024 * 1024, 'o'));
        const auto error = copyFileReplacing(c.source, c.destination);
        EXPECT_EQ(!error.has_value(), c.copied) << c.what;
        if (c.copied)
            EXPECT_EQ(read(c.destination), large) << c.what;
        else
            EXPECT_EQ(read(at("kept")), std::string(2 * 1024 * 1024, 'o')) << c.what;
        // The source is never touched, and no piece of a copy is left beside the destination.
        EXPECT_EQ(read(at("source")), large) << c.what;
        // The whole folder listing is compared, so a leftover under an unforeseen name also fails.
        // Sorting is needed because directory iteration has no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.destination == at("fresh") ? std::vector<std::string>{"folder", "fresh", "kept", "link", "source"}
                                         : std::vector<std::string>{"folder", "kept", "link", "source"};
        EXPECT_EQ(names, expected) << c.what;
        // Only one case creates this file, and it must go before the next listing. Removing a file
        // that does not exist is no error here.
        std::filesystem::remove(dir.path() / "fresh");
    }
    EXPECT_TRUE(isSameFile(at("link"), at("source")));
    EXPECT_FALSE(isSameFile(at("source"), at("kept")));
    // Equal paths are not enough: a file that does not exist is not the same file as itself.
    EXPECT_FALSE(isSameFile(at("missing"), at("missing")));
}

TEST(MiscHelper, FileTypeIconsAreCachedPerExtensionAsWritten) {
    const auto lower = MiscHelper::iconPathFromFile("/x/report.pdf");
    const auto upper = MiscHelper::iconPathFromFile("/y/OTHER.PDF");
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(*lower, *upper);
    EXPECT_TRUE(lower->endsWith("AppIcons/pdf.png"));
    EXPECT_EQ(QImage(*lower).size(), QSize(48, 48));
    // Another file name with the same extension gets the same path, so the extension decides and
    // not the file.
    EXPECT_EQ(MiscHelper::iconPathFromFile("/z/again.pdf"), lower);
    EXPECT_FALSE(MiscHelper::iconPathFromFile("/x/Makefile"));
    EXPECT_FALSE(MiscHelper::iconPathFromFile(""));
    // An icon written under the common umask is the user's alone.
    if (const auto earlier = MiscHelper::iconPathFromFile("/x/received.quendatesttype"))
        QFile::remove(*earlier);
    const mode_t umask = ::umask(022);
    // With umask 022 a file created with the usual 0666 would end up as 0644, so the expected 0600
    // has to come from the helper. The old umask returns before the assertion, which could leave
    // the test early.
    const auto fresh = MiscHelper::iconPathFromFile("/x/received.quendatesttype");
    ::umask(umask);
    ASSERT_TRUE(fresh);
    struct stat st {};
    ASSERT_EQ(::stat(fresh->toStdString().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QImage(*fresh).size(), QSize(48, 48));
}

TEST(MiscHelper, ReplyPicturesAre254WideAndGrowWhenTheTextWraps) {
    EXPECT_EQ(MiscHelper::generateImage(ReplyQuote{1, "Ann", "short"}).size(), QSize(254, 40));
    // Twenty characters repeated eight times make 160, too long for one line: the width stays 254
    // and the height grows from 40 to 55.
    const QString longText = QString("many words in a row ").repeated(8);
    EXPECT_EQ(MiscHelper::generateImage(ReplyQuote{2, "", longText}).size(), QSize(254, 55));
    const QImage run = MiscHelper::generateImage("Tip", 0x333333, QFont());
    EXPECT_GT(run.width(), 0);
}

TEST(MiscHelper, VoiceConversionGoesThroughTheCodecSeam) {
    test::TempDir dir;
    const std::string voice = (dir.path() / "v.amr").string();
    setHDVoiceConverter(nullptr);
    EXPECT_FALSE(hasHDVoiceConverter());
    EXPECT_EQ(MiscHelper::convertHDVoiceToWav(QString::fromStdString(voice)), "");

    int calls = 0;
    // The converter refers to local variables, so it must be replaced or cleared before the test
    // returns. It has to write the output file, because the second request below is answered from
    // that file.
    setHDVoiceConverter([&](const std::string& in, const std::string& out) {
        ++calls;
        EXPECT_EQ(in, voice);
        std::ofstream(out) << "RIFF";
        return true;
    });
    const QString wav = QString::fromStdString(voice + ".wav");
    EXPECT_EQ(MiscHelper::convertHDVoiceToWav(QString::fromStdString(voice)), wav);
    // Existing output is answered without converting again.
    EXPECT_EQ(MiscHelper::convertHDVoiceToWav(QString::fromStdString(voice)), wav);
    EXPECT_EQ(calls, 1);

    setHDVoiceConverter([](const std::string&, const std::string&) { return false; });
    // The added "2" gives a path with no output yet; the earlier path would be answered from its
    // existing file and never reach the failing converter.
    EXPECT_EQ(MiscHelper::convertHDVoiceToWav(QString::fromStdString(voice + "2")), "");
    setHDVoiceConverter(nullptr);
}

TEST(MiscHelper, AShakenWindowEndsWhereItWas) {
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint origin = window.pos();
    MiscHelper::shakeWindow(&window);
    // The animation is a child of the window and is gone once it has run, so its absence below
    // marks the end of the shake.
    auto* shake = window.findChild<QPropertyAnimation*>();
    ASSERT_NE(shake, nullptr);
    EXPECT_EQ(shake->duration(), 500);
    EXPECT_EQ(shake->keyValueAt(1.0 / 7).toPoint(), origin - QPoint(10, 0));  // 0.05 x 200
    EXPECT_EQ(shake->keyValueAt(2.0 / 7).toPoint(), origin + QPoint(10, 0));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<QPropertyAnimation*>() == nullptr; }, 3000));
    EXPECT_EQ(window.pos(), origin);
}

TEST(ColorHelper, PackedNumbersIgnoreTheHighBits) {
    // All three numbers share the low 24 bits 0xFF8000, that is red 255, green 128 and blue 0.
    // Their high bytes differ and must affect neither the colour nor the opacity.
    for (int32_t value : {0xFF8000, static_cast<int32_t>(0x7AFF8000), -0x00800000 | 0xFF8000}) {
        const QColor c = ColorHelper::colorFromInt(value);
        EXPECT_FLOAT_EQ(c.redF(), 1.0f) << value;
        EXPECT_FLOAT_EQ(c.greenF(), 128.0f / 255.0f) << value;
        EXPECT_FLOAT_EQ(c.blueF(), 0.0f) << value;
        EXPECT_FLOAT_EQ(c.alphaF(), 1.0f);
    }
    EXPECT_EQ(ColorHelper::colorFromLong(0x12FF8000LL), ColorHelper::colorFromInt(0xFF8000));
    EXPECT_NEAR(ColorHelper::colorFromInt(0x7D7C81, 0.5).alphaF(), 0.5, 1e-4);
    EXPECT_EQ(MiscHelper::colorFromLong(0xF6F6F6), QColor(0xF6, 0xF6, 0xF6));
}

TEST(ImageHelper, GreyDarkAndResize) {
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, qRgba(200, 100, 50, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const QImage grey = ImageHelper::convertToGrayscale(image);
    // The weighted sum is 60 + 59 + 5.5 = 124.5, and the cast cuts it to 124.
    const int expected = static_cast<int>(0.3 * 200 + 0.59 * 100 + 0.11 * 50);
    EXPECT_EQ(grey.pixel(0, 0), qRgba(expected, expected, expected, 255));
    EXPECT_EQ(qAlpha(grey.pixel(1, 0)), 0);

    QImage black(1, 1, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    const QRgb veiled = ImageHelper::convertToDark(black).pixel(0, 0);
    // Black is lightened to about 153, which is 0.6 of 255; the tolerance of one allows for
    // rounding.
    EXPECT_NEAR(qRed(veiled), 153, 1);

    // The target size is taken exactly, without keeping the proportions: 2 x 1 becomes 4 x 6. An
    // empty image gives no result.
    EXPECT_EQ(ImageHelper::imageResize(image, QSize(4, 6))->size(), QSize(4, 6));
    EXPECT_FALSE(ImageHelper::imageResize(QImage(), QSize(4, 6)));
}

// "%@" formats fill in one pass and in order: a value holding "%@" stays as typed, a missing
// value is left out, extra values are ignored.
TEST(StringFormat, PlaceholdersFillInOnePassAndInOrder) {
    struct Case {
        QString format;
        QStringList values;
        QString filled;
    } cases[] = {
        {QStringLiteral("“%@” is too large"), {QStringLiteral("a.bin")}, QStringLiteral("“a.bin” is too large")},
        {QStringLiteral("%@ of %@ used"), {QStringLiteral("1 MB"), QStringLiteral("2 MB")}, QStringLiteral("1 MB of 2 MB used")},
        {QStringLiteral("“%@”: %@"), {QStringLiteral("%@.txt"), QStringLiteral("gone")}, QStringLiteral("“%@.txt”: gone")},
        {QStringLiteral("[%@] %@"), {QStringLiteral("x")}, QStringLiteral("[x] ")},
        {QStringLiteral("100% sure"), {QStringLiteral("x")}, QStringLiteral("100% sure")},
    };
    // In the third case, replacing repeatedly from the start would put "gone" into the inserted
    // name and give “gone.txt”: %@ instead.
    for (const auto& c : cases)
        EXPECT_EQ(quenda::ui::fillFormat(c.format, c.values), c.filled) << c.format.toStdString();
}

TEST(StyledText, LinksAppendsAndReplacements) {
    EXPECT_FALSE(StyledText::withLinkText("", "http://x"));
    EXPECT_FALSE(StyledText::withString(QString()));
    const auto link = StyledText::withLinkText("site", "http://x/");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->formatAt(0).anchorHref(), "http://x/");
    EXPECT_TRUE(link->formatAt(3).fontUnderline());

    StyledText text = *StyledText::withString("see ", Qt::red);
    text = text.appending(*link);
    text.appendString(" now");
    EXPECT_EQ(text.text(), "see site now");
    // In "see site now" the link covers positions 4 to 7, so the appended text at 9 must not
    // inherit it.
    EXPECT_EQ(text.formatAt(4).anchorHref(), "http://x/");
    EXPECT_FALSE(text.formatAt(9).isAnchor());

    // Replacing a shorter piece before the link moves the link with its text.
    text.replace(0, 4, StyledText("look at "));
    // Eight characters take the place of four, so the link's start moves from 4 to 8, and the
    // space at 7 stays outside it.
    EXPECT_EQ(text.text(), "look at site now");
    EXPECT_EQ(text.formatAt(8).anchorHref(), "http://x/");
    EXPECT_FALSE(text.formatAt(7).isAnchor());

    QTextDocument document;
    text.appendingLineBreakStyle(LineBreakMode::CharWrap).writeTo(document);
    EXPECT_EQ(document.toPlainText(), "look at site now");
    EXPECT_EQ(document.defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
}

TEST(ViewHelper, ARowLaysOutItsViewsFromTheLeadingEdge) {
    QWidget parent;
    QList<QWidget*> views;
    for (const QSize size : {QSize(10, 8), QSize(20, 16), QSize(30, 4)}) {
        auto* v = new QWidget;
        v->resize(size);
        views.append(v);
    }
    auto* stale = new QWidget(&parent);
    // The guarded pointer turns null when the widget is destroyed, which shows below that a child
    // from before the call was deleted.
    QPointer<QWidget> staleRef(stale);
    ViewHelper::setSubviewsHorizontally(&parent, views, Qt::AlignBottom, 5);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // The width is 10 + 5 + 20 + 5 + 30 = 70 and the height that of the tallest view, 16. Bottom
    // alignment puts the first view at y = 16 - 8 = 8 and the third at 16 - 4 = 12.
    EXPECT_EQ(parent.size(), QSize(70, 16));
    EXPECT_EQ(views[0]->geometry(), QRect(0, 8, 10, 8));
    EXPECT_EQ(views[1]->geometry(), QRect(15, 0, 20, 16));
    EXPECT_EQ(views[2]->geometry(), QRect(40, 12, 30, 4));
    QCoreApplication::processEvents();
    // Deferred deletions are sent explicitly, because processEvents alone need not carry them out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(staleRef.isNull());

    // One view alone fills the row.
    QWidget single;
    auto* only = new QWidget;
    only->resize(12, 12);
    ViewHelper::setSubviewsHorizontally(&single, {only}, Qt::AlignTop, 5);
    single.show();
    // The spacing of 5 applies only between views, so a single one adds nothing to the width.
    EXPECT_EQ(single.size(), QSize(12, 12));
    EXPECT_EQ(only->geometry(), QRect(0, 0, 12, 12));
}

TEST(ViewHelper, ADockedSubviewFollowsItsParentsSize) {
    QWidget parent;
    parent.resize(100, 50);
    auto* child = new QWidget;
    ViewHelper::addSubview(&parent, child, true);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 100, 50));
    parent.show();
    // The parent is shown first because Qt holds back resize events for a hidden widget until it
    // is shown.
    parent.resize(140, 70);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 140, 70));
    ViewHelper::updateHeight(child, 20);
    // A second update must replace the first; equal minimum and maximum fix the height at 30.
    ViewHelper::updateHeight(child, 30);
    EXPECT_EQ(child->minimumHeight(), 30);
    EXPECT_EQ(child->maximumHeight(), 30);
}

}  // namespace
}  // namespace quenda::ui
