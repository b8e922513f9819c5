#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quenda::app::EmotionItems {

// The key of the custom set's add entry (its "md5", "path" and "name").
inline constexpr const char* kAddKey = "0000000000add";

// The four sets in the order the picker page receives them (the core's list types).
enum class Set : int32_t { Default = 1, Bear = 2, GrayBear = 3, Custom = 4 };

// The lists the picker reads, by set.
struct Lists {
    std::vector<nlohmann::json> defaults, bear, grayBear, custom;
};

// The address a page uses for a file: ":/..." of the application's resources as "qrc:",
// an absolute path as a "file:" URL, anything else unchanged.
QString pageAddress(const QString& path);

// The custom list's add entry: "md5", "path" and "name" equal to each other and to the add key.
bool isAddEntry(const nlohmann::json& entry);

// The object the page gets for one entry of a set: {content, id, face}. `resources` is the
// folder of the page and of the built-in pictures. None for an entry without what it needs.
std::optional<nlohmann::json> itemObject(Set set, const nlohmann::json& entry,
                                         const QString& resources);

// The page function that takes an entry of a set.
const char* pageFunction(Set set, const nlohmann::json& entry);

// The picture of an emoticon key (the "face" a page chose): a default or bear entry by its
// name (the plain picture, not the double-size one the page shows), a gray-bear or custom
// entry by its MD5; none otherwise. The add entry is no picture.
std::optional<QString> facePath(const QString& key, const Lists& lists, const QString& resources);

}  // namespace quenda::app::EmotionItems
