/*
 * Turns the public-account calls into network requests on two roads. HTTP calls go through
 * module(), which picks the current client's ZUIMSPublicModule or else the agent's own; protocol
 * calls ask client_ for a client and answer with noClientError() when there is none. The two batch
 * queries turn asynchronous answers into a blocking loop by waiting on a fresh PageSlot for each
 * page, while the other calls pass a completion on. moduleMutex_ guards sessionGivenTo_, and
 * refreshDetailPubAccounts has a locked list of its own for its groups.
 */
#include "model/publicaccount/PublicAccountSeviceAgent.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPublicAccount.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

// The cookie login reports success through its error argument, as an error with this code. A null
// error there therefore counts as a failure.
constexpr int64_t kPublicLoginSuccess = 1000006;

// One page's wait: the completion stores and signals under the lock; the waiting thread sees a
// completion that came first through the flag and gives up after the bound.
template <class T>
struct PageSlot {
    // The waiter and the completion share the slot through a shared_ptr, so a reply that arrives
    // after the time-out still writes into live memory.
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    T value{};

    // The value is stored before `done` is set, both under the lock, so a waiter that sees the
    // flag also sees the whole value.
    void finish(T result) {
        std::lock_guard lock(mutex);
        value = std::move(result);
        done = true;
        condition.notify_all();
    }
    // False on a time-out.
    bool wait(std::chrono::milliseconds bound) {
        // The predicate is tested before sleeping and after each wake-up, so spurious wake-ups go
        // back to waiting. At the bound it is tested once more, and a reply that just made it
        // still counts.
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, bound, [&] { return done; });
    }
};

ErrorPtr pageTimeoutError() {
    return makeError(PublicAccountSeviceAgent::kAgentErrorDomain, -1001, "The page did not come");
}

ErrorPtr noClientError() {
    return makeError(kLibraryErrorDomain, -1, "No protocol client");
}

}  // namespace

// ownModule_ is built from session_, so session_ has to stay declared before ownModule_ in the
// class: members are initialised in declaration order, not in the order written here.
PublicAccountSeviceAgent::PublicAccountSeviceAgent(ClientSource client,
                                                   PublicAccountSession session)
    : client_(std::move(client)),
      session_(std::move(session)),
      ownModule_(std::make_shared<ZUIMSPublicModule>(session_)) {}

std::shared_ptr<ZUIMSPublicModule> PublicAccountSeviceAgent::module() {
    // The source is asked on each call, so a request after a new sign-in goes to the new client's
    // module without any reset of this agent.
    auto client = client_ ? client_() : nullptr;
    auto registered = client ? ZUIMSPublicModule::of(*client) : nullptr;
    // The lock is held across setSession as well as the comparison. A second thread can't get the
    // registered module back before its session is in place.
    std::lock_guard lock(moduleMutex_);
    if (!registered) {
        return ownModule_;
    }
    // A new client (a new sign-in) gets the session once.
    if (sessionGivenTo_.lock() != registered) {
        // A client's module starts with a session that has no user behind it, hence no login token
        // and no device digest. Handing ours over before returning the module lets the first
        // request carry both. The weak pointer reads as null once the old module is gone, which
        // also counts as different.
        registered->setSession(session_);
        sessionGivenTo_ = registered;
    }
    return registered;
}

