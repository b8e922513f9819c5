// The message contents of a typed text: text runs and links in order.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>

#include "app/chat/compose/EditorContents.h"

namespace quenda::app {

// gtest finds this printer by argument-dependent lookup, so it stands in quenda::app and not in
// the unnamed namespace below, where that lookup would miss it. A failed comparison then shows
// spans as half-open ranges, such as [4, 18), instead of raw bytes.
void PrintTo(const TextLinkSpan& span, std::ostream* out) {
    *out << "[" << span.start << ", " << span.end << ")";
}

namespace {

// Each content as "t:<text>" or "a:<text>><ref>".
std::vector<std::string> describe(const std::vector<ZuBMMessageContentPtr>& contents) {
    std::vector<std::string> out;
    for (const auto& content : contents) {
        // The casts tell the kinds apart at run time. Content of another kind, or a null pointer,
        // becomes "?" instead of being left out, so it fails the comparison.
        if (auto text = std::dynamic_pointer_cast<ZuBMMessageContentText>(content))
            out.push_back("t:" + text->text);
        else if (auto href = std::dynamic_pointer_cast<ZuBMMessageContentHref>(content))
            out.push_back("a:" + href->text + ">" + href->ref);
        else
            out.push_back("?");
    }
    return out;
}

TEST(EditorContentsTest, TextRunsAndLinksInOrder) {
    const struct {
        const char* typed;
        std::vector<std::string> contents;
    } cases[] = {
        {"", {}},
        {"hello", {"t:hello"}},
        {"hi http://a.example/x", {"t:hi ", "a:http://a.example/x>http://a.example/x"}},
        {"http://a.example", {"a:http://a.example>http://a.example"}},
        {"see www.b.example, ok", {"t:see ", "a:www.b.example>http://www.b.example", "t:, ok"}},
        {"mail bob@c.example.", {"t:mail ", "a:bob@c.example>mailto:bob@c.example", "t:."}},
        {"mailto:bob@c.example", {"t:mailto:", "a:bob@c.example>mailto:bob@c.example"}},
        {"write to mailto:bob@c.example.", {"t:write to ", "t:mailto:", "a:bob@c.example>mailto:bob@c.example", "t:."}},
        {"HTTPS://x.example ftp://f.example", {"a:HTTPS://x.example>HTTPS://x.example", "t: ", "a:ftp://f.example>ftp://f.example"}},
        {"http://u@h.example", {"a:http://u@h.example>http://u@h.example"}},
        {"file:///etc/passwd", {"t:file:///etc/passwd"}},
        {"open smb://share.example/x now", {"t:open ", "t:smb://share.example/x", "t: now"}},
        {"smb://u@share.example", {"t:smb://u@share.example"}},
        {"javascript://x.example/%0aalert", {"t:javascript://x.example/%0aalert"}},
        {"www.a.example/?u=http://b.example", {"a:www.a.example/?u=http://b.example>http://www.a.example/?u=http://b.example"}},
        {"a\nhttps://x.example/p?q=1 b", {"t:a\n", "a:https://x.example/p?q=1>https://x.example/p?q=1", "t: b"}},
        {"no link: a@b", {"t:no link: a@b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(contentsOfText(QString::fromUtf8(c.typed))), c.contents) << c.typed;
}

// The links as the regular expression of their rules finds them, one after the other.
std::vector<TextLinkSpan> linksByPattern(const QString& text) {
    // Static, so the pattern is compiled once for the thousands of calls below. Where two
    // alternatives could start at the same place, the earlier one wins. \s covers ASCII white
    // space only, since the Unicode properties option is off: a no-break space or U+3000 does not
    // end a link.
    static const QRegularExpression links(
        QStringLiteral(R"((?:mailto:)?[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"
                       R"(|[A-Za-z][A-Za-z0-9+.-]*://[^\s<>"]+)"
                       R"(|www\.[^\s<>"]+)"));
    std::vector<TextLinkSpan> spans;
    for (auto it = links.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        // Offsets count UTF-16 units, so an emoji in front of a link moves it by two.
        spans.push_back({match.capturedStart(), match.capturedEnd()});
    }
    return spans;
}

// The hand-written link finder against the rules' regular expression: tricky texts, then many
// texts made of the pieces links are built from and broken by.
TEST(EditorContentsTest, LinkFinderAgreesWithThePattern) {
    const QString tricky[] = {
        QStringLiteral("mailto:mailto:bob@c.example"),
        QStringLiteral("mailto:@x.example mailto: a@b.cd.e"),
        QStringLiteral("a@b.c.de.f1 a@b..cd a@-.xy a@.xy a@b.x a@b.xy.z9"),
        QStringLiteral("x@y@z.example a.b%c+d-e_f@g-h.ij"),
        QStringLiteral("xhttp://a.example (http://b.example) <https://c.example>\"quoted\""),
        QStringLiteral("a+b.c-d://e 9http://f h:// h://< h://x<y"),
        QStringLiteral("wwww.a www. www.< awww.b www.www.c mailto:www.d@e.fg"),
        QStringLiteral("bob@c.example.\thttp://a.example/\u00a0tail\u3000more\u2028line"),
        QStringLiteral(
            "\u4e2d\u6587http://a.example/\u4e2d\u6587 \u00e9@b.example \U0001F600www.x"),
        QStringLiteral("@@:// ://x www.@a.bc mailto:http://a.example"),
    };
    for (const QString& text : tricky)
        EXPECT_EQ(findTextLinks(text), linksByPattern(text)) << text.toStdString();

    const char16_t* pieces[] = {
        u"a",  u"Z",      u"9",       u".",      u"_",          u"%", u"+", u"-",   u"@",  u":",
        u"/",  u"://",    u"mailto:", u"www.",   u"w",          u"<", u">", u"\"",  u" ",  u"\t",
        u"\n", u"\u00a0", u"\u3000",  u"\u00e9", u"\U0001F600", u",", u")", u"com", u"ex", u"'"};
    // The fixed seed gives the same texts on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(46);
    // Both bounds of the distribution are inclusive, hence the size less one.
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        for (int k = length(random); k > 0; --k)
            text += QString::fromUtf16(pieces[pick(random)]);
        // ASSERT ends the test at the first text that differs, where EXPECT could print thousands
        // of failures with one cause.
        ASSERT_EQ(findTextLinks(text), linksByPattern(text)) << text.toStdString();
    }
}

}  // namespace
}  // namespace quenda::app
