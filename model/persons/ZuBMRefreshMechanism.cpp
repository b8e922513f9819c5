/*
 * Decides whether the own profile, the contact lists and the member lists are due for a refresh.
 * The server's timestamp answer is fetched once, kept until clear, and compared with the stamps
 * stored for the user; a local date per key makes even an unchanged list due after a while. After
 * refreshing its data a caller passes the same answer to an update method, so that the next check
 * finds equal stamps. Member lists rely on dates held in memory instead. The mutex guards the kept
 * answer and those dates, while the queue carries the fetches and the updates that take a
 * callback.
 */
#include "model/persons/ZuBMRefreshMechanism.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "runtime/text/DateHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {
namespace {

// Used both to write and to parse the stored dates. If it changes, dates already stored may no
// longer parse, and their keys then count as due.
constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

// The answer's field for a stored key; false for a key outside the table.
bool fieldOf(const std::string& key, const ZUIMSTimestampResult& t,
             std::optional<std::string>& value) {
    // The return value speaks of the key alone: a known key gives true even when the answer has no
    // stamp for it, and callers treat the two cases differently.
    if (key == "UserInfoTimeStamp") {
        value = t.userQuery;
    } else if (key == "AllFriendTimeStamp") {
        value = t.friendGetFriend;
    } else if (key == "AllTeamTimeStamp") {
        value = t.friendGetTeam;
    } else if (key == "AllGroupTimeStamp") {
        value = t.groupGetList;
    } else if (key == "AllGadflyTimeStamp") {
        value = t.friendGetBlock;
    } else if (key == "AllTopicTimeStamp") {
        value = t.topicGetList;
    } else {
        return false;
    }
    return true;
}

// Function and line come from the caller, so the log tag points to the method that met the key and
// not to this helper.
void unknownKey(const char* function, int line, const std::string& key) {
    LogHelper::logWithLevel(3, LogHelper::makeTag(function, line), "严重警告：不存在的Key:" + key);
}

}  // namespace

ZuBMRefreshMechanism::ZuBMRefreshMechanism(RefreshMechanismLinks links)
    : links_(std::move(links)),
      queue_(DispatchQueue::create("org.quenda.core.ZuBMRefreshMechanism")) {}

// The clock link replaces the system time for both the daily dates and the member lists.
Date ZuBMRefreshMechanism::now() const {
    return links_.clock ? links_.clock() : Date::now();
}

std::optional<std::string> ZuBMRefreshMechanism::read(const std::string& key, bool& failed) {
    // Set first so that each early return reports a failure. It is cleared only after a successful
    // read, which separates "could not be read" from "never stored"; both give no value.
    failed = true;
    auto porch = links_.porch ? links_.porch() : nullptr;
    if (!porch || !links_.userId) {
        return std::nullopt;
    }
    auto value =
        ConfigDAO(*porch).getConfigValueByCharId(links_.userId(), ZuBMCharacterType::User, key);
    if (!value) {
        return std::nullopt;
    }
    failed = false;
    return *value;
}

// Logs its own failures, so callers that have nobody to tell may ignore the result.
bool ZuBMRefreshMechanism::write(const std::string& key, const std::optional<std::string>& value) {
    auto porch = links_.porch ? links_.porch() : nullptr;
    if (!porch || !links_.userId) {
        LogHelper::logError(*makeError(kLibraryErrorDomain, -1, "No store to keep " + key));
        return false;
    }
    auto written = ConfigDAO(*porch).updateConfigByCharId(links_.userId(), ZuBMCharacterType::User,
                                                          key, value);
    if (!written) {
        LogHelper::logError(*written.error());
        return false;
    }
    return true;
}

// ---- the server's answer ----------------------------------------------------------------------