void PublicAccountSeviceAgent::batchQueryPublicAccountInfo(
    Completion<std::vector<ZUPContactObjPtr>> result) {
    ZUPListRequestObj request;
    request.result_type = 1;
    // The page size is tied to the stop test `count <= 19` below; change them together. With 45
    // contacts the pages hold 20, 20 and 5 and the third ends the loop. With 40 they hold 20, 20
    // and 0, so one extra request finds the end.
    request.page_size = 20;
    request.current_page = 1;
    std::vector<ZUPContactObjPtr> all;
    ErrorPtr lastError;
    while (true) {
        using Page = std::pair<std::shared_ptr<ZUPListResultObj>, ErrorPtr>;
        // A new slot for each page starts with `done` false. Reusing one would let the previous
        // page's flag end the next wait at once.
        auto slot = std::make_shared<PageSlot<Page>>();
        module()->publicGetListWithObj(
            request, [slot](std::shared_ptr<ZUPListResultObj> list, ErrorPtr error) {
                slot->finish({std::move(list), std::move(error)});
            });
        // A time-out ends the loop, but the contacts of the earlier pages are still delivered
        // beside the error.
        if (!slot->wait(pageTimeout_)) {
            lastError = pageTimeoutError();
            break;
        }
        // Read without the lock: wait() has seen the flag, and the module answers a request once,
        // so nothing writes to the slot any more.
        auto [list, error] = slot->value;
        lastError = error;
        // A failed page or an empty body brings no list and counts as 0, which ends the loop with
        // that page's error, if it has one, in lastError.
        const size_t count = list ? list->contacts.size() : 0;
        if (list)
            all.insert(all.end(), list->contacts.begin(), list->contacts.end());
        request.current_page += 1;
        if (count <= 19)
            break;
    }
    if (result)
        result(std::move(all), lastError);
}

void PublicAccountSeviceAgent::batchQueryServiceInfo(const std::optional<std::string>& md5,
                                                     ServiceListResult result) {
    // Starts as the caller's checksum and is replaced by the one each reply carries, so page two
    // is asked with the checksum from page one when that reply had one.
    std::optional<std::string> checksum = md5;
    int64_t page = 1;
    bool hasNext = true;
    ErrorPtr error;
    std::vector<JsonValuePtr> accounts, apps;
    while (hasNext) {
        ZUIMSEnterpriseServiceListParameters parameters;
        parameters.result_type = 0;
        parameters.page_size = 50;
        parameters.current_page = page;
        parameters.md5 = checksum;
        using Page = std::pair<std::shared_ptr<ZUIMSEnterpriseServiceListResponse>, ErrorPtr>;
        auto slot = std::make_shared<PageSlot<Page>>();
        module()->getServiceListWithObj(
            parameters,
            [slot](std::shared_ptr<ZUIMSEnterpriseServiceListResponse> record, ErrorPtr failure) {
                slot->finish({std::move(record), std::move(failure)});
            });
        // No record exists for this page, so what was gathered before and the last checksum
        // received are what the caller gets with the error.
        if (!slot->wait(pageTimeout_)) {
            error = pageTimeoutError();
            break;
        }
        auto [record, failure] = slot->value;
        // A failure doesn't end the pass here, because the record that comes with it holds the
        // HTTP status in ackCode, and the tests below may replace the error with a more telling
        // one.
        if (failure) {
            LogHelper::logError(*failure);
            error = failure;
        }
        // 403 can be the HTTP status, with `failure` set, or the "code" inside a good reply, with
        // `failure` null; hence the choice of domain. Both end as an error with code 403 and the
        // kKrsidType text.
        if (record && record->ackCode == 403) {
            error = makeError(failure ? failure->domain : ZUIMSPublicModule::kResponseErrorDomain,
                              403, kKrsidType);
        }
        // Likewise from either source. An HTTP 304 first arrives as a bad-status failure and is
        // rewritten here, so callers can tell "no change" from a real failure by the description.
        if (record && record->ackCode == 304) {
            error = makeError("304", 304, kNoChangeType);
        }
        // An answer the client does not understand says nothing about the list: reading it as
        // an empty list would mark every followed account and app gone.
        if (record && !error && record->ackCode != 200 && record->ackCode != 210) {
            // Reached when no error is set yet. A failed request with HTTP status 500 keeps its
            // own error instead of getting this one.
            error = makeError(kAgentErrorDomain, record->ackCode,
                              "Unknown service list code " + std::to_string(record->ackCode));
        }
        if (record) {
            // Entries are taken over before the error test at the end of the pass, and has_change
            // is set by the module for codes 200 and 210.
            if (record->has_change) {
                if (record->accounts)
                    accounts.insert(accounts.end(), record->accounts->begin(),
                                    record->accounts->end());
                if (record->apps)
                    apps.insert(apps.end(), record->apps->begin(), record->apps->end());
            }
            // Replies with codes 210, 210 and 200 give three passes. If an error was set above,
            // the break below ends the loop whatever this says.
            hasNext = record->has_next_page;
            ++page;
            if (record->md5)
                checksum = record->md5;
        } else {
            hasNext = false;
        }
        if (error)
            break;
    }
    if (result)
        result(ServiceList{std::move(accounts), std::move(apps), checksum}, error);
}

