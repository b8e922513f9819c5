#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {

class SecuritySeviceAgent;
class ZUIMSDynamicConfigResponse;
class ZuBMBaseCharacter;
class ZuBMConfigManager;

struct VerifyCodeRequest {
    int32_t verifyCodeType = 0;
    int64_t friendUID = 0;
};

struct VerifyCodeResult {
    std::string url, time, period, code;
};

// The signed-in user's server-controlled limits and switches (fetched after sign-in and kept
// in the user's configuration table), the verification-code request, the character lookup by
// id and chat type, and the pending log-upload records.
class UtilityManager : public BaseManager {
  public:
    // Per-user configuration keys of the limits.
    static constexpr const char* kGroupFileKey = "GROUPFILE";
    static constexpr const char* kGroupMaxFileSizeKey = "group_max_file_size";
    static constexpr const char* kGroupMaxPicSizeKey = "group_max_pic_size";
    static constexpr const char* kCancelTimeLimitKey = "cancel_time_limit";
    static constexpr const char* kTraskFileKey = "CONFIG_PERSON_TRASK_FILE";

    static constexpr int64_t kDefaultGroupMaxFileSize = 209715200;
    static constexpr int64_t kDefaultMaxPicSize = 5242880;
    static constexpr int64_t kDefaultCancelTimeLimit = 120;
    // How long a lookup waits for a manager that answers later.
    static constexpr std::chrono::seconds kLookupWait{45};

    UtilityManager();
    ~UtilityManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    using DynamicConfigCompletion = Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>>;
    // Fetches, applies and stores the dynamic configuration, then hands the reply on unchanged.
    // A failed fetch restores the stored values. Without a signed-in user it completes at once
    // with an error.
    void getDynamicConfig(DynamicConfigCompletion completion);
    // Applies one reply (or none: the stored values) to the limits.
    void applyDynamicConfig(const ZUIMSDynamicConfigResponse* reply);

    // Blocks until the server answers; the security agent's exceptions pass through.
    VerifyCodeResult getVerifyCode(const VerifyCodeRequest& request);

    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, int32_t chatType);
    std::shared_ptr<ZuBMBaseCharacter> getCacheCharacterById(int64_t id, int32_t chatType);
    static int32_t getChatTypeByChatCharacterType(int32_t characterType);

    Result<void> deleteLogFileValueByTraceId(int64_t traceId);

    bool isGroupFileEnabled() const { return groupFileEnabled_.load(); }
    void setGroupFileEnabled(bool value) { groupFileEnabled_ = value; }
    int64_t groupMaxFileSize() const { return groupMaxFileSize_.load(); }
    void setGroupMaxFileSize(int64_t value) { groupMaxFileSize_ = value; }
    int64_t maxPicSize() const { return maxPicSize_.load(); }
    void setMaxPicSize(int64_t value) { maxPicSize_ = value; }
    int64_t msgCancelTimeLimit() const { return msgCancelTimeLimit_.load(); }
    int32_t traskAndvelmSwicth() const { return traskAndvelmSwicth_.load(); }
    void setTraskAndvelmSwicth(int32_t value) { traskAndvelmSwicth_ = static_cast<int8_t>(value); }
    bool familyEnable() const { return familyEnable_.load(); }

    // How long the lookup waits for an answering manager (tests shorten it).
    void setLookupWait(std::chrono::milliseconds wait) { lookupWait_ = wait; }

  private:
    std::shared_ptr<ZuBMConfigManager> configManager() const;
    int64_t signedInUserId() const;

    std::shared_ptr<SecuritySeviceAgent> securityAgent_;
    std::atomic<bool> groupFileEnabled_{false};
    std::atomic<int64_t> groupMaxFileSize_{kDefaultGroupMaxFileSize};
    std::atomic<int64_t> maxPicSize_{kDefaultMaxPicSize};
    std::atomic<int64_t> msgCancelTimeLimit_{kDefaultCancelTimeLimit};
    std::atomic<int8_t> traskAndvelmSwicth_{0};
    std::atomic<bool> familyEnable_{false};
    std::atomic<std::chrono::milliseconds> lookupWait_{kLookupWait};
    std::mutex applyMutex_;  // one reply applied at a time
};

}  // namespace quenda
