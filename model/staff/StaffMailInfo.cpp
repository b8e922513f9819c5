/*
 * Collects mail records for the members of a topic or group, and asks the directory about the mail
 * white list. startMailQuery begins a query by raising mailGeneration and cancelling the one
 * before it; loadStaffMailByInfo then fetches one page of ids after another and gathers the
 * entries in queryStaffmails until no ids are left. A page whose request fails is filled from the
 * cached staff records instead. The generation, the gathered entries and the running handle are
 * shared between queries under mailMutex, so a step of an older query finds its number outdated
 * and stops.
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

// --- mail information and white list ---------------------------------------------------------

void StaffManager::getStaffMailInfoForTopic(TopicId topicId, MailsCallback callback) {
    // Without a member link the list is empty, and the query then completes at once with no mails
    // and no request.
    const auto l = links();
    startMailQuery(l.topicMemberIds ? l.topicMemberIds(topicId.value()) : std::vector<int64_t>{},
                   std::move(callback));
}

void StaffManager::getStaffMailInfoForGroup(GroupId groupId, MailsCallback callback) {
    const auto l = links();
    startMailQuery(l.groupMemberIds ? l.groupMemberIds(groupId.value()) : std::vector<int64_t>{},
                   std::move(callback));
}

// The new generation, the cleared list and the taking of the old handle belong under one lock: a
// late page of the older query then either adds its entries before the clearing or sees the new
// number and adds nothing.
void StaffManager::startMailQuery(std::vector<int64_t> ids, MailsCallback callback) {
    uint64_t generation = 0;
    StaffHttpClient::HandlePtr previous;
    {
        std::lock_guard lock(impl_->mailMutex);
        generation = ++impl_->mailGeneration;
        impl_->queryStaffmails.clear();
        previous = std::move(impl_->queryStaffmailOper);
    }
    // The old request is cancelled after the lock is released, so whatever the cancellation sets
    // off can take mailMutex.
    if (previous) {
        previous->cancel();
    }
    const auto count = static_cast<int64_t>(ids.size());
    loadStaffMailByInfo(generation, std::make_shared<const std::vector<int64_t>>(std::move(ids)), 0,
                        count, std::move(callback));
}

// The caller's completion travels with the query: into the page's request, then into the next
// page's. A query superseded by a newer one, cancelled, or outliving the manager drops it, and
// the caller hears it lost.
void StaffManager::loadStaffMailByInfo(uint64_t generation,
                                       std::shared_ptr<const std::vector<int64_t>> ids,
                                       size_t start, int64_t left, MailsCallback callback) {
    // start and left move by the same page size, so together they always make up the number of
    // ids. If the page size were 2, five ids would give pages at start 0, 2 and 4 with 5, 3 and 1
    // left, and the call with start 5 and 0 left would deliver the result. An empty list delivers
    // on the first call.
    if (left < 1 && start >= ids->size()) {
        std::vector<json> mails;
        {
            std::lock_guard lock(impl_->mailMutex);
            if (generation != impl_->mailGeneration) {
                return;
            }
            mails = impl_->queryStaffmails;
            impl_->queryStaffmailOper.reset();
        }
        // The callback runs outside the lock, so it may start another mail query.
        if (callback) {
            callback(std::move(mails), nullptr);
        }
        return;
    }
    const auto l = links();
    const int64_t ownId = l.currentUserId ? l.currentUserId() : 0;
    const size_t pageSize = std::min<size_t>(static_cast<size_t>(left), kMailPageSize);
    json parameters = json::array();
    auto remembered = std::make_shared<std::vector<int64_t>>();
    for (size_t i = start; i < start + pageSize && i < ids->size(); ++i) {
        const int64_t id = (*ids)[i];
        // The user's own id is not asked for, but it still counts towards the page, which keeps
        // start and left in step.
        if (id == ownId) {
            continue;
        }
        parameters.push_back(json{{"uid", id}, {"ims", nullptr}});
        remembered->push_back(id);
    }
    std::weak_ptr<StaffManager> weak = self();
    auto next = [weak, generation, ids, start, left, pageSize](MailsCallback callback) {
        if (auto me = weak.lock()) {
            me->loadStaffMailByInfo(generation, ids, start + pageSize,
                                    left - static_cast<int64_t>(pageSize), std::move(callback));
        }
    };
    // A page gets one second. When that runs out, the error branch below takes what the caches
    // hold for the page and the query goes on.
    auto handle = httpRequest(
        "gecs/employee/get", json{{"param", parameters}, {"result_type", 1}}, true, 1.0,
        "get staffmail",
        [weak, generation, remembered, next, callback = std::move(callback)](
            std::shared_ptr<const json> response, ErrorPtr error) mutable {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            if (!error) {
                if (!response || !response->is_object()) {
                    // Not an object: the query ends, and the caller hears of it once.
                    bool current = false;
                    {
                        std::lock_guard lock(me->impl_->mailMutex);
                        current = generation == me->impl_->mailGeneration;
                        if (current) {
                            me->impl_->queryStaffmailOper.reset();
                        }
                    }
                    if (current && callback) {
                        callback.fail(makeError("get staffmail", -1, "answer is not an object"));
                    }
                    return;
                }
                const auto employees = response->find("employees");
                std::lock_guard lock(me->impl_->mailMutex);
                if (generation != me->impl_->mailGeneration) {
                    return;
                }
                // An object without an employees array adds nothing and does not end the query;
                // the next page is still asked for.
                if (employees != response->end() && employees->is_array()) {
                    for (const auto& entry : *employees) {
                        me->impl_->queryStaffmails.push_back(entry);
                    }
                }
            } else {
                logAt(1, "loadStaffMailByInfo", __LINE__,
                      error->domain + " " + std::to_string(error->code));
                // httpRequest replaces the error's domain but keeps its code, which is why a
                // cancellation can be recognised here. It ends the query without touching the
                // caches.
                if (error->code == StaffHttpClient::kCancelledCode) {
                    return;
                }
                // The caches are read before mailMutex is taken, and only for the ids that this
                // page really asked for.
                const auto cached = me->getStaffMailsFromCache(strongIds<UserId>(*remembered));
                std::lock_guard lock(me->impl_->mailMutex);
                if (generation != me->impl_->mailGeneration) {
                    return;
                }
                for (const auto& entry : cached) {
                    me->impl_->queryStaffmails.push_back(entry);
                }
            }
            // Both branches have released mailMutex by now. That is needed because the next step
            // locks it again, possibly on this same thread.
            next(std::move(callback));
        });
    // A newer query may have started while this request was being queued. Its handle must not be
    // overwritten by this one, so the outdated request is cancelled instead of stored.
    std::lock_guard lock(impl_->mailMutex);
    if (generation == impl_->mailGeneration) {
        impl_->queryStaffmailOper = handle;
    } else {
        handle->cancel();
    }
}

// Builds entries with a uid and an email. The live staff list is asked before the records outside
// it, and a record without an email lets the second cache have its turn; the break keeps it to one
// entry for each given id. Ids with no known email are left out.
std::vector<json> StaffManager::getStaffMailsFromCache(const std::vector<UserId>& uids) const {
    std::vector<json> entries;
    for (const UserId uid : uids) {
        for (const auto& staff : {getCacheStaffById(uid), getNotFriendStaffFromCache(uid)}) {
            if (staff && staff->staffEmail()) {
                entries.push_back(json{{"uid", staff->uid()}, {"email", *staff->staffEmail()}});
                break;
            }
        }
    }
    return entries;
}

// Sends no body and leaves the transport's default time-out. The callback gets an empty optional
// with an error when the question could not be answered, so "not on the list" and "not known" stay
// apart.
void StaffManager::isInMailWhitelistWithCallback(BoolCallback callback) {
    httpRequest("gecs/permission/get", std::nullopt, true, 0, "get mailwhitelist",
                [callback = std::move(callback)](std::shared_ptr<const json> response,
                                                 ErrorPtr error) mutable {
                    if (error) {
                        callback(std::nullopt, error);
                        return;
                    }
                    if (!response || !response->is_object()) {
                        callback(std::nullopt,
                                 makeError("get mailwhitelist", -1, "answer is not an object"));
                        return;
                    }
                    const auto code = staffjson::text(*response, "access_code");
                    // Only the first character of the text counts: "1" and "10" give true, "0"
                    // gives false. A missing code, an empty one or a JSON number gives false as
                    // well, because text accepts nothing but strings.
                    callback(code && !code->empty() && (*code)[0] == '1', nullptr);
                });
}

}  // namespace quenda
