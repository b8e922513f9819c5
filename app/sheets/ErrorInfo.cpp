/*
 * Builds one table of localised failure texts and looks them up by the sum of tag and code. A
 * single walk over the areas feeds both the table and the list of string keys, so the two agree in
 * content and order. The first lookup builds the shared instance; listing the keys does not need
 * it.
 */
#include "app/sheets/ErrorInfo.h"

#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The word and each code become parts of a string key, so a change here needs a matching entry in
// the string table.
struct Area {
    uint64_t tag;
    const char* word;
    std::initializer_list<int64_t> codes;
};

// Codes must stay smaller than the distance to the next tag, or two areas share a sum: 20025000
// and 20026000 are only 1000 apart.
const Area kAreas[] = {
    {ErrorInfo::kCloudFileTag, "CloudFile", {10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007,
                                             10008, 10009, 10010, 10011, 10012, 10013, 10100, 30003,
                                             30004, 30007, 30014, 30015, 30018, 30024}},
    {ErrorInfo::kGroupAddManagerTag, "GroupAddManager", {402}},
    {ErrorInfo::kDeleteFriendTag, "DeleteFriend", {400, 401, 402, 410, 411, 461, 500}},
    {ErrorInfo::kBlockPersonTag, "BlockPerson", {210, 400, 420, 430, 431, 461, 500}},
    {ErrorInfo::kSetFriendMonickerTag, "SetFriendMonicker", {210, 400, 500}},
    {ErrorInfo::kFindPersonTag, "FindPerson", {401, 402, 999}},
};

constexpr int64_t kConvertGroupCode = 999;
const char* const kConvertGroupKey = "groupUtility_ConvertGroupFailed";

template <class F>
void forEachEntry(F&& visit) {
    for (const Area& area : kAreas) {
        for (const int64_t code : area.codes) {
            // Code 461 of DeleteFriend gives 20020000 + 461 = 20020461 and the key
            // "errorInfo_errorDict_DeleteFriend_461".
            visit(area.tag + static_cast<uint64_t>(code),
                  QStringLiteral("errorInfo_errorDict_%1_%2")
                      .arg(QLatin1String(area.word))
                      .arg(code));
        }
    }
    // Stands outside the areas because its string key does not follow their pattern; its sum is
    // 20027999.
    visit(ErrorInfo::kConvertGroupTag + kConvertGroupCode, QString::fromLatin1(kConvertGroupKey));
}

}  // namespace

ErrorInfo::ErrorInfo() {
    setErrorMap();
}

ErrorInfo& ErrorInfo::sharedInstance() {
    static ErrorInfo instance;  // built once, under the language's one-time initialisation
    return instance;
}

void ErrorInfo::setErrorMap() {
    QHash<uint64_t, QString> table;
    forEachEntry(
        [&](uint64_t key, const QString& textKey) { table.insert(key, ui::localized(textKey)); });
    errorDict_ = std::move(table);
}

QList<QString> ErrorInfo::keys() {
    QList<QString> keys;
    forEachEntry([&](uint64_t, const QString& textKey) { keys << textKey; });
    return keys;
}

std::optional<QString> ErrorInfo::errorInfoForTag(uint64_t tag, int64_t code) {
    const auto& dict = sharedInstance().errorDict_;
    const auto it = dict.constFind(tag + static_cast<uint64_t>(code));
    if (it == dict.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// The default code is tried under the same tag, and the result is still empty when neither code
// has a text.
std::optional<QString> ErrorInfo::errorInfoForTag(uint64_t tag, int64_t code, int64_t defaultCode) {
    if (auto text = errorInfoForTag(tag, code)) {
        return text;
    }
    return errorInfoForTag(tag, defaultCode);
}

}  // namespace quenda::app
