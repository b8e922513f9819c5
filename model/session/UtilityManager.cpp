/*
 * Keeps the signed-in user's limits and switches current and finds characters by id and chat type.
 * A fetched configuration travels from the client's config module into applyDynamicConfig, which
 * updates the atomics and the user's configuration table; when no reply is usable, the table
 * supplies the values instead. Lookups go through the facade to the manager that answers for the
 * chat type, and one of them is turned from a callback into a blocking call. initWithBizFacadeImp
 * has to run before getVerifyCode, because it creates the security agent used there.
 */
#include "model/session/UtilityManager.h"

#include <condition_variable>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BaseZuBMServiceAgent.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuCharacterSource.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

namespace {

// Reads the leading number and ignores what follows it, so "120s" gives 120. Text without a
// leading number, or a number too large for the type, makes std::stoll throw and yields nothing.
std::optional<int64_t> integerOf(const std::string& text) {
    try {
        size_t used = 0;
        const int64_t value = std::stoll(text, &used);
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A missing key and an empty value look the same to the caller; both come back as an empty string,
// which setLimit treats as "leave the limit alone".
std::string valueOf(const std::map<std::string, std::string>& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? std::string() : found->second;
}

// Null both for a null manager and for one that does not implement the lookup interface, so
// callers need a single check. The result shares ownership and keeps the manager alive during the
// call.
std::shared_ptr<IZuCharacterSource> sourceOf(const std::shared_ptr<BaseManager>& manager) {
    return std::dynamic_pointer_cast<IZuCharacterSource>(manager);
}

}  // namespace

UtilityManager::UtilityManager() : BaseManager("UtilityManager") {}
UtilityManager::~UtilityManager() = default;

QUENDA_REGISTER_MANAGER(UtilityManager);

void UtilityManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    auto server = bizFacadeImp ? bizFacadeImp->zuServerManager() : nullptr;
    // The agent gets only a weak pointer and does not keep the client alive. Without a server it
    // is still created, with an empty pointer, so securityAgent_ is set in either case.
    securityAgent_ = std::make_shared<SecuritySeviceAgent>(
        server ? std::weak_ptr<ZUIMSClient>(server->zuIMSServer()) : std::weak_ptr<ZUIMSClient>{});
}

std::shared_ptr<ZuBMConfigManager> UtilityManager::configManager() const {
    auto server = zuServerManager();
    auto context = server ? server->loginUserContext() : nullptr;
    return context ? context->configManager() : nullptr;
}

int64_t UtilityManager::signedInUserId() const {
    return currentUserId();
}

void UtilityManager::getDynamicConfig(DynamicConfigCompletion completion) {
    auto server = zuServerManager();
    auto context = server ? server->loginUserContext() : nullptr;
    auto client = context ? context->zuServer() : nullptr;
    if (!client) {
        if (completion)
            completion(nullptr, makeError(kLibraryErrorDomain, -1, "no signed-in user"));
        return;
    }
    // The pending request must not keep the manager alive. If the manager is gone when the reply
    // arrives, nothing is applied, but the caller's completion still runs.
    std::weak_ptr<UtilityManager> weak =
        std::static_pointer_cast<UtilityManager>(shared_from_this());
    client->configModule().configGetDynamicConfig(
        Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>>(
            [weak, completion = std::move(completion)](
                std::shared_ptr<ZUIMSDynamicConfigResponse> reply, ErrorPtr error) mutable {
                if (auto self = weak.lock()) {
                    // Applied before the completion runs, so the caller already sees the new
                    // limits there. An error is passed on as a null reply, which selects the
                    // stored values.
                    self->applyDynamicConfig(error ? nullptr : reply.get());
                }
                if (completion)
                    completion(std::move(reply), std::move(error));
            }));
}

void UtilityManager::applyDynamicConfig(const ZUIMSDynamicConfigResponse* reply) {
    // Serialises whole updates only. The getters read the atomics without this lock, so a reader
    // may see one limit already new and another still old.
    std::lock_guard lock(applyMutex_);
    auto config = configManager();
    const int64_t uid = signedInUserId();
    auto store = [&](const char* key, const std::string& value) {
        if (config)
            (void)config->updateConfigByCharId(uid, ZuBMCharacterType::User, key, value);
    };
    // A missing table, a failed read and an absent value all end as an empty string.
    auto stored = [&](const char* key) -> std::string {
        return config ? config->getConfigValueByCharId(uid, ZuBMCharacterType::User, key)
                            .valueOr(std::nullopt)
                            .value_or("")
                      : std::string();
    };
    // Empty or unreadable text keeps the limit's present value. On a fresh manager an empty
    // "time_limit" therefore leaves the 120 of kDefaultCancelTimeLimit.
    auto setLimit = [](std::atomic<int64_t>& limit, const std::string& text) {
        if (text.empty())
            return;
        if (auto value = integerOf(text))
            limit = *value;
    };
    // A reply with an empty data list counts as no answer and takes the stored-values path below.
    const size_t n = reply ? reply->data.size() : 0;
    if (n >= 1) {
        const auto& d0 = reply->data[0];
        store(kGroupFileKey, valueOf(d0, "switch"));
        store(kGroupMaxFileSizeKey, valueOf(d0, "max_file_size"));
        store(kGroupMaxPicSizeKey, valueOf(d0, "pic_size"));
        store(kCancelTimeLimitKey, valueOf(d0, "time_limit"));
        groupFileEnabled_ = valueOf(d0, "switch") == "1";
        // This switch has no configuration key, so the stored-values path cannot restore it and
        // leaves it as it was.
        familyEnable_ = valueOf(d0, "mac_family_win_pop") == "1";
        setLimit(groupMaxFileSize_, valueOf(d0, "max_file_size"));
        setLimit(maxPicSize_, valueOf(d0, "pic_size"));
        setLimit(msgCancelTimeLimit_, valueOf(d0, "time_limit"));
        // The route comes from the second record. With only one record the stored route is used,
        // and if there is none, 7 is taken and stored. A route of "3" gives 3; text that is not a
        // number gives 0.
        if (n >= 2) {
            const std::string route = valueOf(reply->data[1], "switch");
            traskAndvelmSwicth_ = static_cast<int8_t>(integerOf(route).value_or(0));
            store(kTraskFileKey, route);
        } else if (const std::string route = stored(kTraskFileKey); !route.empty()) {
            traskAndvelmSwicth_ = static_cast<int8_t>(integerOf(route).value_or(0));
        } else {
            traskAndvelmSwicth_ = 7;
            store(kTraskFileKey, "7");
        }
        return;
    }
    // No answer: the last values stored for this user (defaults on a first sign-in).
    groupFileEnabled_ = stored(kGroupFileKey) == "1";
    // Values never stored come back empty and leave the limits unchanged, whereas the group file
    // switch above turns off unless "1" was stored.
    setLimit(groupMaxFileSize_, stored(kGroupMaxFileSizeKey));
    setLimit(maxPicSize_, stored(kGroupMaxPicSizeKey));
    setLimit(msgCancelTimeLimit_, stored(kCancelTimeLimitKey));
    const std::string route = stored(kTraskFileKey);
    traskAndvelmSwicth_ = static_cast<int8_t>(route.empty() ? 7 : integerOf(route).value_or(0));
}

VerifyCodeResult UtilityManager::getVerifyCode(const VerifyCodeRequest& request) {
    ZUIMSSecurityObject object(request.verifyCodeType);
    object.friendUID = request.friendUID;
    VerifyCodeResult result;
    // Without an answer the four texts stay empty; the caller has to check them, since no error is
    // returned.
    if (auto answer = securityAgent_->getVerifyCode(object)) {
        result.url = answer->url.value_or("");
        result.time = answer->time.value_or("");
        result.period = answer->period.value_or("");
        result.code = answer->code.value_or("");
    }
    return result;
}

std::shared_ptr<ZuBMBaseCharacter> UtilityManager::getCharacterById(int64_t id, int32_t chatType) {
    const auto type = static_cast<ZUBMChatType>(chatType);
    // Chat type 1 passes with id 0 because the system character it leads to is not looked up by
    // id.
    if (id == 0 && chatType != 1) {
        return nullptr;
    }
    auto facade = bizFacadeImp();
    if (!facade) {
        return nullptr;
    }
    // Decided before the comparison with the user's own id. A group with id 42 must not be
    // answered with the signed-in user whose uid is also 42.
    if (chatType == 4 || chatType == 3) {
        auto source = sourceOf(chatType == 4 ? facade->topicManager() : facade->groupManager());
        return source ? source->getCharacterById(id, type) : nullptr;
    }
    auto server = facade->zuServerManager();
    // For the remaining chat types the user's own id wins, so uid 42 asked with type 5 or 7 gives
    // the user object without asking a manager.
    if (auto user = currentUser(); user && user->uid() == id) {
        return user;
    }
    if (id == -1 || chatType == 1) {
        return server ? server->system() : nullptr;
    }
    if (chatType == 5 || chatType == 6) {
        auto source = sourceOf(facade->conversationManager());
        return source ? source->getCharacterById(id, type) : nullptr;
    }
    if (chatType == 7) {
        auto source = sourceOf(facade->publicAccountManager());
        if (!source) {
            return nullptr;
        }
        // This source answers through a callback, so the calling thread blocks for up to
        // lookupWait_, 45 seconds unless changed.
        return waitForCharacter(*source, id, type, lookupWait_.load());
    }
    auto source = sourceOf(facade->personManager());
    return source ? source->getCharacterById(id, type) : nullptr;
}

std::shared_ptr<ZuBMBaseCharacter> UtilityManager::getCacheCharacterById(int64_t id,
                                                                         int32_t chatType) {
    auto facade = bizFacadeImp();
    if (!facade) {
        return nullptr;
    }
    const auto type = static_cast<ZUBMChatType>(chatType);
    std::shared_ptr<BaseManager> owner;
    // Looks only in the managers' caches and never waits. Unlike getCharacterById it has no
    // special case for the user's own id or for -1, and types 5 and 6 give null.
    switch (chatType) {
        case 1: {
            auto server = facade->zuServerManager();
            return server ? server->system() : nullptr;
        }
        case 2:
            owner = facade->personManager();
            break;
        case 3:
            owner = facade->groupManager();
            break;
        case 4:
            owner = facade->topicManager();
            break;
        case 7:
            owner = facade->publicAccountManager();
            break;
        default:
            return nullptr;
    }
    auto source = sourceOf(owner);
    return source ? source->getCachedCharacterById(id, type) : nullptr;
}

int32_t UtilityManager::getChatTypeByChatCharacterType(int32_t characterType) {
    return typeCode(ChatTypeCodes::getChatTypeByChatCharacterType(
        static_cast<ZuBMCharacterType>(characterType)));
}

Result<void> UtilityManager::deleteLogFileValueByTraceId(int64_t traceId) {
    auto config = configManager();
    if (!config)
        return makeError(kLibraryErrorDomain, -1, "no configuration store");
    return config->deleteLogFileByTraceId(traceId);
}

std::shared_ptr<ZuBMBaseCharacter> waitForCharacter(IZuCharacterSource& source, int64_t id,
                                                    ZUBMChatType chatType,
                                                    std::chrono::milliseconds limit) {
    // The answer may come from another thread, or before the wait starts.
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::shared_ptr<ZuBMBaseCharacter> character;
    };
    // Shared with the callback, because an answer may arrive after the time limit, when this
    // function has already returned.
    auto wait = std::make_shared<Wait>();
    // Called before the mutex is taken here: a source that answers at once runs the callback on
    // this thread, and the callback locks the same mutex.
    source.getCharacterById(id, chatType, [wait](std::shared_ptr<ZuBMBaseCharacter> character) {
        std::lock_guard lock(wait->mutex);
        wait->character = std::move(character);
        wait->answered = true;
        wait->done.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The predicate covers an answer given before the wait began as well as spurious wake-ups. If
    // the answer can only be delivered on the calling thread, the wait runs to its limit.
    if (!wait->done.wait_for(lock, limit, [&] { return wait->answered; })) {
        LogHelper::logWithLevelAndFormat(2, "character lookup: no answer for %lld",
                                         static_cast<long long>(id));
        return nullptr;
    }
    // May also be null when the source answered without a character; only a timeout writes the log
    // line.
    return wait->character;
}

}  // namespace quenda
