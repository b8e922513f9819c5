/*
 * Answers two kinds of question for the signed-in user: emoticon requests, handed to the manager
 * found through the user's context, and which character an id stands for. The emoticon calls look
 * that manager up anew each time, so they follow the server manager's current context. The
 * character lookup instead compares against userId_, which is read once in initWithBizFacadeImp,
 * so that call must come before any lookup. Missing managers lead to empty results rather than
 * errors.
 */
#include "model/session/ZuBMUtilConsoleService.h"

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuCharacterSource.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

QUENDA_REGISTER_CONSOLE_SERVICE(ZuBMUtilConsoleService);

ZuBMUtilConsoleService::ZuBMUtilConsoleService()
    : ZuBMBizConsoleService("ZuBMUtilConsoleService") {}

void ZuBMUtilConsoleService::initWithBizFacadeImp(
    const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    ZuBMBizConsoleService::initWithBizFacadeImp(bizFacadeImp);
    auto server = bizFacadeImp ? bizFacadeImp->zuServerManager() : nullptr;
    auto user = server ? server->loginUser() : nullptr;
    // Stays 0 when nobody is signed in at this moment; a later sign-in does not change it unless
    // this method runs again.
    userId_ = user ? user->uid() : 0;
}

std::shared_ptr<ZuBMContext> ZuBMUtilConsoleService::context() const {
    auto facade = bizFacadeImp();
    auto server = facade ? facade->zuServerManager() : nullptr;
    return server ? server->loginUserContext() : nullptr;
}

std::shared_ptr<IZuBMEmoticons> ZuBMUtilConsoleService::emontionManager() const {
    // Null when the context holds no such manager or there is no context, which is why each
    // forwarding method tests the result.
    return heldManager<IZuBMEmoticons>(context(), "ZuBMEmontionManager");
}

std::optional<nlohmann::json> ZuBMUtilConsoleService::getFaceIconWithId(
    const std::string& id, const std::string& name) const {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->getFaceIconWithId(id, name) : std::nullopt;
}

std::optional<nlohmann::json> ZuBMUtilConsoleService::addToCustonEmotions(
    const std::string& path, IZuBMEmoticons::DeleteCallback callDele) {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->addToCustonEmotions(path, std::move(callDele)) : std::nullopt;
}

bool ZuBMUtilConsoleService::deleteEmotion(const std::string& path,
                                           IZuBMEmoticons::DeleteCallback callDele) {
    auto emoticons = emontionManager();
    // The test for null comes first, so without a manager the callback is not handed on and the
    // answer is false.
    return emoticons && emoticons->deleteEmotion(path, std::move(callDele), true);
}

int32_t ZuBMUtilConsoleService::emtionsCount() {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->emtionsCount() : 0;
}

std::optional<std::vector<nlohmann::json>> ZuBMUtilConsoleService::emotionListWithType(
    int32_t type) const {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->emotionListWithType(type) : std::nullopt;
}

std::string ZuBMUtilConsoleService::getEmotionPath() const {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->getEmotionPath() : std::string();
}

void ZuBMUtilConsoleService::loadCustomEmotions() {
    if (auto emoticons = emontionManager())
        emoticons->loadCustomEmotions();
}

std::optional<IZuBMEmoticons::Contents> ZuBMUtilConsoleService::replaceEomjiAndhref(
    const std::optional<std::string>& text) const {
    auto emoticons = emontionManager();
    return emoticons ? emoticons->replaceEomjiAndhref(text) : std::nullopt;
}

// Picks the source by a fixed order of tests: group or topic, the user's own id, public account,
// system, then person. For a sender with id 42 in a group chat, isFrom skips the group branch, and
// unless 42 is the user's own id the search ends at the person manager.
std::shared_ptr<ZuBMBaseCharacter> ZuBMUtilConsoleService::getCharacterById(int64_t id,
                                                                            ZUBMChatType chatType,
                                                                            bool isFrom,
                                                                            bool quickMode) {
    // Id 0 is accepted only for the system chat type. For the other types this also keeps 0 from
    // matching a userId_ that was never filled.
    if (id == 0 && chatType != ZUBMChatType::System) {
        return nullptr;
    }
    auto facade = bizFacadeImp();
    if (!facade) {
        return nullptr;
    }
    // Gives null both for a missing manager and for one that does not derive from
    // IZuCharacterSource.
    auto sourceOf = [](const std::shared_ptr<BaseManager>& manager) {
        return std::dynamic_pointer_cast<IZuCharacterSource>(manager);
    };
    // Here the id names the conversation, not a person. This must precede the comparison with
    // userId_, or a group whose id equals the user's would come back as the user.
    if (!isFrom && (chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic)) {
        auto source = sourceOf(chatType == ZUBMChatType::Group ? facade->groupManager()
                                                               : facade->topicManager());
        return source ? source->getCharacterById(id, chatType) : nullptr;
    }
    auto server = facade->zuServerManager();
    if (id == userId_) {
        return server ? server->loginUser() : nullptr;
    }
    if (chatType == ZUBMChatType::PublicAccount) {
        auto source = sourceOf(facade->publicAccountManager());
        // Blocks the calling thread until the answer or for lookupWait_, 45 seconds unless
        // changed, so it must not run on the thread that delivers the answer.
        return source ? waitForCharacter(*source, id, chatType, lookupWait_) : nullptr;
    }
    // An id of -1 means the system sender in the remaining chat types too, such as a sender in a
    // group.
    if (id == -1 || chatType == ZUBMChatType::System) {
        return server ? server->system() : nullptr;
    }
    auto persons = sourceOf(facade->personManager());
    if (!persons) {
        return nullptr;
    }
    // A cache miss is not final: it falls through to the full lookup below, which may ask the
    // server.
    if (quickMode) {
        if (auto cached = persons->getCachedCharacterById(id, ZUBMChatType::Person))
            return cached;
    }
    // The type passed is Person whatever the chat type, because a group or topic sender is looked
    // up as a person.
    return persons->getCharacterById(id, ZUBMChatType::Person);
}

}  // namespace quenda