void PublicAccountSeviceAgent::addPubAccountByID(int64_t uid,
                                                 ZUIMSPublicModule::ContactResult result) {
    // The flag picks the add or the delete address and also whether the reply's contact is read:
    // adding can answer with a contact, deleting answers with none.
    module()->publicAccountAddWithId(uid, true, std::move(result));
}

void PublicAccountSeviceAgent::deletePubAccountByID(int64_t uid,
                                                    ZUIMSPublicModule::ContactResult result) {
    module()->publicAccountAddWithId(uid, false, std::move(result));
}

void PublicAccountSeviceAgent::followPubAccountByAppId(const nlohmann::json& appId,
                                                       ZUIMSPublicModule::ContactResult result) {
    // The id stays JSON, so a number or a string goes out in the form the caller holds it.
    module()->publicAccountFollowWithAppId(appId, std::move(result));
}

void PublicAccountSeviceAgent::setPubAccountMessageSchemeByID(
    int64_t uid, int32_t scheme, ZUIMSPublicModule::StatusResult result) {
    module()->publicAccountBlockSetWithId(uid, scheme == 1 ? 0 : 1, std::move(result));
}

void PublicAccountSeviceAgent::getAccountDetailService(
    const nlohmann::json& body,
    Completion<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>> block) {
    // The body is sent as given. The block gets a record even on failure, with the HTTP status as
    // its ackCode, so the error has to be tested first.
    module()->getPublicAccountsDetailWithParameters(body, std::move(block));
}

void PublicAccountSeviceAgent::getAppDetailService(
    const nlohmann::json& body,
    Completion<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>> block) {
    module()->getServiceAppsDetailWithParameters(body, std::move(block));
}

void PublicAccountSeviceAgent::loginPublicAccountWithCookie(const std::string& cookie,
                                                            Completion<void> result) {
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        if (result)
            result(noClientError());
        return;
    }
    // The code alone decides, whatever the error's domain. Success is turned into a null error for
    // the caller, and anything else into a non-null one, including a null error from the client.
    client->connectWithPublicAccountWithCookie(
        cookie, Completion<>([result = std::move(result)](ErrorPtr error) mutable {
            LogHelper::logWithLevelAndFormat(1, "二次登陆 %s", "(null)");
            if (error && error->code == kPublicLoginSuccess) {
                LogHelper::logWithLevelAndFormat(1, "二次登陆成功 %lld",
                                                 static_cast<long long>(error->code));
                if (result)
                    result(nullptr);
                return;
            }
            // The joined text is a temporary that lives until the end of the whole statement, so
            // its c_str() stays valid during the log call.
            LogHelper::logWithLevelAndFormat(
                1, "二次登陆失败 %s",
                error ? (error->domain + " " + std::to_string(error->code)).c_str() : "(null)");
            if (result)
                result(error ? error : makeError(kLibraryErrorDomain, -1, "no answer"));
        }));
}

