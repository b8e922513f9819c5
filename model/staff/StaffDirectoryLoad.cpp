/*
 * Refreshes the staff directory from the server in batches and repeats the refresh on a timer.
 * loadStaff queues one query per team member, loadStaffWithConcurrentCount cuts the queue into
 * batches, and loadStaffByInfo sends each batch and has parseReponseForStaff turn the answer into
 * records. Each finished batch starts the next until the queue is empty, and the last one
 * announces the list. Results go to the live provider, while the stored provider supplies time
 * stamps and fallback records. The queue and the count of batches in flight are shared between
 * completions and guarded by queryMutex.
 */
#include "model/staff/StaffManager.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "runtime/files/Environment.h"
#include "runtime/events/EventPort.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/text/StringHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffJson.h"
#include "model/staff/StaffManagerImpl.h"
#include "model/staff/ZUIMSCorpModule.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

using nlohmann::json;
using namespace staff_detail;

// --- the directory load ----------------------------------------------------------------------

json StaffManager::getQueryParameter(int64_t uid) const {
    // "ims" tells the server how recent the stored copy is, and a 304 entry in the answer then
    // means that copy is used. A person without a stored record is asked for with 0, as in {"uid":
    // 42, "ims": 0}.
    const auto stored = staffDataProviderDb()->getCacheById(uid);
    return json{{"uid", uid}, {"ims", stored ? stored->lastUpdatedTime() : 0}};
}

void StaffManager::loadStaff() {
    const auto l = links();
    // Timers set by earlier loads compare against this stamp, so it moves before anything else
    // happens.
    impl_->lastLoadStaffTime = l.serverTime();
    if (!impl_->isTeamListLoaded || !l.isBindDevice() || !impl_->isPublicLogined) {
        return;
    }
    impl_->isCacheDb = false;
    {
        std::lock_guard lock(impl_->queryMutex);
        // Drops what an earlier load had not sent yet. Its batches already in flight are not
        // cancelled; they stay counted and take part in finishing this load.
        impl_->queryStaffsInfo.clear();
        for (const auto& team :
             l.friendTeams ? l.friendTeams() : std::vector<std::shared_ptr<ZuBMTeam>>{}) {
            if (!team) {
                continue;
            }
            for (int64_t id : team->memberIdList()) {
                // Ids are not compared across teams, so a person who belongs to two teams is
                // queued twice.
                impl_->queryStaffsInfo.push_back(getQueryParameter(id));
            }
        }
        logAt(1, __func__, __LINE__, "批量拉取员工信息: " + json(impl_->queryStaffsInfo).dump());
    }
    // Called after the block above has released queryMutex, because this method takes it again.
    loadStaffWithConcurrentCount(kMaxConcurrentCount);

    static std::mutex randomMutex;
    int64_t delaySeconds = 0;
    {
        std::lock_guard lock(randomMutex);
        std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
        // Gives 13500 s plus 0 to 29 minutes plus 0 to 59 seconds, so between 13500 s (3 h 45 min)
        // and 15299 s (just under 4 h 15 min).
        delaySeconds =
            static_cast<int64_t>(random() % 30) * 60 + static_cast<int64_t>(random() % 60) + 13500;
    }
    // A weak pointer, so a timer that waits for hours does not keep the manager alive.
    std::weak_ptr<StaffManager> weak = self();
    l.scheduleAfter(std::chrono::seconds(delaySeconds), [weak, delaySeconds] {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        const int64_t elapsed = me->links().serverTime() - me->impl_->lastLoadStaffTime;
        // A later loadStaff has moved the stamp, so this older timer gives way. With a delay of
        // 14000 s and another load 5000 s after this one, elapsed is 9000, below 13940, and
        // nothing is loaded. The 60 s of slack allow for small differences between server time and
        // the timer.
        if (elapsed < delaySeconds - 60) {
            logAt(1, "loadStaff", __LINE__, "批量拉取员工信息4个小时更新一次员工信息,时间没到");
            return;
        }
        logAt(1, "loadStaff", __LINE__, "批量拉取员工信息4个小时更新一次员工信息");
        me->loadStaff();
    });
    queryStaffById(UserId(l.currentUserId ? l.currentUserId() : 0), [](StaffPtr, ErrorPtr) {});
}

