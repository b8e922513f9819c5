#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/persons/PersonServiceAgents.h"
#include "runtime/base/Date.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class DispatchQueue;
class ZUIMSTimestampResult;

using TimestampCallback = Completion<std::shared_ptr<ZUIMSTimestampResult>>;

// What the contact model asks of the refresh decisions.
class ZuBMRefreshImp {
  public:
    virtual ~ZuBMRefreshImp() = default;
    virtual void checkAllFriendChanging(TimestampCallback callback) = 0;
    virtual void checkAllGroupChanging(TimestampCallback callback) = 0;
    virtual void checkAllGadflyChanging(TimestampCallback callback) = 0;
    virtual void checkAllTopicChanging(TimestampCallback callback) = 0;
    virtual ErrorPtr checkMembersNeedRefresh(int64_t groupId) = 0;
    virtual ErrorPtr checkMatesNeedRefresh(int64_t topicId) = 0;
    virtual void updateGroupListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) = 0;
    virtual void updateContactListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) = 0;
    virtual void updateBlockListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) = 0;
    virtual void updateTopicListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) = 0;
    virtual void updateMembersRefresh(int64_t groupId) = 0;
    virtual void updateMatesRefresh(int64_t topicId) = 0;
    virtual void updateLatestTopicTime(const std::string& value) = 0;
    virtual std::optional<std::string> getLatestTopicTime() = 0;
};

// Where the mechanism finds the signed-in user's client, store and id, and the time.
struct RefreshMechanismLinks {
    ClientSource client;
    BaseDataProvider::PorchSource porch;
    // The signed-in user: the owner of every stored stamp and date key.
    std::function<int64_t()> userId;
    // Now; absent: the system clock.
    std::function<Date()> clock;
};

// Decides, for the signed-in user, whether a stored list must be fetched again: the server's
// change stamp of the list differs from the one stored after the last refresh, or the list was
// last checked a day or more ago. Also keeps when each group's and topic's member list was last
// refreshed (at most once a minute) and the latest topic time.
//
// Results are errors: none means no refresh is needed. Codes (domain ""): 8 stamp changed or
// unknown, 9 daily refresh due, 10 the list must be fetched again; 6 a member list is due.
class ZuBMRefreshMechanism : public ZuBMRefreshImp,
                             public std::enable_shared_from_this<ZuBMRefreshMechanism> {
  public:
    static constexpr int64_t kKeyChanged = 8;
    static constexpr int64_t kDateDue = 9;
    static constexpr int64_t kListChanged = 10;
    static constexpr int64_t kMembersDue = 6;
    static constexpr double kDailySeconds = 86400;
    static constexpr double kMemberSeconds = 60;

    explicit ZuBMRefreshMechanism(RefreshMechanismLinks links);

    std::shared_ptr<DispatchQueue> queue() const { return queue_; }

    // The kept answer, or the server's; only a successful answer (200) is kept, so a failed
    // check is asked again next time. Runs on the mechanism's queue.
    void getTimestampResult(TimestampCallback callback);
    void checkUserInfoChanging(TimestampCallback callback);
    void checkAllFriendChanging(TimestampCallback callback) override;
    void checkAllGroupChanging(TimestampCallback callback) override;
    void checkAllGadflyChanging(TimestampCallback callback) override;
    void checkAllTopicChanging(TimestampCallback callback) override;

    void updateUserInfoChangingWithTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t,
                                             Completion<void> callback);
    void updateAllFriendChangingWithTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t,
                                              Completion<void> callback);
    void updateAllGroupChangingWithTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t,
                                             Completion<void> callback);
    void updateAllGadflyChangingWithTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t,
                                              Completion<void> callback);

    void updateTopicListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) override;
    void updateContactListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) override;
    void updateBlockListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) override;
    void updateGroupListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& t) override;

    // On the caller's thread.
    ErrorPtr checkKey(const std::string& key, const ZUIMSTimestampResult& t);
    ErrorPtr checkDateKey(const std::string& dateKey);
    bool updateKey(const std::string& key, const ZUIMSTimestampResult& t);

    ErrorPtr checkMembersNeedRefresh(int64_t groupId) override;
    void updateMembersRefresh(int64_t groupId) override;
    ErrorPtr checkMatesNeedRefresh(int64_t topicId) override;
    void updateMatesRefresh(int64_t topicId) override;

    void updateLatestTopicTime(const std::string& value) override;
    std::optional<std::string> getLatestTopicTime() override;

    // Drops the kept answer.
    void clear();

  private:
    void checkKeys(const std::vector<std::string>& keys, TimestampCallback callback);
    void updateOnQueue(std::vector<std::string> keys,
                       const std::shared_ptr<ZUIMSTimestampResult>& t, Completion<void> callback,
                       bool reportFailure);
    Date now() const;
    std::optional<std::string> read(const std::string& key, bool& failed);
    bool write(const std::string& key, const std::optional<std::string>& value);
    ErrorPtr checkFreshness(std::map<int64_t, Date>& table, int64_t id, ErrorPtr due);

    const RefreshMechanismLinks links_;
    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<ZUIMSTimestampResult> timestampResult_;
    std::map<int64_t, Date> groupMLT_;
    std::map<int64_t, Date> topicMLT_;
};

}  // namespace quenda
