// The service-list synchronisation, the detail lookups, app status and read acknowledgements of
// the public-account manager.
#include <condition_variable>
#include <set>

#include <nlohmann/json.hpp>

#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/PublicAccountSeviceAgent.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "runtime/events/EventPort.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

// Upper bound on the entries in one detail request. detailBatches cuts longer lists by it, so 45
// entries go out as requests of 20, 20 and 5.
constexpr size_t kDetailBatch = 20;

// Made on the waiting side when a batch is given up, so it stands for silence and not for a
// failure the server reported.
ErrorPtr timedOut() {
    return makeError(PublicAccountSeviceAgent::kAgentErrorDomain, -1001, "No answer in time");
}

// A field that is not found or is null reads as 0, so callers cannot tell it from a real 0.
// Numbers are converted directly, a fraction losing its decimals (12.9 gives 12), and every other
// type is left to publicIntegerValue.
int64_t serviceInt64Of(const nlohmann::json& dic, const char* key) {
    const auto* value = publicMember(dic, key);
    if (value == nullptr || value->is_null())
        return 0;
    if (value->is_number_unsigned())
        return static_cast<int64_t>(value->get<uint64_t>());
    if (value->is_number())
        return value->get<int64_t>();
    return publicIntegerValue(value);
}

}  // namespace

// Sends the entries in batches, one after another, and blocks the calling thread until each is
// answered or the bound runs out. The answers must therefore arrive on another thread or inside
// send itself, or each wait would time out. The first error ends the loop. The block runs once,
// before this method returns, with the records of the batches that succeeded and the error, if one
// occurred. With no entries nothing is sent and the block gets an empty list and no error.
template <class Response>
void PublicAccountManager::detailBatches(
    std::vector<nlohmann::json> entries, const char* retryDomain,
    const std::function<void(const nlohmann::json&, Completion<std::shared_ptr<Response>>)>& send,
    DetailsResult block) {
    const std::chrono::milliseconds bound = waitBound();
    // One batch's answer, waited for. (Its own waiting, not a type of this file's anonymous
    // namespace: a class of a member function may not hold one.)
    struct Batch {
        std::mutex mutex;
        std::condition_variable condition;
        // The condition proper: wait tests this flag, so an answer that came before the wait began
        // is not lost and a spurious wake-up does not end it.
        bool done = false;
        std::vector<JsonValuePtr> records;
        ErrorPtr error;
        // Call it last, after records or error are written. Taking the mutex here is what makes
        // those writes visible to the thread that returns from wait.
        void notify() {
            std::lock_guard lock(mutex);
            done = true;
            condition.notify_all();
        }
        bool wait(std::chrono::milliseconds bound) {
            std::unique_lock lock(mutex);
            return condition.wait_for(lock, bound, [&] { return done; });
        }
    };
    // The two response types keep their records under different members, so the choice is made at
    // compile time. A null response or an absent list counts as an empty batch, not as an error.
    auto listOf = [](const std::shared_ptr<Response>& response) {
        if constexpr (std::is_same_v<Response, ZUIMSPublicAccountDetailsResponse>) {
            return response && response->accounts ? *response->accounts
                                                  : std::vector<JsonValuePtr>();
        } else {
            return response && response->apps ? *response->apps : std::vector<JsonValuePtr>();
        }
    };
    std::vector<JsonValuePtr> result;
    ErrorPtr error;
    size_t next = 0;
    // Weak, because an answer can come after a timeout has ended the loop; a strong pointer in the
    // callback would keep the manager alive just for that.
    std::weak_ptr<BaseManager> weak = shared_from_this();
    while (next < entries.size() && !error) {
        const size_t end = std::min(entries.size(), next + kDetailBatch);
        const nlohmann::json body = {
            {"param", nlohmann::json(std::vector<nlohmann::json>(
                          entries.begin() + static_cast<std::ptrdiff_t>(next),
                          entries.begin() + static_cast<std::ptrdiff_t>(end)))}};
        // Advanced before sending, since the body already holds its own copy of the entries. For
        // 45 entries next goes 20, 40, 45, and then the loop ends.
        next = end;
        // Shared between this loop and the callbacks. After a timeout the loop drops its pointer,
        // and a late answer still writes into a live object that nobody reads any more.
        auto batch = std::make_shared<Batch>();
        send(body, [weak, batch, body, send, listOf, retryDomain](
                       std::shared_ptr<Response> response, ErrorPtr failure) {
            // The 403 is looked at before failure, so it leads to a renewal even when an error
            // came with it. The batch is not notified on this path until the renewal, and the
            // repeated request if there is one, has finished.
            if (response && response->ackCode == 403) {
                // A late answer, after the loop gave up and the manager went, renews nothing.
                auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
                if (!self)
                    return batch->notify();
                self->afterRenewal([batch, body, send, listOf, retryDomain](PublicAccountManager&,
                                                                      ErrorPtr renewal) {
                    // A failed renewal ends the batch with the renewal's own error; the request is
                    // not repeated.
                    if (renewal) {
                        batch->error = renewal;
                        return batch->notify();
                    }
                    send(body, [batch, listOf, retryDomain](std::shared_ptr<Response> again,
                                                            ErrorPtr againError) {
                        // The repeat happens once only. A second 403 becomes an error under the
                        // caller's retryDomain, which tells which of the two detail services
                        // refused, instead of starting another renewal.
                        if (again && again->ackCode == 403) {
                            batch->error = makeError(retryDomain, 403);
                        } else if (againError) {
                            batch->error = againError;
                        } else {
                            batch->records = listOf(again);
                        }
                        batch->notify();
                    });
                });
                return;
            }
            if (failure) {
                batch->error = failure;
            } else {
                batch->records = listOf(response);
            }
            batch->notify();
        });
        // One bound covers the first request, the renewal and the repeat together, counted from
        // the moment send returned. On a timeout the batch is left unread, because a callback may
        // still be writing to it.
        if (!batch->wait(bound)) {
            error = timedOut();
            break;
        }
        std::lock_guard lock(batch->mutex);
        error = batch->error;
        // A batch ends with either records or an error, so a failed one adds nothing here and the
        // records of earlier batches stay in the result.
        result.insert(result.end(), batch->records.begin(), batch->records.end());
    }
    if (block)
        block(std::move(result), error);
}