void StaffManager::loadStaffWithConcurrentCount(uint64_t count) {
    std::vector<std::vector<json>> batches;
    {
        std::lock_guard lock(impl_->queryMutex);
        auto& pending = impl_->queryStaffsInfo;
        size_t offset = 0;
        // Takes at most count batches, and the last may be short. If kQueryBatchCount were 100,
        // 250 pending entries and a count of 3 would give batches of 100, 100 and 50.
        for (uint64_t i = 0; i < count && offset < pending.size(); ++i) {
            const size_t c = std::min<size_t>(pending.size() - offset, kQueryBatchCount);
            batches.emplace_back(pending.begin() + offset, pending.begin() + offset + c);
            offset += c;
        }
        pending.erase(pending.begin(), pending.begin() + offset);
        // Counted under the same lock that removes the entries. Otherwise a completion could find
        // the queue empty and the count too low, and announce the list before these batches were
        // back.
        impl_->batchesInFlight += batches.size();
    }
    std::weak_ptr<StaffManager> weak = self();
    for (auto& batch : batches) {
        // The batch is captured by value because the completion needs the ids that were asked for,
        // whatever the server returns.
        loadStaffByInfo(batch, true, [weak, batch](std::vector<StaffPtr> staffs, ErrorPtr error) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            auto live = me->staffDataProvider();
            auto stored = me->staffDataProviderDb();
            const auto l = me->links();
            auto person = [&](int64_t uid) { return l.personById ? l.personById(uid) : nullptr; };
            if (error) {
                logAt(1, "loadStaffWithConcurrentCount", __LINE__,
                      "从server拉取失败企业信息失败:" + json(batch).dump());
                // A failed batch still fills the live list: the stored record is used where there
                // is one, a placeholder where there is none.
                for (const auto& parameter : batch) {
                    const int64_t uid = staffjson::int64Value(parameter, "uid");
                    auto staff = stored->getCacheById(uid);
                    live->cacheStaff(staff ? staff
                                           : StaffDataProvider::createFakeStaff(person(uid)));
                }
            } else {
                for (const auto& parameter : batch) {
                    const int64_t uid = staffjson::int64Value(parameter, "uid");
                    // An id can be absent from the parsed records, for example after a 304 without
                    // a stored copy. If 1, 2 and 3 were asked for and 1 and 3 came back, 2 gets a
                    // placeholder.
                    const bool found =
                        std::any_of(staffs.begin(), staffs.end(),
                                    [uid](const StaffPtr& s) { return s && s->uid() == uid; });
                    if (!found) {
                        live->cacheStaff(StaffDataProvider::createFakeStaff(person(uid)));
                    }
                }
                for (const auto& staff : staffs) {
                    live->cacheStaff(staff);
                }
            }
            // The load has finished when nothing is pending and this was the last batch in
            // flight: only that batch marks the list loaded and tells the listeners.
            bool remains = false;
            bool finished = false;
            {
                std::lock_guard lock(me->impl_->queryMutex);
                // Counted down only after the records are in the live provider, so the batch that
                // fires the event cannot overtake one that is still filing.
                --me->impl_->batchesInFlight;
                remains = !me->impl_->queryStaffsInfo.empty();
                finished = !remains && me->impl_->batchesInFlight == 0;
            }
            if (remains) {
                // One finished batch starts one new batch, which keeps the number in flight level
                // until the queue runs dry.
                me->loadStaffWithConcurrentCount(1);
            } else if (finished) {
                // Set before the event, so a listener that checks the flag finds the list loaded.
                me->impl_->isMyStaffListLoaded = true;
                EventPort::fireEvent(me->onStaffListChange(), me, std::any());
            }
        });
    }
}

void StaffManager::loadStaffByInfo(const std::vector<json>& batch, bool needRetry,
                                   StaffsCallback callback) {
    std::weak_ptr<StaffManager> weak = self();
    httpRequest("gecs/employee/get", json{{"param", batch}}, needRetry, 0, "loadStaffByInfo",
                [weak, callback = std::move(callback)](std::shared_ptr<const json> response,
                                                       ErrorPtr error) mutable {
                    auto me = weak.lock();
                    // Once the manager is gone the callback is not called at all, neither with
                    // records nor with an error.
                    if (!me) {
                        return;
                    }
                    if (error) {
                        callback.fail(error);
                        return;
                    }
                    callback(me->parseReponseForStaff(response.get()), nullptr);
                });
}

// An answer of the wrong shape gives an empty list, not an error; loadStaffWithConcurrentCount
// then files placeholders for the ids it asked for.
std::vector<StaffPtr> StaffManager::parseReponseForStaff(const json* response) {
    std::vector<StaffPtr> staffs;
    if (!response || !response->is_object()) {
        return staffs;
    }
    const auto employees = response->find("employees");
    if (employees == response->end() || !employees->is_array()) {
        return staffs;
    }
    const auto l = links();
    auto stored = staffDataProviderDb();
    for (const auto& detail : *employees) {
        if (!detail.is_object()) {
            continue;
        }
        const int64_t uid = staffjson::int64Value(detail, "uid");
        const auto person = l.personById ? l.personById(uid) : nullptr;
        if (!person) {
            continue;
        }
        const int64_t code = staffjson::int64Value(detail, "data_code");
        StaffPtr staff;
        if (code == 304) {
            // May be null when nothing is stored; the entry is then left out of the result.
            staff = stored->getCacheById(uid);
        } else if (code == 403) {
            // Keeps a record built from the person alone and drops the stored details. The old
            // record is passed to removeStaff because its department tells which team to look in.
            staff = ZuBMStaff::initWithPerson(person);
            if (auto old = stored->getCacheById(uid)) {
                stored->deleteStaffFromDb(uid);
                stored->removeStaff(old);
            }
        } else {
            staff = ZuBMStaff::initPerson(person, &detail);
        }
        if (staff) {
            staffs.push_back(std::move(staff));
        }
    }
    return staffs;
}

}  // namespace quenda