void ZuBMRefreshMechanism::getTimestampResult(TimestampCallback callback) {
    std::weak_ptr<ZuBMRefreshMechanism> weak = weak_from_this();
    ExecutionHelper::invokeQueue(queue_, [weak, callback = std::move(callback)]() mutable {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        std::shared_ptr<ZUIMSTimestampResult> kept;
        {
            // Only the pointer is copied under the lock. The callback runs after its release and
            // may call clear, which takes the same mutex.
            std::lock_guard lock(me->mutex_);
            kept = me->timestampResult_;
        }
        // Until clear is called, later checks are served from this answer and do not see newer
        // stamps on the server.
        if (kept) {
            callback(kept, nullptr);
            return;
        }
        auto client = me->links_.client ? me->links_.client() : nullptr;
        if (!client) {
            callback(nullptr, makeError(kLibraryErrorDomain, -1, "No connection to the server."));
            return;
        }
        client->timestampModule().timestampUserWithResult(
            Completion<std::shared_ptr<ZUIMSTimestampResult>>(
                [weak, callback = std::move(callback)](std::shared_ptr<ZUIMSTimestampResult> answer,
                                                       ErrorPtr error) mutable {
                    auto me = weak.lock();
                    if (!me) {
                        return;
                    }
                    // The answer may come on another thread, so the rest goes back to the queue.
                    // The strong pointer keeps the object alive until the callback has run.
                    ExecutionHelper::invokeQueue(
                        me->queue_, [me, callback = std::move(callback), answer, error]() mutable {
                            // Only a good answer serves later checks; a failed one is asked again.
                            if (answer && !error && answer->ackCode == 200) {
                                std::lock_guard lock(me->mutex_);
                                me->timestampResult_ = answer;
                            }
                            callback(answer, error);
                        });
                }));
    });
}

// Makes the next check ask the server again. The stored stamps and the member-list dates stay as
// they are.
void ZuBMRefreshMechanism::clear() {
    std::lock_guard lock(mutex_);
    timestampResult_.reset();
}

// ---- checks -----------------------------------------------------------------------------------

ErrorPtr ZuBMRefreshMechanism::checkKey(const std::string& key, const ZUIMSTimestampResult& t) {
    std::optional<std::string> server;
    // An unknown key is logged and reported as unchanged, so it triggers no refresh.
    if (!fieldOf(key, t, server)) {
        unknownKey(__func__, __LINE__, key);
        return nullptr;
    }
    bool failed = false;
    const auto stored = read(key, failed);
    // Whatever prevents a comparison counts as changed: a failed read, or a missing or empty stamp
    // on either side. Stamps are compared as plain text for equality, not by age, so a stored "20"
    // against a server "10" is a change too.
    if (failed || !stored || stored->empty() || !server || server->empty() || *stored != *server) {
        return makeError("", kKeyChanged);
    }
    return nullptr;
}

// Besides checking, this stores the current time on each call, so the period runs from the
// previous check.
ErrorPtr ZuBMRefreshMechanism::checkDateKey(const std::string& dateKey) {
    bool failed = false;
    // The old date must be read before the write below replaces it, or the gap would come out as
    // about zero and the key would hardly ever be due.
    const auto stored = read(dateKey, failed);
    const Date current = now();
    write(dateKey, DateHelper::stringWithFormat(current, kDateFormat));
    if (!failed && stored && !stored->empty()) {
        if (const auto last = DateHelper::dateFromString(*stored, kDateFormat)) {
            // A gap of exactly kDailySeconds is already due. A clock set back gives a negative
            // gap, which counts as not due.
            if (current.timeIntervalSince1970 - last->timeIntervalSince1970 < kDailySeconds) {
                return nullptr;
            }
        }
    }
    // Reached also when the date could not be read, was never stored or does not parse, so the
    // first check of a key is due.
    return makeError("", kDateDue);
}

