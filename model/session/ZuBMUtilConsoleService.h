#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/session/IZuBMEmoticons.h"
#include "model/session/ZuBMBizConsoleService.h"

namespace quenda {

class ZuBMBaseCharacter;
class ZuBMContext;

// The per-user utility console: the user's emoticon sets passed through to the context's
// emoticon manager, the character a message refers to, from an id and a local chat type, and
// (as class operations of ChatTypeCodes) the type-code tables. Made by the server manager at
// every sign-in.
class ZuBMUtilConsoleService : public ZuBMBizConsoleService, public ChatTypeCodes {
  public:
    // The console-service factory (registered under the class name).
    static std::shared_ptr<ZuBMBasicConsoleService> createConsoleService(
        const ConsoleServiceContext& context) {
        return make<ZuBMUtilConsoleService>(context);
    }
    ZuBMUtilConsoleService();
    // Also takes the id of the user signed in now.
    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    int64_t userId() const { return userId_; }
    std::shared_ptr<ZuBMContext> context() const;

    // `isFrom`: the id is a message's sender (looked up as a person in group and topic chats);
    // `quickMode`: the person from the cache when there is one.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType,
                                                        bool isFrom, bool quickMode = true);

    void setLookupWait(std::chrono::milliseconds wait) { lookupWait_ = wait; }

    // The context's emoticon manager's answers, unchanged; without one: nothing, false, 0 or
    // an empty path. A delete always removes the picture file too.
    std::shared_ptr<IZuBMEmoticons> emontionManager() const;
    std::optional<nlohmann::json> getFaceIconWithId(const std::string& id,
                                                    const std::string& name) const;
    std::optional<nlohmann::json> addToCustonEmotions(const std::string& path,
                                                      IZuBMEmoticons::DeleteCallback callDele);
    bool deleteEmotion(const std::string& path, IZuBMEmoticons::DeleteCallback callDele);
    int32_t emtionsCount();
    std::optional<std::vector<nlohmann::json>> emotionListWithType(int32_t type) const;
    std::string getEmotionPath() const;
    void loadCustomEmotions();
    std::optional<IZuBMEmoticons::Contents> replaceEomjiAndhref(
        const std::optional<std::string>& text) const;

  private:
    int64_t userId_ = 0;
    std::chrono::milliseconds lookupWait_{std::chrono::seconds(45)};
};

}  // namespace quenda