void PublicAccountSeviceAgent::sendEventEventToPubAccount(
    int64_t uid, const ZuBMEventEvent& event, Completion<std::shared_ptr<ZUIMSPacket>> result) {
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        if (result)
            result(nullptr, noClientError());
        return;
    }
    // The event's fields are copied into the request object; `event` is not captured by the
    // completion and need not outlive this call for its sake.
    ZUIMSEventEventObject object;
    object.toUID = uid;
    object.source = event.source;
    object.type = event.type;
    object.key = event.key;
    object.chatType = EChatType::PublicAccount;
    client->eventMoudle().sendEventEventWithObj(
        object, ZUIMSEventModule::PacketResult(
                    [result = std::move(result)](ZUIMSPacketPtr reply, ErrorPtr error) mutable {
                        if (result)
                            result(std::move(reply), std::move(error));
                    }));
}

void PublicAccountSeviceAgent::sendAppReadAck(
    const std::vector<JsonValuePtr>& acks, Completion<std::shared_ptr<ZUIMSPacket>> result) {
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        if (result)
            result(nullptr, noClientError());
        return;
    }
    ZUIMSEventAppCenterReadAckObjects objects;
    for (const auto& ack : acks) {
        // Entries that are null or not objects are skipped. If none remain, the acknowledgement is
        // still sent with an empty list, so `result` gets its answer through the same path.
        if (!ack || !ack->is_object())
            continue;
        ZUIMSEventAppCenterReadAckObject object;
        object.from = client->getCurrentUserID();
        object.to = publicIntegerValue(publicMember(*ack, "appid"));
        object.corpID = publicIntegerValue(publicMember(*ack, "corpid"));
        object.lastRead = publicIntegerValue(publicMember(*ack, "last_read"));
        objects.AppCenters.push_back(object);
    }
    client->eventMoudle().sendReadAckWithObj(
        objects, ZUIMSEventModule::PacketResult([result = std::move(result)](
                                                    ZUIMSPacketPtr reply, ErrorPtr error) mutable {
            if (!result)
                return;
            if (error)
                return result(std::move(reply), std::move(error));
            // A missing reply reads as code 0 and is treated like any other code but 200.
            const int32_t code = reply ? reply->getResponseCode() : 0;
            if (code == 200)
                return result(std::move(reply), nullptr);
            LogHelper::logWithLevelAndFormat(0, "sendAppReadAck ackCode = %d", code);
            // Another code is not reported as an error: the caller gets neither packet nor error,
            // and has to read a null packet as "not accepted".
            result(nullptr, nullptr);
        }));
}

void PublicAccountSeviceAgent::refreshAppStatus(
    Completion<std::optional<std::vector<JsonValuePtr>>> result) {
    // `result` is called without a test here and in the reply below, so the caller has to pass
    // one.
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        result(std::nullopt, noClientError());
        return;
    }
    client->eventMoudle().appCenterQueryAppStatusWithResult(
        Completion<std::shared_ptr<ZuIMSAppCenterStatusResponse>>(
            [result = std::move(result)](std::shared_ptr<ZuIMSAppCenterStatusResponse> reply,
                                         ErrorPtr error) mutable {
                if (error)
                    return result(std::nullopt, std::move(error));
                if (reply && reply->ackCode == 200) {
                    std::vector<JsonValuePtr> list;
                    // The entries use the keys that sendAppReadAck reads ("appid", "corpid",
                    // "last_read"), so one of them can be handed back there as an acknowledgement.
                    // Renaming a key here means changing it there too.
                    for (const auto& item : reply->data) {
                        list.push_back(std::make_shared<const nlohmann::json>(
                            nlohmann::json{{"appid", item.appid},
                                           {"corpid", item.corpid},
                                           {"last_read", item.lastRead},
                                           {"last_update", item.lastUpdate},
                                           {"unread_count", item.unreadCount}}));
                    }
                    return result(std::move(list), nullptr);
                }
                LogHelper::logWithLevelAndFormat(0, "refreshAppStatus ackCode = %d",
                                                 reply ? reply->ackCode : 0);
                result(std::nullopt, nullptr);
            }));
}