void ZuBMRefreshMechanism::checkKeys(const std::vector<std::string>& keys,
                                     TimestampCallback callback) {
    std::weak_ptr<ZuBMRefreshMechanism> weak = weak_from_this();
    getTimestampResult([weak, keys, callback = std::move(callback)](
                           std::shared_ptr<ZUIMSTimestampResult> answer, ErrorPtr error) mutable {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (error || !answer) {
            callback(answer, error ? error : makeError(kLibraryErrorDomain, -1, "No answer."));
            return;
        }
        // The refusal is passed on with a null error, so callers have to look at the ackCode
        // before they take a null error as "unchanged".
        if (answer->ackCode != 200) {
            callback(answer, nullptr);
            return;
        }
        bool changed = false;
        for (const std::string& key : keys) {
            // The check stands to the left of || on purpose: it runs for each key even after a
            // change was found. With the operands swapped, the remaining dates would not be
            // renewed.
            changed = me->checkKey(key, *answer) != nullptr || changed;
            // The local date lies under its own key, such as "DateAllTeamTimeStamp" for
            // "AllTeamTimeStamp".
            changed = me->checkDateKey("Date" + key) != nullptr || changed;
        }
        // Here an error means "refresh needed", not a failure. The answer goes along so that the
        // caller can hand it to the matching update method afterwards.
        callback(answer, changed ? makeError("", kListChanged) : nullptr);
    });
}

void ZuBMRefreshMechanism::checkUserInfoChanging(TimestampCallback callback) {
    checkKeys({"UserInfoTimeStamp"}, std::move(callback));
}
void ZuBMRefreshMechanism::checkAllFriendChanging(TimestampCallback callback) {
    // Both keys share one verdict: a change in either asks for the whole refresh.
    checkKeys({"AllFriendTimeStamp", "AllTeamTimeStamp"}, std::move(callback));
}
void ZuBMRefreshMechanism::checkAllGroupChanging(TimestampCallback callback) {
    checkKeys({"AllGroupTimeStamp"}, std::move(callback));
}
void ZuBMRefreshMechanism::checkAllGadflyChanging(TimestampCallback callback) {
    checkKeys({"AllGadflyTimeStamp"}, std::move(callback));
}
void ZuBMRefreshMechanism::checkAllTopicChanging(TimestampCallback callback) {
    checkKeys({"AllTopicTimeStamp"}, std::move(callback));
}

// ---- updates ----------------------------------------------------------------------------------

bool ZuBMRefreshMechanism::updateKey(const std::string& key, const ZUIMSTimestampResult& t) {
    std::optional<std::string> server;
    if (!fieldOf(key, t, server)) {
        unknownKey(__func__, __LINE__, key);
        return false;
    }
    // Without a stamp from the server the stored one is kept. This counts as success, so the keys
    // after it are still handled.
    if (!server || server->empty()) {
        return true;
    }
    return write(key, server);
}

void ZuBMRefreshMechanism::updateOnQueue(std::vector<std::string> keys,
                                         const std::shared_ptr<ZUIMSTimestampResult>& t,
                                         Completion<void> callback, bool reportFailure) {
    std::weak_ptr<ZuBMRefreshMechanism> weak = weak_from_this();
    ExecutionHelper::invokeQueue(queue_, [weak, keys = std::move(keys), t,
                                          callback = std::move(callback), reportFailure]() mutable {
        auto me = weak.lock();
        // A missing answer ends the update without calling back, so callers must not wait for the
        // callback after passing null.
        if (!me || !t) {
            return;
        }
        bool written = true;
        for (const std::string& key : keys) {
            // Stops at the first failed key; keys written before it stay written. If
            // "AllFriendTimeStamp" fails, "AllTeamTimeStamp" is not tried.
            if (!me->updateKey(key, *t)) {
                written = false;
                break;
            }
        }
        if (callback) {
            // With reportFailure false the callback gets a null error even after a failed write,
            // which then shows in the log alone.
            callback(written || !reportFailure ? nullptr
                                               : makeError("Failed to updat timestamp key.", 1));
        }
    });
}