// Blocks as detailBatches does, and the block has run by the time this returns. The
// synchronisation below depends on that, as its block captures local variables by reference.
void PublicAccountManager::getAccountsDetailWithArray(std::vector<nlohmann::json> entries,
                                                      DetailsResult block) {
    detailBatches<ZUIMSPublicAccountDetailsResponse>(
        std::move(entries), "getAccountDetailService",
        [this](const nlohmann::json& body,
               Completion<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>> done) {
            serviceAgent_->getAccountDetailService(body, std::move(done));
        },
        std::move(block));
}

// The app counterpart, with the same blocking behaviour; only the response type, the agent call
// and the domain of a repeated 403 differ.
void PublicAccountManager::getDetailAppWithArray(std::vector<nlohmann::json> entries,
                                                 DetailsResult block) {
    detailBatches<ZUIMSEPServiceAppDetailsResponse>(
        std::move(entries), "getAppDetailService",
        [this](const nlohmann::json& body,
               Completion<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>> done) {
            serviceAgent_->getAppDetailService(body, std::move(done));
        },
        std::move(block));
}

// Synchronises the accounts and then the apps with the server's list, blocking while details are
// fetched. Both callbacks must be set, as they are called without a test, pubCallback first.
// appCallback never gets an error, and its list varies: nullopt without a user or with no apps
// listed, the cached keys when the list request failed, otherwise the detail records just fetched.
// needRetry allows one renewal and repeat.
void PublicAccountManager::retrieveAndCacheLatestServiceIdList(bool needRetry,
                                                               IdListResult pubCallback,
                                                               JsonListResult appCallback) {
    auto provider = dataProvider();
    if (!provider) {
        pubCallback(std::nullopt, makeError(kLibraryErrorDomain, -1, "No signed-in user"));
        appCallback(std::nullopt, nullptr);
        return;
    }
    const std::optional<std::string> md5 = provider->getServiceListMd5();
    setServiceListMd5(md5);

    std::vector<JsonValuePtr> accounts, apps;
    std::optional<std::string> newMd5;
    ErrorPtr error;
    // The callback fills locals by reference and they are read right after the call, so this
    // relies on the agent answering before it returns.
    serviceAgent_->batchQueryServiceInfo(
        md5, [&](PublicAccountSeviceAgent::ServiceList list, ErrorPtr failure) {
            accounts = std::move(list.accounts);
            apps = std::move(list.apps);
            newMd5 = std::move(list.md5);
            error = std::move(failure);
        });

    if (error) {
        // Both the code and the description must match, so another kind of 403 falls through to
        // the cached lists. The callbacks move into the repeat, which passes false for needRetry
        // and so cannot renew again.
        if (needRetry && error->code == 403 &&
            error->description == PublicAccountSeviceAgent::kKrsidType) {
            // The list is asked again whatever the renewal answered.
            afterRenewal([pubCallback = std::move(pubCallback),
                          appCallback = std::move(appCallback)](PublicAccountManager& self,
                                                                ErrorPtr) mutable {
                self.retrieveAndCacheLatestServiceIdList(false, std::move(pubCallback),
                                                         std::move(appCallback));
            });
            return;
        }
        // 304 and every other error: the cached lists stand, the md5 stays.
        refreshPubIdList();
        pubCallback(cachedLatestPubIdList(), nullptr);
        refreshAppIdList();
        // The app keys are wrapped as JSON values because appCallback takes a JSON list, while
        // pubCallback takes the ids as they are.
        std::vector<JsonValuePtr> keys;
        for (const auto& key : cachedLatestAppIdList()) {
            keys.push_back(std::make_shared<const nlohmann::json>(key));
        }
        appCallback(std::move(keys), nullptr);
        return;
    }

    bool complete = true;  // every detail fetch succeeded
    // Holds the manager until this method returns, so a callback that drops the last outside
    // reference does not destroy it midway.
    auto self = std::static_pointer_cast<PublicAccountManager>(shared_from_this());

    // Service accounts.
    if (!accounts.empty()) {
        // Starts as all cached integer ids and loses each one the server still lists; what remains
        // was withdrawn. With 1, 2, 3 cached and 2, 3, 4 listed, 1 stays stale and 4 is fetched as
        // new.
        std::set<int64_t> stale;
        for (const auto& key : provider->pubAccountCache().getDataIdList()) {
            if (const auto* id = std::get_if<int64_t>(&key))
                stale.insert(*id);
        }
        std::vector<nlohmann::json> fetch;
        for (const auto& entry : accounts) {
            auto account = transferToPubObjWithDicObj(entry.get());
            if (!account)
                continue;
            auto cached = getCachedPubById(PublicAccountId(account->uid()));
            if (cached) {
                stale.erase(account->uid());
                // A cached account is fetched again only if the listed time stamp is newer, or if
                // no md5 was stored, which forces a full refresh. With an md5, listed 5 against
                // cached 5 is skipped and 6 against 5 is fetched. The id leaves stale first, so an
                // unchanged account is not taken for withdrawn.
                if (!(account->timeStamp() > cached->timeStamp() || !md5))
                    continue;
            }
            fetch.push_back({{"puid", account->pubId()}, {"ims", 0}});
        }
        for (int64_t id : stale) {
            auto cached = provider->getCachedPubById(id);
            // Withdrawn accounts stay in the cache with the flag cleared. Testing the flag first
            // means the event goes out once, not at every synchronisation.
            if (cached && cached->isExisting()) {
                cached->setIsExisting(false);
                provider->cachePubAccount(cached);
                fire(onPubListLoad(),
                     Dictionary{{"pubId", id}, {"type", std::string("deleteSilent")}});
            }
        }
        ErrorPtr fetchError;
        getAccountsDetailWithArray(
            std::move(fetch), [&](std::vector<JsonValuePtr> records, ErrorPtr failure) {
                // Records of the batches that did succeed are cached even when a later batch
                // failed.
                for (const auto& record : records) {
                    if (auto account = transferToPubObjWithDicObj(record.get())) {
                        provider->cachePubAccount(account);
                    }
                }
                fetchError = failure;
            });
        refreshPubIdList();
        if (fetchError)
            complete = false;
        pubCallback(cachedLatestPubIdList(), fetchError);
    } else {
        // An empty account list withdraws every cached account still marked as existing, and the
        // callback gets nullopt instead of an id list.
        for (const auto& cached : provider->pubAccountCache().getValueList()) {
            if (cached && cached->isExisting()) {
                cached->setIsExisting(false);
                provider->cachePubAccount(cached);
                fire(onPubListLoad(),
                     Dictionary{{"pubId", cached->pubId()}, {"type", std::string("deleteSilent")}});
            }
        }
        pubCallback(std::nullopt, nullptr);
    }

    // Enterprise apps.
    if (!apps.empty()) {
        std::set<std::string> listed;
        std::vector<nlohmann::json> fetch;
        for (const auto& entry : apps) {
            const int64_t agentId = serviceInt64Of(*entry, "agent_id");
            const int64_t lm = serviceInt64Of(*entry, "lm");
            const int64_t corpId = serviceInt64Of(*entry, "corp_id");
            auto app = transferToAppObjWithDicObj(entry.get());
            if (!app)
                continue;
            // The list entry is no detail record, so its time is reset and the request below asks
            // with ims 0.
            app->setLastUpdateTime(0);
            listed.insert(ZUBMEPServiceApp::appKey(agentId, corpId));
            auto cached = provider->getCachedAppById(agentId, app->corpId());
            if (cached) {
                cached->setIsExisting(true);
                // lm is the listed modification time. A cached time of 100 meets lm 100 and is
                // skipped; lm 101 causes a fetch. The existing flag is set before this test, so an
                // app that returns unchanged is visible again.
                if (cached->lastUpdateTime() >= lm)
                    continue;
            }
            fetch.push_back({{"agent_id", app->uid()}, {"ims", app->lastUpdateTime()}});
        }
        for (const auto& [key, cached] : provider->appAccountCache().snapshot()) {
            const auto* text = std::get_if<std::string>(&key);
            if (!cached || (text && listed.count(*text)))
                continue;
            // An app the server did not list is kept as existing only if its corpId is 0; the
            // others are hidden but stay in the cache.
            cached->setIsExisting(cached->corpId() == 0);
        }
        std::vector<JsonValuePtr> fetched;
        ErrorPtr fetchError;
        getDetailAppWithArray(std::move(fetch),
                              [&](std::vector<JsonValuePtr> records, ErrorPtr failure) {
                                  for (const auto& record : records) {
                                      if (auto app = transferToAppObjWithDicObj(record.get())) {
                                          app->setIsExisting(true);
                                          provider->cacheAppAccount(app);
                                      }
                                  }
                                  // The caller gets only the records fetched in this run. If every
                                  // listed app was up to date, that is an empty list, not nullopt.
                                  fetched = records;
                                  fetchError = failure;
                              });
        // The app error is not passed on to appCallback; its effect is to hold back the new
        // checksum below.
        if (fetchError)
            complete = false;
        appCallback(std::move(fetched), nullptr);
    } else {
        for (const auto& cached : provider->appAccountCache().getValueList()) {
            if (!cached)
                continue;
            cached->setIsExisting(cached->corpId() == 0);
            provider->cacheAppAccount(cached);
        }
        appCallback(std::nullopt, nullptr);
    }

    // The checksum is kept only for a list whose details all arrived, so a failed fetch is
    // repeated at the next synchronisation instead of being hidden behind a 304.
    if (complete)
        setServiceListMd5(newMd5);
    // Runs for an incomplete synchronisation too, unlike the checksum update.
    saveToDB();
}

