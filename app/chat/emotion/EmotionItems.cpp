/*
 * Turns the JSON entries of the four emoticon sets into what the picker page needs, and a key
 * chosen on the page back into a picture file. itemObject() builds the page's object and
 * pageFunction() names the script function that takes it; facePath() goes the other way, from the
 * "face" value to a path. The functions keep no state, and entries with missing or unusable fields
 * are skipped rather than reported.
 */
#include "app/chat/emotion/EmotionItems.h"

#include <QDir>
#include <QUrl>

namespace quenda::app::EmotionItems {
namespace {

// A missing key, a value that is no string and an entry that is no object all read as an empty
// string, so callers need only test for emptiness.
QString field(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object())
        return QString();
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// "smile.png" → ("smile", "png"); a name without exactly one dot gives nothing.
std::optional<std::pair<QString, QString>> iconParts(const QString& icon) {
    const qsizetype dot = icon.indexOf(QLatin1Char('.'));
    // Both parts must have text: ".png", "smile." and "a.b.png" give nothing. A slash is refused
    // because the name is joined to a folder path.
    if (dot <= 0 || dot != icon.lastIndexOf(QLatin1Char('.')) || dot + 1 >= icon.size() ||
        icon.contains(QLatin1Char('/')))
        return std::nullopt;
    return std::make_pair(icon.left(dot), icon.mid(dot + 1));
}

// A name that stays one file name inside its folder.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral("..") &&
           name != QStringLiteral(".");
}

}  // namespace

QString pageAddress(const QString& path) {
    // ":/pages/a.png" becomes "qrc:/pages/a.png".
    if (path.startsWith(QStringLiteral(":/")))
        return QStringLiteral("qrc") + path;
    if (QDir::isAbsolutePath(path))
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return path;
}

bool isAddEntry(const nlohmann::json& entry) {
    const QString add = QString::fromLatin1(kAddKey);
    return field(entry, "md5") == add && field(entry, "path") == add &&
           field(entry, "name") == add;
}

std::optional<nlohmann::json> itemObject(Set set, const nlohmann::json& entry,
                                         const QString& resources) {
    auto object = [](const QString& content, const QString& id, const QString& face) {
        return nlohmann::json{{"content", pageAddress(content).toStdString()},
                              {"id", id.toStdString()},
                              {"face", face.toStdString()}};
    };
    switch (set) {
        case Set::Default:
        case Set::Bear: {
            auto parts = iconParts(field(entry, "icon"));
            const QString name = field(entry, "name");
            if (!parts || name.isEmpty())
                return std::nullopt;
            return object(resources + QStringLiteral("/emotion/") + parts->first +
                              QStringLiteral("@2x.") + parts->second,
                          field(entry, "id"), name);
        }
        case Set::GrayBear: {
            const QString md5 = field(entry, "md5");
            const QString type = field(entry, "type");
            // Both fields become parts of a file name, so neither may lead out of the folder.
            if (!isPlainName(md5) || !isPlainName(type))
                return std::nullopt;
            return object(resources + QStringLiteral("/GrayBearEmotion/") + md5 +
                              QLatin1Char('.') + type,
                          md5, md5);
        }
        case Set::Custom: {
            if (isAddEntry(entry)) {
                const QString add = QString::fromLatin1(kAddKey);
                return object(resources + QLatin1Char('/') + add + QStringLiteral(".png"), add,
                              add);
            }
            const QString md5 = field(entry, "md5");
            const QString path = field(entry, "path");
            if (md5.isEmpty() || path.isEmpty())
                return std::nullopt;
            // A custom picture is shown from its own stored path, not from the resources folder.
            // Its MD5 serves as both id and face.
            return object(path, md5, md5);
        }
    }
    return std::nullopt;
}

const char* pageFunction(Set set, const nlohmann::json& entry) {
    switch (set) {
        case Set::Default:
            return "addDefaultEmotion";
        case Set::Bear:
            return "addBearEmotion";
        case Set::GrayBear:
            return "addGrayBearEmotion";
        case Set::Custom:
            return isAddEntry(entry) ? "addBtnAddEmotion" : "addCustomEmotion";
    }
    // Reached only by a value outside the four enumerators, which a cast from a number can
    // produce.
    return "";
}

std::optional<QString> facePath(const QString& key, const Lists& lists, const QString& resources) {
    if (key.isEmpty() || key == QString::fromLatin1(kAddKey))
        return std::nullopt;
    // Default entries are searched before bear entries, so a name found in both sets gives the
    // default picture. A match whose icon has no usable name does not end the search.
    for (const auto* list : {&lists.defaults, &lists.bear}) {
        for (const auto& entry : *list) {
            if (field(entry, "name") != key)
                continue;
            auto parts = iconParts(field(entry, "icon"));
            if (parts)
                return resources + QStringLiteral("/emotion/") + parts->first +
                       QLatin1Char('.') + parts->second;
        }
    }
    for (const auto& entry : lists.grayBear) {
        const QString md5 = field(entry, "md5");
        const QString type = field(entry, "type");
        if (md5 == key && isPlainName(md5) && isPlainName(type))
            return resources + QStringLiteral("/GrayBearEmotion/") + md5 + QLatin1Char('.') +
                   type;
    }
    for (const auto& entry : lists.custom) {
        // The MD5 is compared with case here, so the key must be spelled exactly as in the entry.
        if (!isAddEntry(entry) && field(entry, "md5") == key) {
            const QString path = field(entry, "path");
            if (!path.isEmpty())
                return path;
        }
    }
    return std::nullopt;
}

}  // namespace quenda::app::EmotionItems