void ZuBMRefreshMechanism::updateUserInfoChangingWithTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t, Completion<void> callback) {
    updateOnQueue({"UserInfoTimeStamp"}, t, std::move(callback), false);
}
void ZuBMRefreshMechanism::updateAllFriendChangingWithTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t, Completion<void> callback) {
    // The one update of these four that tells its caller about a failed write.
    updateOnQueue({"AllFriendTimeStamp", "AllTeamTimeStamp"}, t, std::move(callback), true);
}
void ZuBMRefreshMechanism::updateAllGroupChangingWithTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t, Completion<void> callback) {
    updateOnQueue({"AllGroupTimeStamp"}, t, std::move(callback), false);
}
void ZuBMRefreshMechanism::updateAllGadflyChangingWithTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t, Completion<void> callback) {
    updateOnQueue({"AllGadflyTimeStamp"}, t, std::move(callback), false);
}

// This and the three list updates below write directly on the caller's thread, not on the queue,
// and have no callback. A null answer is ignored and a failed write is logged.
void ZuBMRefreshMechanism::updateTopicListTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t) {
    if (t) {
        updateKey("AllTopicTimeStamp", *t);
    }
}
void ZuBMRefreshMechanism::updateContactListTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t) {
    // Keeps the rule of updateOnQueue: the team stamp is written only once the friend stamp went
    // well.
    if (t && updateKey("AllFriendTimeStamp", *t)) {
        updateKey("AllTeamTimeStamp", *t);
    }
}
void ZuBMRefreshMechanism::updateBlockListTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t) {
    if (t) {
        updateKey("AllGadflyTimeStamp", *t);
    }
}
void ZuBMRefreshMechanism::updateGroupListTimeStamp(
    const std::shared_ptr<ZUIMSTimestampResult>& t) {
    if (t) {
        updateKey("AllGroupTimeStamp", *t);
    }
}

// ---- member lists and the latest topic ------------------------------------------------------

ErrorPtr ZuBMRefreshMechanism::checkFreshness(std::map<int64_t, Date>& table, int64_t id,
                                              ErrorPtr due) {
    // Guards the table passed in, so it has to be one of this object's own. The clock is called
    // while the lock is held and must not call back into methods that take the mutex.
    std::lock_guard lock(mutex_);
    const auto it = table.find(id);
    // An id never recorded is due. An age of exactly kMemberSeconds still counts as fresh, unlike
    // the daily check, where the limit itself is due.
    if (it == table.end() ||
        now().timeIntervalSince1970 - it->second.timeIntervalSince1970 > kMemberSeconds) {
        return due;
    }
    return nullptr;
}

ErrorPtr ZuBMRefreshMechanism::checkMembersNeedRefresh(int64_t groupId) {
    return checkFreshness(groupMLT_, groupId, makeError(kLibraryErrorDomain, kMembersDue));
}

ErrorPtr ZuBMRefreshMechanism::checkMatesNeedRefresh(int64_t topicId) {
    // Topics have their own table, so a topic and a group with the same id do not affect each
    // other.
    return checkFreshness(topicMLT_, topicId, makeError("刷新讨论组成员列表吧", kMembersDue));
}

// Starts the period anew for this group. The dates live in memory only, so a new object treats
// each list as due.
void ZuBMRefreshMechanism::updateMembersRefresh(int64_t groupId) {
    std::lock_guard lock(mutex_);
    groupMLT_[groupId] = now();
}

void ZuBMRefreshMechanism::updateMatesRefresh(int64_t topicId) {
    std::lock_guard lock(mutex_);
    topicMLT_[topicId] = now();
}

void ZuBMRefreshMechanism::updateLatestTopicTime(const std::string& value) {
    // This key is not in fieldOf's table, so it goes straight to write; updateKey would reject it
    // as unknown.
    write("LatestTopicTime", value);
}

std::optional<std::string> ZuBMRefreshMechanism::getLatestTopicTime() {
    bool failed = false;
    auto value = read("LatestTopicTime", failed);
    // A failed read and a value never stored look the same to the caller.
    return failed ? std::nullopt : value;
}

}  // namespace quenda
