#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

class ZuBMMessageContent;

// The signed-in user's emoticon sets as the utility console passes them through: the emoticon
// manager of the media side implements it and the context keeps it as "ZuBMEmontionManager".
class IZuBMEmoticons {
  public:
    using DeleteCallback = std::function<void(const std::string& md5)>;
    using Contents = std::vector<std::shared_ptr<ZuBMMessageContent>>;

    virtual ~IZuBMEmoticons() = default;
    virtual std::optional<nlohmann::json> getFaceIconWithId(const std::string& id,
                                                            const std::string& name) const = 0;
    virtual std::optional<nlohmann::json> addToCustonEmotions(const std::string& path,
                                                              DeleteCallback onDelete) = 0;
    virtual bool deleteEmotion(const std::string& path, DeleteCallback onDelete, bool delFile) = 0;
    virtual int32_t emtionsCount() = 0;
    virtual std::optional<std::vector<nlohmann::json>> emotionListWithType(int32_t type) const = 0;
    virtual std::string getEmotionPath() const = 0;
    virtual void loadCustomEmotions() = 0;
    virtual std::optional<Contents> replaceEomjiAndhref(
        const std::optional<std::string>& text) const = 0;
};

}  // namespace quenda
