#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

#include "runtime/base/Date.h"

class QFont;
class QVariant;
class QWidget;

namespace quenda::ui {

// The quoted message that a reply shows above its text.
struct ReplyQuote {
    int32_t type = 0;  // 1: a reply to a person, whose node id is shown; 2: a quotation
    QString nodeID;
    QString content;
};

// Small operations that windows and the message code share.
class MiscHelper {
  public:
    // MD5 of the bytes as 32 upper-case hexadecimal digits.
    static QString dataToMd5(const QByteArray& data);
    // The cached 48 x 48 PNG icon of the file's type (one file per extension, as written, under
    // the shared "AppIcons" folder), made on first use; nothing for a path without extension or
    // when the icon cannot be written.
    static std::optional<QString> iconPathFromFile(const QString& path);
    static QColor colorFromLong(int64_t value);
    // The picture of a reply's quoted text, 254 points wide, 40 high (55 when the text wraps
    // beyond 20 points).
    static QImage generateImage(const ReplyQuote& quote);
    // The picture of a text in one run, in the colour and font.
    static QImage generateImage(const QString& text, int64_t colorValue, const QFont& font);
    // The server time held in a base message id (the milliseconds above its lowest 20 bits),
    // cut to whole seconds.
    static Date baseMsgIdToTime(uint64_t baseMsgId);
    // Shakes the window sideways three times in half a second; it ends where it was.
    static void shakeWindow(QWidget* window);
    // The text with everything XML 1.0 cannot carry removed (other control characters,
    // unpaired surrogates, U+FFFE and U+FFFF, references to control characters); "&#x0a;"
    // becomes a line feed and "&#x09;" four spaces.
    static QString filterInvalidXml(const QString& text);
    // The high-definition voice file as WAV (see VoiceConversion.h); the empty text on failure.
    static QString convertHDVoiceToWav(const QString& voicePath);
    // The query items of a URL, the first occurrence of a key winning; no entry for an empty key.
    static QMap<QString, QString> queryItemFormUrl(const QString& url);
    // The signed-in user's video folder, created when missing.
    static std::optional<QString> createLocationForVideo(int64_t userId);
    // The value's text, percent-escaped (UTF-8) for a query: only letters, digits, "-_.~" and
    // "[]" stay as they are.
    static QString queryStringEncode(const QVariant& value);
    static bool isValidEmail(const QString& text);
    // Opens a link through the workspace: a text with "://" as it is, an e-mail address or a
    // "mailto:" text as mailto, anything else as http. Only http, https, mailto and the
    // application's own schemes are opened; a local file is revealed, never opened; other
    // schemes are refused. A mailto link goes with its address and its cc, bcc, subject and
    // body only. True when the link was handed to the desktop.
    static bool openLink(const QString& link);
};

}  // namespace quenda::ui
