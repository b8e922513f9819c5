/*
 * Makes file-type icons and small text pictures, cleans and decodes text, and opens links for the
 * windows and message code. The class holds no data: what outlasts a call is on disk, such as the
 * icon files that iconPathFromFile finds again. Where a step can fail, the caller gets an empty
 * optional, an empty text or false. The longest path is openLink: it completes the text to a URL,
 * has it classified, cuts a mailto link down with mailFieldsOnly and hands the result to the
 * workspace. Icon making and window shaking use QPixmap and QWidget, so they belong on the GUI
 * thread.
 */
#include "platform/ui/MiscHelper.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/ParsedUrl.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/ui/ColorHelper.h"
#include "platform/ui/VoiceConversion.h"
#include "platform/ui/Workspace.h"

namespace quenda::ui {

namespace {

// A mailto link with its address and only the fields a mail program fills into a new message
// (cc, bcc, subject, body); any other field, such as one that names a file to attach, is left
// out. Field names are compared decoded and without regard to case.
QUrl mailFieldsOnly(const QUrl& url) {
    QUrl plain;
    plain.setScheme(QStringLiteral("mailto"));
    plain.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    QStringList kept;
    // The query is split while still encoded, so a "%26" inside a subject or body is not taken for
    // a separator between fields.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& field : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Decoding the name first lets "%63c" count as "cc". The field itself is kept in its
        // encoded form: "cc=x&other=y&subject=Hi" becomes "cc=x&subject=Hi".
        const QString name =
            QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toLatin1()).toLower();
        if (name == QLatin1String("cc") || name == QLatin1String("bcc") ||
            name == QLatin1String("subject") || name == QLatin1String("body")) {
            kept << field;
        }
    }
    if (!kept.isEmpty()) {
        plain.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return plain;
}

QFont labelFont(qreal size) {
    // Layout sizes are points, which are Qt's logical pixels.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(static_cast<int>(size));
    return font;
}

// The height of a text laid out by words in a box of the given width.
qreal wrappedHeight(const QString& text, const QFont& font, qreal width) {
    // The 100 is just the layout box's height; the rectangle returned may be taller when the text
    // wraps over many lines.
    const QFontMetricsF metrics(font);
    return metrics
        .boundingRect(QRectF(0, 0, width, 100), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                      text)
        .height();
}

// Judges one UTF-16 unit. Surrogates fall outside the ranges, so filterInvalidXml must pair them
// before it asks here; 0x7F to 0x9F are dropped as well.
bool keptXmlUnit(char16_t u) {
    return u == 0x09 || u == 0x0A || u == 0x0D || (u >= 0x20 && u <= 0x7E) ||
           (u >= 0xA0 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
}

// Percent-decoding that fails on text that is not UTF-8 once decoded.
std::optional<QString> decodedQueryPart(const QString& part) {
    // Only percent escapes are decoded, so a "+" stays a plus. "%FF" decodes to a byte that is not
    // UTF-8 and yields nothing.
    const QByteArray bytes = QByteArray::fromPercentEncoding(part.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

QString MiscHelper::dataToMd5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex())
        .toUpper();
}

std::optional<QString> MiscHelper::iconPathFromFile(const QString& path) {
    const QFileInfo info(path);
    if (info.fileName().isEmpty() || info.suffix().isEmpty()) {
        return std::nullopt;
    }
    const auto folder = ZuBMAppFileManager(0).createShareDirectoryIfNotExitsWithPath("AppIcons");
    if (!folder) {
        return std::nullopt;
    }
    // The last extension names the cache file: "a.tar.gz" and "b.gz" share "gz.png". Once that
    // file exists, the theme is not asked again.
    const QString iconPath =
        QDir(QString::fromStdString(*folder)).filePath(info.suffix() + QStringLiteral(".png"));
    if (QFileInfo::exists(iconPath)) {
        return iconPath;
    }
    // MatchExtension goes by the name alone, so the file need not exist and its content is not
    // read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) {
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    }
    QImage image = icon.pixmap(48, 48).toImage();
    // With no icon to be had, a transparent picture is stored, so the caller still gets a path and
    // later calls find the file.
    if (image.isNull()) {
        image = QImage(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    // pixmap() may return another size than the one asked for; this brings the picture to exactly
    // 48 x 48.
    image = image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        !PrivateFiles::writeFile(iconPath.toStdString(),
                                 std::string_view(png.constData(), png.size()))) {
        return std::nullopt;
    }
    return iconPath;
}

QColor MiscHelper::colorFromLong(int64_t value) {
    return ColorHelper::colorFromLong(value);
}

QImage MiscHelper::generateImage(const ReplyQuote& quote) {
    const QFont font = labelFont(12);
    // Text taller than 20 adds 15 to both the picture and the text box, so the content gets 35
    // instead of 20.
    const qreal extra = wrappedHeight(quote.content, font, 254) > 20 ? 15 : 0;
    const int height = static_cast<int>(40 + extra);
    QImage image(254, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(ColorHelper::colorFromLong(0xF6F6F6));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ColorHelper::colorFromLong(0x959EA6));
    const QFontMetricsF metrics(font);
    // The layout's points are measured from the bottom left; text is placed by its baseline
    // box, whose top is at (height - y - line height).
    const auto topOf = [&](qreal y) { return height - y - metrics.height(); };
    const QString label = quote.type == 2 ? QStringLiteral("引用：") : QStringLiteral("回复");
    // The extra height cancels out: the top is 40 + extra - (extra + 22) - line height, so 18 -
    // line height in both picture sizes. drawText takes a baseline here, hence the added ascent.
    painter.drawText(QPointF(5, topOf(extra + 22) + metrics.ascent()), label);
    if (quote.type == 1) {
        // The node id starts at 36 and may take 213, which leaves a margin of 5 at the right edge;
        // a longer one ends in an ellipsis.
        const QString node =
            metrics.elidedText(quote.nodeID + QStringLiteral(":"), Qt::ElideRight, 254 - 36 - 5);
        painter.drawText(QPointF(36, topOf(extra + 22) + metrics.ascent()), node);
    }
    // The box starts 20 below the top whether or not there is extra height. drawText clips to it,
    // so longer content is cut off at the bottom.
    const QRectF box(5, height - (20 + extra), 244, 20 + extra);
    painter.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, quote.content);
    return image;
}

QImage MiscHelper::generateImage(const QString& text, int64_t colorValue, const QFont& font) {
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(text);
    // At least one pixel each way, since a QImage without width or height is null and cannot be
    // painted on; an empty text gives a narrow transparent picture. The height follows the font's
    // line, not the letters, so pictures in one font are equally high.
    const int width = std::max(1, static_cast<int>(std::ceil(bounds.width())));
    const int height = std::max(1, static_cast<int>(std::ceil(metrics.height())) - 2);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ColorHelper::colorFromLong(colorValue));
    painter.drawText(QRectF(0, 0, width, height), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

Date MiscHelper::baseMsgIdToTime(uint64_t baseMsgId) {
    // The divisor is 2^20 * 1000: one integer division drops the low 20 bits and turns
    // milliseconds into seconds. An id of 1500 * 2^20 gives 1, not 1.5, because the conversion to
    // double comes afterwards.
    return Date{static_cast<double>(baseMsgId / 1048576000ULL)};
}

void MiscHelper::shakeWindow(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    const QPoint origin = window->pos();
    // A twentieth of the width: a window 400 wide swings 20 to each side.
    const int offset = static_cast<int>(0.05f * static_cast<float>(window->width()));
    // The window owns the animation, so closing and deleting the window midway takes the animation
    // along; otherwise it deletes itself when it stops.
    auto* animation = new QPropertyAnimation(window, "pos", window);
    animation->setDuration(500);
    animation->setStartValue(origin);
    // Three swings to each side, at even steps, and back to where the window was.
    for (int i = 0; i < 3; ++i) {
        animation->setKeyValueAt((2 * i + 1) / 7.0, origin - QPoint(offset, 0));
        animation->setKeyValueAt((2 * i + 2) / 7.0, origin + QPoint(offset, 0));
    }
    animation->setEndValue(origin);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QString MiscHelper::filterInvalidXml(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // A complete pair is copied whole and the second half skipped; a high surrogate without
        // its partner is dropped. A lone low surrogate gets past this test and is rejected by
        // keptXmlUnit.
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                kept.append(text.at(i));
                kept.append(text.at(i + 1));
                ++i;
            }
            continue;
        }
        if (keptXmlUnit(unit)) {
            kept.append(text.at(i));
        }
    }
    // Line feed and tab references must be replaced before the removal below, whose pattern
    // matches them too and would delete them.
    kept.replace(QStringLiteral("&#x0a;"), QStringLiteral("\n"), Qt::CaseInsensitive);
    kept.replace(QStringLiteral("&#x09;"), QStringLiteral("    "), Qt::CaseInsensitive);
    static const QRegularExpression controlReference(QStringLiteral("&#x[01][0-9a-f];"),
                                                     QRegularExpression::CaseInsensitiveOption);
    kept.remove(controlReference);
    return kept;
}

