/*
 * Builds a text together with a list of format ranges and renders both into a QTextDocument. The
 * appending and replacing functions keep ranges attached to their units by shifting the starts,
 * while formatAt and writeTo resolve overlaps. Ranges stay in the order they were added, neither
 * sorted nor joined, because that order decides which one wins. The line-break mode is held apart
 * from the ranges and takes effect in writeTo.
 */
#include "platform/ui/StyledText.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>

namespace quenda::ui {

std::optional<StyledText> StyledText::withLinkText(const QString& text, const QString& url) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    StyledText styled(text);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(url);
    // The colour is read from the palette now and stored, so a later palette change does not reach
    // this text.
    format.setForeground(QGuiApplication::palette().color(QPalette::Link));
    format.setFontUnderline(true);
    styled.addFormat(0, static_cast<int>(text.size()), format);
    return styled;
}

std::optional<StyledText> StyledText::withString(const QString& text) {
    // Null and empty differ here: an empty but non-null string gives a StyledText with no units.
    if (text.isNull()) {
        return std::nullopt;
    }
    return StyledText(text);
}

std::optional<StyledText> StyledText::withString(const QString& text, const QColor& color) {
    auto styled = withString(text);
    if (styled && !text.isEmpty()) {
        QTextCharFormat format;
        format.setForeground(color);
        styled->addFormat(0, static_cast<int>(text.size()), format);
    }
    return styled;
}

QTextCharFormat StyledText::formatAt(int position) const {
    QTextCharFormat format;
    for (const auto& range : ranges_) {
        if (position >= range.start && position < range.start + range.length) {
            // Merging works per property: with a colour on [0, 5) and an underline on [3, 8),
            // position 4 gets both. Only where two ranges set the same property does the later one
            // override.
            format.merge(range.format);
        }
    }
    return format;
}

void StyledText::addFormat(int start, int length, const QTextCharFormat& format) {
    if (length <= 0) {
        return;
    }
    ranges_.append({start, length, format});
}

// The result keeps this text's line-break mode; the other's is not taken over. Behind "abc", a
// range [0, 2) of the other text becomes [3, 5).
StyledText StyledText::appending(const StyledText& other) const {
    StyledText result = *this;
    const int offset = static_cast<int>(text_.size());
    result.text_ += other.text_;
    for (auto range : other.ranges_) {
        range.start += offset;
        result.ranges_.append(range);
    }
    return result;
}

StyledText StyledText::appendingLineBreakStyle(LineBreakMode mode) const {
    StyledText result = *this;
    result.appendLineBreakStyle(mode);
    return result;
}

void StyledText::appendString(const QString& text) {
    if (!text.isNull()) {
        text_ += text;
    }
}

// The units must lie inside the text, since delta counts the full length. Replacing [2, 4) by
// three units gives delta 1, and a range [1, 5) splits into [1, 2) and [5, 6). With length 0 this
// is an insertion, which also splits a surrounding range, so the new text does not inherit its
// format.
void StyledText::replace(int start, int length, const StyledText& other) {
    const int end = start + length;
    const int delta = static_cast<int>(other.text_.size()) - length;
    QList<QTextLayout::FormatRange> kept;
    for (auto range : ranges_) {
        const int rangeEnd = range.start + range.length;
        if (rangeEnd <= start) {
            kept.append(range);
        } else if (range.start >= end) {
            range.start += delta;
            kept.append(range);
        } else {
            // The range overlaps the replaced units: keep its parts before and after them.
            if (range.start < start) {
                kept.append({range.start, start - range.start, range.format});
            }
            if (rangeEnd > end) {
                kept.append({end + delta, rangeEnd - end, range.format});
            }
        }
    }
    for (auto range : other.ranges_) {
        range.start += start;
        kept.append(range);
    }
    text_.replace(start, length, other.text_);
    ranges_ = std::move(kept);
}

void StyledText::writeTo(QTextDocument& document) const {
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // Split the text at every range boundary and insert each piece with its merged format.
    QList<int> cuts{0, static_cast<int>(text_.size())};
    for (const auto& range : ranges_) {
        cuts.append(range.start);
        cuts.append(range.start + range.length);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // No range starts or ends inside a piece, so the format at its first unit holds for all of it.
    // Ranges [2, 6) and [4, 8) over ten units give the cuts 0, 2, 4, 6, 8, 10 and five pieces.
    // Parts of a range outside the text are clamped away.
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const int from = std::max(0, cuts[i]);
        const int to = std::min(static_cast<int>(text_.size()), cuts[i + 1]);
        if (to > from) {
            cursor.insertText(text_.mid(from, to - from), formatAt(from));
        }
    }
    cursor.endEditBlock();
    // Without a mode the document keeps the wrapping it had; with one, only the wrap mode changes
    // in its default option.
    if (lineBreakMode_) {
        QTextOption option = document.defaultTextOption();
        switch (*lineBreakMode_) {
            case LineBreakMode::WordWrap:
                option.setWrapMode(QTextOption::WordWrap);
                break;
            case LineBreakMode::CharWrap:
                option.setWrapMode(QTextOption::WrapAnywhere);
                break;
            // Clip and the truncating modes all end up as unwrapped lines; no ellipsis is inserted
            // here.
            default:
                option.setWrapMode(QTextOption::NoWrap);
                break;
        }
        document.setDefaultTextOption(option);
    }
}

}  // namespace quenda::ui
