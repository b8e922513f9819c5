#include "app/chat/compose/EditorContents.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace quenda::app {

namespace {

// The character classes of the links; all ASCII.
constexpr bool textLinkIsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool textLinkIsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool textLinkIsAlnum(char16_t c) {
    return textLinkIsLetter(c) || (c >= u'0' && c <= u'9');
}
bool textLinkIsLocal(char16_t c) {
    return textLinkIsAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}
bool textLinkIsDomain(char16_t c) {
    return textLinkIsAlnum(c) || c == u'.' || c == u'-';
}
bool textLinkIsScheme(char16_t c) {
    return textLinkIsAlnum(c) || c == u'+' || c == u'.' || c == u'-';
}
bool textLinkIsTail(char16_t c) {
    return c != u'<' && c != u'>' && c != u'"';
}

// What an ASCII character may begin: white space, or the mark every link holds ("@", "://",
// "www.").
enum class TextLinkKind : uint8_t { Other, Space, At, Colon, W };
constexpr std::array<TextLinkKind, 0x80> kTextLinkKinds = [] {
    std::array<TextLinkKind, 0x80> kinds{};
    for (char16_t c = 0; c < 0x80; ++c)
        kinds[c] = textLinkIsSpace(c) ? TextLinkKind::Space : TextLinkKind::Other;
    kinds[u'@'] = TextLinkKind::At;
    kinds[u':'] = TextLinkKind::Colon;
    kinds[u'w'] = TextLinkKind::W;
    return kinds;
}();

// The links of one stretch of text without white space (no link runs across white space),
// appended to `links` with their places in the whole text.
void textLinksOfStretch(const char16_t* s, qsizetype begin, qsizetype end,
                        std::vector<TextLinkSpan>& links) {
    // The last run of characters of one class found: any place inside it has the same end.
    struct Run {
        qsizetype from = -1;
        qsizetype to = -1;
    };
    auto runEnd = [s, end](qsizetype at, auto inClass, Run& last) {
        if (at >= last.from && at <= last.to)
            return last.to;
        qsizetype k = at;
        while (k < end && inClass(s[k]))
            ++k;
        last = {at, k};
        return k;
    };
    Run local, scheme, tail, domain;
    // The end of the address whose domain starts at `at` (just after its "@"), -1 if none: the
    // longest domain run that still ends with "." and two or more letters.
    qsizetype domainFor = -1;
    qsizetype domainEnd = -1;
    auto addressEnd = [&](qsizetype at) {
        if (at == domainFor)
            return domainEnd;
        const qsizetype to = runEnd(at, textLinkIsDomain, domain);
        domainFor = at;
        domainEnd = -1;
        for (qsizetype dot = to - 1; dot > at; --dot) {
            if (s[dot] != u'.')
                continue;
            qsizetype letters = dot + 1;
            while (letters < end && textLinkIsLetter(s[letters]))
                ++letters;
            if (letters - dot > 2) {
                domainEnd = letters;
                break;
            }
        }
        return domainEnd;
    };
    static constexpr char16_t kMailto[] = u"mailto:";
    qsizetype p = begin;
    while (p < end) {
        const char16_t c = s[p];
        // Every link starts with a character an address may start with.
        if (!textLinkIsLocal(c)) {
            ++p;
            continue;
        }
        qsizetype found = -1;
        // An address, "mailto:" taken first when it is there.
        qsizetype local0 = p;
        if (end - p >= 7 && std::equal(kMailto, kMailto + 7, s + p))
            local0 = p + 7;
        const qsizetype at = runEnd(local0, textLinkIsLocal, local);
        if (at > local0 && at < end && s[at] == u'@')
            found = addressEnd(at + 1);
        // A URL with a scheme.
        if (found < 0 && textLinkIsLetter(c)) {
            const qsizetype colon = runEnd(p + 1, textLinkIsScheme, scheme);
            if (end - colon >= 4 && s[colon] == u':' && s[colon + 1] == u'/' &&
                s[colon + 2] == u'/' && textLinkIsTail(s[colon + 3]))
                found = runEnd(colon + 3, textLinkIsTail, tail);
        }
        // A "www." host.
        if (found < 0 && c == u'w' && end - p >= 5 && s[p + 1] == u'w' && s[p + 2] == u'w' &&
            s[p + 3] == u'.' && textLinkIsTail(s[p + 4]))
            found = runEnd(p + 4, textLinkIsTail, tail);
        if (found < 0) {
            ++p;
            continue;
        }
        links.push_back({p, found});
        p = found;
    }
}

// The schemes whose addresses become links, in any case.
bool isLinkScheme(QStringView scheme) {
    for (const QStringView allowed :
         {QStringView(u"http"), QStringView(u"https"), QStringView(u"ftp")}) {
        if (scheme.compare(allowed, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// UTF-8 of a run; ASCII, the usual case, narrowed four units at a time.
std::string textLinkUtf8(QStringView run) {
    const char16_t* s = run.utf16();
    const size_t n = static_cast<size_t>(run.size());
    std::string out(n, '\0');
    char* d = out.data();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t units;
        std::memcpy(&units, s + i, sizeof units);
        if (units & 0xFF80FF80FF80FF80u)
            break;
        d[i] = static_cast<char>(s[i]);
        d[i + 1] = static_cast<char>(s[i + 1]);
        d[i + 2] = static_cast<char>(s[i + 2]);
        d[i + 3] = static_cast<char>(s[i + 3]);
    }
    for (; i < n; ++i) {
        if (s[i] >= 0x80) {
            out.resize(i);
            const QByteArray rest = run.sliced(static_cast<qsizetype>(i)).toUtf8();
            out.append(rest.constData(), static_cast<size_t>(rest.size()));
            return out;
        }
        d[i] = static_cast<char>(s[i]);
    }
    return out;
}

}  // namespace

std::vector<TextLinkSpan> findTextLinks(QStringView text) {
    std::vector<TextLinkSpan> links;
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    // Every link holds an "@", a "://" or a "www.": only stretches with one are searched.
    qsizetype begin = 0;
    bool marked = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x80)
            continue;
        const TextLinkKind kind = kTextLinkKinds[c];
        if (kind == TextLinkKind::Other)
            continue;
        if (kind == TextLinkKind::Space) {
            if (marked)
                textLinksOfStretch(s, begin, i, links);
            begin = i + 1;
            marked = false;
        } else if (!marked) {
            marked = kind == TextLinkKind::At ||
                     (kind == TextLinkKind::Colon && n - i >= 3 && s[i + 1] == u'/' &&
                      s[i + 2] == u'/') ||
                     (kind == TextLinkKind::W && n - i >= 4 && s[i + 1] == u'w' &&
                      s[i + 2] == u'w' && s[i + 3] == u'.');
        }
    }
    if (marked)
        textLinksOfStretch(s, begin, n, links);
    return links;
}

std::vector<ZuBMMessageContentPtr> contentsOfText(QStringView text) {
    const std::vector<TextLinkSpan> links = findTextLinks(text);
    std::vector<ZuBMMessageContentPtr> contents;
    contents.reserve(2 * links.size() + 1);
    auto addText = [&](QStringView run) {
        if (run.isEmpty())
            return;
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = textLinkUtf8(run);
        contents.push_back(std::move(content));
    };
    qsizetype at = 0;
    for (const TextLinkSpan& span : links) {
        QStringView link = text.sliced(span.start, span.end - span.start);
        // Sentence punctuation after a link is not part of it.
        while (!link.isEmpty() && QStringView(u".,;:!?)'").contains(link.back()))
            link.chop(1);
        addText(text.sliced(at, span.start - at));
        at = span.start + link.size();
        const qsizetype colon = link.indexOf(u"://");
        const bool hasScheme =
            colon > 0 && std::all_of(link.begin(), link.begin() + colon,
                                     [](QChar c) { return textLinkIsScheme(c.unicode()); });
        if (hasScheme && !isLinkScheme(link.first(colon))) {
            // Only web and file-server addresses become links; any other scheme (a local
            // file, a share, a script) reaches the other side as the text typed.
            addText(link);
            continue;
        }
        auto href = std::make_shared<ZuBMMessageContentHref>();
        if (!hasScheme && link.contains(u'@')) {
            // An address; a "mailto:" typed before it stays text.
            QStringView address = link;
            if (link.startsWith(u"mailto:", Qt::CaseInsensitive)) {
                addText(link.first(7));
                address = link.sliced(7);
            }
            href->text = textLinkUtf8(address);
            href->ref = "mailto:" + href->text;
        } else {
            href->text = textLinkUtf8(link);
            href->ref = link.startsWith(u"www.") ? "http://" + href->text : href->text;
        }
        contents.push_back(std::move(href));
    }
    addText(text.sliced(at));
    return contents;
}

}  // namespace quenda::app