// --- single details ----------------------------------------------------------------------------

void PublicAccountManager::getPublicAccountDetailById(PublicAccountId uid, int64_t timestamp,
                                                      bool needRetry, AccountResult block) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    const nlohmann::json body = {
        {"param", nlohmann::json::array({{{"puid", uid.value()}, {"ims", timestamp}}})}};
    serviceAgent_->getAccountDetailService(
        body, [weak, uid, timestamp, needRetry, block = std::move(block)](
                  std::shared_ptr<ZUIMSPublicAccountDetailsResponse> response,
                  ErrorPtr error) mutable {
            LogHelper::logWithLevelAndFormat(0, "得到服务号详细信息完成");
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            if (response && response->ackCode == 403 && needRetry) {
                self->renewThenRepeat<std::shared_ptr<ZuBMPublicAccount>>(
                    std::move(block), error,
                    [uid, timestamp](PublicAccountManager& again, AccountResult caller) {
                        again.getPublicAccountDetailById(uid, timestamp, false, std::move(caller));
                    });
                return;
            }
            // Stays null on an error or an empty answer. Records that are not objects are skipped;
            // with several objects, all that convert are cached but the block gets the result of
            // the last one.
            std::shared_ptr<ZuBMPublicAccount> last;
            if (!error && response && response->accounts) {
                auto provider = self->dataProvider();
                for (const auto& record : *response->accounts) {
                    if (!record || !record->is_object())
                        continue;
                    last = self->transferToPubObjWithDicObj(record.get());
                    if (last && provider)
                        provider->cachePubAccount(last);
                }
                self->refreshPubIdList();
            }
            if (block)
                block(last, error);
        });
}

