#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <optional>

class QTextDocument;

namespace quenda::ui {

// How the lines of a styled text break, for the whole text.
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

// A text with character formats over ranges (links, colours, underline, tool tips) and an
// optional line-break mode; ranges count UTF-16 units, as QString does. A value type.
class StyledText {
  public:
    StyledText() = default;
    explicit StyledText(QString text) : text_(std::move(text)) {}

    // The whole text as a link to the URL (its full text), in the system link colour and
    // underlined; nothing for an empty text.
    static std::optional<StyledText> withLinkText(const QString& text, const QString& url);
    // The text without formats; nothing for a null text.
    static std::optional<StyledText> withString(const QString& text);
    // The text in one foreground colour; nothing for a null text.
    static std::optional<StyledText> withString(const QString& text, const QColor& color);

    const QString& text() const { return text_; }
    const QList<QTextLayout::FormatRange>& ranges() const { return ranges_; }
    std::optional<LineBreakMode> lineBreakMode() const { return lineBreakMode_; }

    // The format in effect at a position (the last range covering it wins).
    QTextCharFormat formatAt(int position) const;
    void addFormat(int start, int length, const QTextCharFormat& format);

    // A copy followed by the other text, its ranges moved behind this text.
    StyledText appending(const StyledText& other) const;
    StyledText appendingLineBreakStyle(LineBreakMode mode) const;
    // Appends plain text (no format); a null text does nothing.
    void appendString(const QString& text);
    void appendLineBreakStyle(LineBreakMode mode) { lineBreakMode_ = mode; }
    // Replaces the units [start, start + length) by the other text, moving, cutting or
    // dropping the ranges around it.
    void replace(int start, int length, const StyledText& other);

    // Writes the text with its formats into the document, replacing its content.
    void writeTo(QTextDocument& document) const;

  private:
    QString text_;
    QList<QTextLayout::FormatRange> ranges_;
    std::optional<LineBreakMode> lineBreakMode_;
};

}  // namespace quenda::ui
