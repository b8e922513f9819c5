/*
 * Declares the directory operations that callers use without depending on the class behind them:
 * lookups by person or team, searches, mail queries and change events. Methods that take a
 * callback hand their result over through a Completion that can also carry an error, while the
 * rest return directly. Since a record may be null without an error, a caller has to test the
 * pointer as well as the error.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class IEventSource;
class ZuBMStaff;
class ZuBMTeam;

// What the application sees of the staff directory.
class IStaffManagerForUI {
  public:
    using StaffPtr = std::shared_ptr<ZuBMStaff>;
    // The record, or null when there is none; a failed directory query also gives its error.
    using StaffCallback = Completion<StaffPtr>;
    using StaffsCallback = Completion<std::vector<StaffPtr>>;
    using MailsCallback = Completion<std::vector<nlohmann::json>>;
    using BoolCallback = Completion<std::optional<bool>>;

    virtual ~IStaffManagerForUI() = default;

    virtual void loadStaffById(UserId uid, StaffCallback callback) = 0;
    virtual void getStaffById(UserId uid, StaffCallback callback) = 0;
    virtual StaffPtr getCacheStaffById(UserId uid) const = 0;
    // The vector is the caller's own copy, but its pointers share the teams with other holders, so
    // a change to a team is seen by them too.
    virtual std::vector<std::shared_ptr<ZuBMTeam>> getAllTeamList() const = 0;
    virtual std::shared_ptr<ZuBMTeam> getCacheTeamId(TeamId teamId) const = 0;
    virtual void searchStaff(const std::string& keyword, StaffsCallback callback) = 0;
    virtual void httpSearchStaff(const std::string& keyword, int retryCount,
                                 StaffsCallback callback) = 0;
    virtual void cacheNotFriendStaff(const StaffPtr& staff) = 0;
    virtual StaffPtr getStaffForDisplayById(UserId uid) = 0;
    virtual void getStaffNotFreindById(UserId uid, StaffCallback callback) = 0;
    virtual void queryStaffById(UserId uid, StaffCallback callback) = 0;
    virtual void loadStaffWithstaffsInfo(const std::vector<UserId>& uids) = 0;
    // The optional keeps "no answer" apart from false, so test that it holds a value before
    // reading it.
    virtual void isInMailWhitelistWithCallback(BoolCallback callback) = 0;
    virtual void getStaffMailInfoForTopic(TopicId topicId, MailsCallback callback) = 0;
    virtual void getStaffMailInfoForGroup(GroupId groupId, MailsCallback callback) = 0;
    virtual bool isStaffListLoaded() const = 0;
    virtual std::shared_ptr<IEventSource> onStaffListChange() const = 0;
    virtual std::shared_ptr<IEventSource> onSearchStaffInfoCompelte() const = 0;
    virtual std::shared_ptr<IEventSource> onNotFriendStaffLoadChange() const = 0;
};

}  // namespace quenda