QString MiscHelper::convertHDVoiceToWav(const QString& voicePath) {
    // The ui:: prefix is needed: inside the class the plain name finds this method and hides the
    // free function.
    return QString::fromStdString(ui::convertHDVoiceToWav(voicePath.toStdString()));
}

QMap<QString, QString> MiscHelper::queryItemFormUrl(const QString& url) {
    QMap<QString, QString> items;
    const QString query = QUrl(url).query(QUrl::FullyEncoded);
    const QStringList parts = query.split(QLatin1Char('&'));
    // Walks from the last item to the first because insert overwrites: "a=1&a=2" stores 2, then 1,
    // so the first occurrence remains.
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (it->isEmpty()) {
            continue;
        }
        // Splitting at the first "=" keeps later ones in the value: "k=a=b" gives "a=b". An item
        // without "=" gets an empty value.
        const qsizetype equals = it->indexOf(QLatin1Char('='));
        const QString rawKey = equals < 0 ? *it : it->left(equals);
        const QString rawValue = equals < 0 ? QString() : it->mid(equals + 1);
        // A key that cannot be decoded is skipped like an empty one, while a value that cannot be
        // decoded keeps its key with an empty text.
        const QString key = decodedQueryPart(rawKey).value_or(QString());
        if (key.isEmpty()) {
            continue;
        }
        items.insert(key, decodedQueryPart(rawValue).value_or(QString()));
    }
    return items;
}