// Works like the account lookup, but also marks the app as existing and has the provider save at
// once.
void PublicAccountManager::getDetailAppById(int64_t agentId, int64_t timestamp, bool needRetry,
                                            AppResult block) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    const nlohmann::json body = {
        {"param", nlohmann::json::array({{{"agent_id", agentId}, {"ims", timestamp}}})}};
    serviceAgent_->getAppDetailService(
        body, [weak, agentId, timestamp, needRetry, block = std::move(block)](
                  std::shared_ptr<ZUIMSEPServiceAppDetailsResponse> response,
                  ErrorPtr error) mutable {
            LogHelper::logWithLevelAndFormat(0, "得到app详细信息完成");
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            if (response && response->ackCode == 403 && needRetry) {
                self->renewThenRepeat<std::shared_ptr<ZUBMEPServiceApp>>(
                    std::move(block), error,
                    [agentId, timestamp](PublicAccountManager& again, AppResult caller) {
                        again.getDetailAppById(agentId, timestamp, false, std::move(caller));
                    });
                return;
            }
            std::shared_ptr<ZUBMEPServiceApp> last;
            auto provider = self->dataProvider();
            if (!error && response && response->apps) {
                for (const auto& record : *response->apps) {
                    if (!record || !record->is_object())
                        continue;
                    last = self->transferToAppObjWithDicObj(record.get());
                    if (!last)
                        continue;
                    // Set before caching, so the app goes into the cache already marked as
                    // existing.
                    last->setIsExisting(true);
                    if (provider)
                        provider->cacheAppAccount(last);
                }
                if (provider)
                    provider->saveToDB();
            }
            if (block)
                block(last, error);
        });
}

