#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/media/MediaSettings.h"
#include "model/session/IZuBMEmoticons.h"

namespace quenda {

class ZuBMMessageContent;

inline constexpr const char* kEmotionNormal = "ZU_EMOTION_NORMAL";
inline constexpr const char* kEmotionBear = "ZU_EMOTION_BEAR";
inline constexpr const char* kEmotionGrayBear = "ZU_EMOTION_GRAYBEAR";
inline constexpr const char* kEmotionCustom = "ZU_EMOTION_CUSTOM";
inline constexpr const char* kEmotionKeyId = "ZU_EMOTION_KEY_ID";
inline constexpr const char* kEmotionKeyName = "ZU_EMOTION_KEY_NAME";

// The emoticon sets of the signed-in user: the built-in normal and bear sets from property lists,
// and the user's custom emoticons (pictures named by MD5 with the index "customEmotion.plist").
// Looks faces up, lists the sets, adds and deletes custom emoticons, and cuts message text into
// text, face and link contents. Every operation is safe from any thread.
class ZuBMEmontionManager : public IZuBMEmoticons {
  public:
    using IZuBMEmoticons::Contents;
    using IZuBMEmoticons::DeleteCallback;

    struct Dependencies {
        int64_t userId = 0;
        // Empty: the user's "emotions" folder in the documents tree.
        std::string customFolder;
        // Empty: the user's earlier "<id>/emotions" folder in the shared cache tree.
        std::string oldFolder;
        // The built-in lists; a missing list gives an empty set.
        std::string normalListPath =
            MediaSettings::current().resourceFolder + "/NormalEmotionImage.plist";
        std::string bearListPath =
            MediaSettings::current().resourceFolder + "/BearEmotionImage.plist";
    };

    explicit ZuBMEmontionManager(Dependencies dependencies);
    ~ZuBMEmontionManager() override;

    void loadAllEmotions();
    void loadCustomEmotions() override;
    // A copy of every set, keyed as the constants above.
    nlohmann::json emoticonDictionary() const;
    // A built-in entry by id (first) or name (with or without its slash); bear before normal.
    std::optional<nlohmann::json> getFaceIconWithId(const std::string& id,
                                                    const std::string& name) const override;
    // 1 normal, 2 bear (by id number), 4 custom (by seqId); nothing for any other type.
    std::optional<std::vector<nlohmann::json>> emotionListWithType(int32_t type) const override;
    int32_t emtionsCount() override;
    std::string getEmotionPath() const override;
    std::optional<nlohmann::json> addToCustonEmotions(const std::string& path,
                                                      DeleteCallback onDelete) override;
    bool deleteEmotion(const std::string& path, DeleteCallback onDelete, bool delFile) override;
    bool deleteEmotionMd5(const std::string& md5, const std::string& path, DeleteCallback onDelete,
                          bool delFile);
    bool deleteEmotionMd5(const std::string& md5, const std::string& path);
    // Removes a picture of the custom folder; false for anything outside it.
    bool deleteEmotionfile(const std::string& path);

    static std::vector<std::string> allFilesAtPath(const std::string& folder);
    // A built-in set from its list: {id table, name table}.
    static nlohmann::json emotionsAtPath(const std::string& path);
    // Prunes the custom list of entries whose picture is gone and answers the custom set.
    nlohmann::json emotionsGrayAtPath(const std::string& path);

    Contents replaceEmoticonToContext(const std::string& text) const;
    std::optional<Contents> replaceEomjiAndhref(
        const std::optional<std::string>& text) const override;
    static bool isPureInt(const std::string& text);

  private:
    std::string customListPath() const;
    bool createNewList(const std::string& listPath);
    std::optional<nlohmann::json> lookupIn(const nlohmann::json& set, const std::string& id,
                                           const std::string& name) const;
    void removeFirstEntry(nlohmann::json& list, const std::string& md5) const;
    bool writeList(const nlohmann::json& list);
    void reloadCustomLocked();

    Dependencies deps_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, nlohmann::json> emotions_;
};

}  // namespace quenda