std::optional<QString> MiscHelper::createLocationForVideo(int64_t userId) {
    const auto manager = ZuBMAppFileManager::initForCacheWithUserId(userId);
    const auto folder = manager->createUserDirectoryIfNotExitsWithPath("/videos");
    if (!folder) {
        return std::nullopt;
    }
    return QString::fromStdString(*folder);
}

QString MiscHelper::queryStringEncode(const QVariant& value) {
    // Separators in the value are escaped and a space becomes "%20": "a b&c[0]" gives
    // "a%20b%26c[0]".
    return QString::fromLatin1(QUrl::toPercentEncoding(value.toString(), "[]"));
}

bool MiscHelper::isValidEmail(const QString& text) {
    // The domain needs at least one dot, and hyphens or underscores may stand only between letters
    // or digits. openLink relies on this to tell an address from a host name.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9]+[-_.A-Za-z0-9]*@[A-Za-z0-9]+([-_][A-Za-z0-9]+)*\\.[A-Za-z0-9]+"
                       "([-_][A-Za-z0-9]+)*(\\.[A-Za-z0-9]+([-_][A-Za-z0-9]+)*)*$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

bool MiscHelper::openLink(const QString& link) {
    QString text = link;
    if (!text.contains(QStringLiteral("://"), Qt::CaseInsensitive)) {
        const bool mailto = text.toLower().startsWith(QStringLiteral("mailto:"));
        if (isValidEmail(text) || mailto) {
            if (!mailto) {
                text = QStringLiteral("mailto:") + text;
            }
        } else {
            text = QStringLiteral("http://") + text;
        }
    }
    const QUrl url(text);
    bool handed = false;
    // The choice is made on the completed URL, so a scheme added above is judged like one that was
    // typed.
    switch (linkActionForURL(url)) {
        case LinkAction::Open:
            handed = workspace().openURL(url.scheme().compare(QLatin1String("mailto"),
                                                              Qt::CaseInsensitive) == 0
                                             ? mailFieldsOnly(url)
                                             : url);
            break;
        case LinkAction::Reveal:
            handed = workspace().revealInFileManager(url.toLocalFile());
            break;
        case LinkAction::Refuse:
            break;
    }
    // A refused link and one the workspace could not pass on end alike: a log line, written
    // through linkForLog, and false.
    if (!handed) {
        LogHelper::logWithLevel(0, "Failed to open link: " + linkForLog(link.toStdString()));
    }
    return handed;
}

}  // namespace quenda::ui