void PublicAccountSeviceAgent::loadPublicOfflineMsgWithParam(
    const ZuIMSGetPublicOfflineMsgRequest& param,
    Completion<std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>> callback) {
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        // `callback` is required, as nothing tests it before this call. With a client, the query
        // module gets it directly and answers it without a step in between.
        callback(nullptr, noClientError());
        return;
    }
    client->qureyModule().queryGetPubAccountOfflineMsgWithParam(param, std::move(callback));
}

void PublicAccountSeviceAgent::queryPubInfo(int64_t uid, Completion<ZUPContactObjPtr> callback) {
    // A batch of one: the same request as refreshDetailPubAccounts uses, so the single contact is
    // the front of the list.
    module()->publicBatchGetDetailWithParas(
        {uid}, [callback = std::move(callback)](std::shared_ptr<ZUPListResultObj> list,
                                                ErrorPtr error) mutable {
            if (error)
                return callback(nullptr, std::move(error));
            if (!list || list->contacts.empty())
                return callback(nullptr, nullptr);
            callback(list->contacts.front(), nullptr);
        });
}

void PublicAccountSeviceAgent::refreshDetailPubAccounts(const std::vector<int64_t>& uids,
                                                        DetailProgress result) {
    struct Gathered {
        std::mutex mutex;
        std::vector<ZUPContactObjPtr> contacts;
    };
    // Shared by the groups' completions, which run after this method has returned; the last one to
    // finish frees it.
    auto gathered = std::make_shared<Gathered>();
    // 32 ids become groups of 15, 15 and 2, hence three requests. An empty list still gives one
    // empty group, so one request goes out and `result` runs once.
    for (const auto& group : splitPubAccounts(uids, 15)) {
        module()->publicBatchGetDetailWithParas(
            group, [gathered, result](std::shared_ptr<ZUPListResultObj> list, ErrorPtr error) {
                // A failed group adds nothing to the shared list and doesn't stop the others; a
                // later group still reports everything gathered so far.
                if (error)
                    return result(std::nullopt, std::move(error));
                std::vector<ZUPContactObjPtr> soFar;
                {
                    // Groups may complete together; their appends take turns.
                    std::lock_guard lock(gathered->mutex);
                    if (list) {
                        gathered->contacts.insert(gathered->contacts.end(), list->contacts.begin(),
                                                  list->contacts.end());
                    }
                    soFar = gathered->contacts;
                }
                // Called on a copy after the lock is released, so a slow `result` doesn't hold up
                // the other groups and may itself start new requests.
                result(std::move(soFar), nullptr);
            });
    }
}

void PublicAccountSeviceAgent::searchPublicAccountByKeyword(
    const std::string& keyword, uint64_t pageNum, uint64_t pageSize,
    Completion<std::optional<std::vector<ZUPContactObjPtr>>> result) {
    ZUPSearchRequestObj request;
    request.query = keyword;
    request.current_page = pageNum;
    request.page_size = pageSize;
    module()->publicAccountSearchWithObj(
        request, [result = std::move(result)](std::shared_ptr<ZUPSearchObj> found,
                                              ErrorPtr error) mutable {
            if (!result)
                return;
            // An empty reply body arrives as no record and no error. It becomes an error here, so
            // a null error promises the caller a list, possibly an empty one.
            if (error || !found) {
                return result(std::nullopt,
                              error ? error : makeError(kAgentErrorDomain, -1, "No reply"));
            }
            result(found->contacts, nullptr);
        });
}

void PublicAccountSeviceAgent::sendDynamicProfileEventToPubAccount(
    int64_t uid, const ZuBMProfileItem& item, Completion<void> result) {
    // Key and value are passed as they are, absent ones included; the module sends an empty string
    // in place of an absent one.
    ZUPProfileRequestObj request;
    request.puid = uid;
    request.key = item.key;
    request.value = item.value;
    module()->publicSendProfileEventWithObj(request, std::move(result));
}

}  // namespace quenda