// A cache hit runs the block before this returns and ignores timestamp, so the answer may be older
// than the server's. Only a miss goes to the network, with the retry allowed.
void PublicAccountManager::getPublicAccountDetailFromCacheOrNetById(PublicAccountId uid,
                                                                    int64_t timestamp,
                                                                    AccountResult block) {
    if (auto cached = getCachedPubById(uid)) {
        if (block)
            block(cached, nullptr);
        return;
    }
    getPublicAccountDetailById(uid, timestamp, true, std::move(block));
}

// Never asks the network; null means either no signed-in user or an app that is not cached.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountManager::getDetailAppFromCacheById(
    int64_t agentId, int64_t corpId) const {
    auto provider = dataProvider();
    return provider ? provider->getCachedAppById(agentId, corpId) : nullptr;
}

// Shows an account as added without asking the server. The flag is set before the id list is
// refreshed, and listeners are told last. The event is fired for an uncached account too.
void PublicAccountManager::preAddNewPub(PublicAccountId uid) {
    if (auto account = getCachedPubById(uid))
        account->setIsExisting(true);
    refreshPubIdList();
    fire(onPubListLoad(), Dictionary{{"pubId", uid.value()}, {"type", std::string("add")}});
}

void PublicAccountManager::getAppStatus(JsonListResult block) {
    // A strong pointer, unlike in the detail lookups: the manager lives until the status answer
    // has been handled, so the block is not dropped.
    auto self = std::static_pointer_cast<PublicAccountManager>(shared_from_this());
    serviceAgent_->refreshAppStatus(
        [self, block = std::move(block)](std::optional<std::vector<JsonValuePtr>> list,
                                         ErrorPtr error) mutable {
            if (list) {
                auto provider = self->dataProvider();
                // Created as an explicit array so that it dumps as [] and not null when no entry
                // matches a cached app. The event is fired in that case as well.
                nlohmann::json tips = nlohmann::json::array();
                for (const auto& entry : *list) {
                    if (!entry)
                        continue;
                    auto app = provider
                                   ? provider->getCachedAppById(serviceInt64Of(*entry, "appid"),
                                                                serviceInt64Of(*entry, "corpid"))
                                   : nullptr;
                    // A status of an app that is not cached changes nothing and reports nothing.
                    if (!app)
                        continue;
                    app->setLastEventRead(serviceInt64Of(*entry, "last_read"));
                    app->setLastEventUpdate(serviceInt64Of(*entry, "last_update"));
                    app->setTipCount(static_cast<int32_t>(serviceInt64Of(*entry, "unread_count")));
                    tips.push_back({{"appId", app->agentId()},
                                    {"corpId", app->corpId()},
                                    {"tip_count", app->tipCount()}});
                }
                self->fire(self->onAppChanged(),
                           Dictionary{{"datalist", tips.dump()}, {"type", std::string("tiplist")}});
            }
            // The list is moved out only here, after the loop has read it. The caller gets the raw
            // entries, including those of apps that are not cached, and a nullopt list when none
            // came.
            if (block)
                block(std::move(list), std::move(error));
        });
}

// Passes all acknowledgements on in one call and leaves the cached apps as they are; their read
// times and counts change when getAppStatus runs. result is moved into the callback, so it does
// not depend on this call still being active.
void PublicAccountManager::sendAppReadAck(const std::vector<JsonValuePtr>& acks,
                                          Completion<bool> result) {
    serviceAgent_->sendAppReadAck(acks, [result = std::move(result)](
                                            std::shared_ptr<ZUIMSPacket> reply,
                                            ErrorPtr error) mutable {
        if (result)
            result(reply != nullptr && !error, std::move(error));
    });
}

}  // namespace quenda
