// The topic side of the remote refresher: topic lists, details, schemes, totals and members, and
// the synchronous topic changes.

#include <future>

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMRemote.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuIMSTopicBatchGetResponse.h"
#include "model/entity/ZuIMSTopicGetLatestTopicsResponse.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {

namespace {

using contact_client::convertAll;
using contact_client::moduleOf;
using contact_client::noClient;

// Member ids asked for in one member page.
constexpr uint32_t kMatePageSize = 100;

// A reply passes when the transport reported nothing, a reply exists, it carries no error of its
// own and its ack code equals the wanted one exactly. Ack code 210, which the paging refreshes
// below take as a page with more behind it, fails this test, so they read the codes themselves.
bool succeeded(const ErrorPtr& transport, const ZUIMSResponseObject* reply, int32_t code = 200) {
    return !transport && reply && !reply->error && reply->ackCode == code;
}

// The raw pointer is usable only while the client lives, so callers declare keep in the same scope
// in which they use the pointer. Null means there is no module to ask, and callers turn that into
// noClient or false.
ZUIMSTopicModule* topicModule(const ClientSource& client, std::shared_ptr<ZUIMSClient>& keep) {
    return moduleOf<ZUIMSTopicModule>(client, "topic", keep);
}

// Pairs a partly filled topic with the properties that were really answered. The topic's other
// fields stay at their defaults, so the dictionary and not the object tells what is known; nullopt
// names no property at all.
std::shared_ptr<ObjectResult> topicRecord(std::shared_ptr<ZuBMDTOTopic> topic,
                                          std::optional<Dictionary> properties) {
    auto record = std::make_shared<ObjectResult>();
    record->object = std::move(topic);
    record->cProperties = std::move(properties);
    return record;
}

// A batched refresh: the ids in pages of 50, one query after another. A failing page sets the
// error and the others go on; the gathered items are converted at the end.
template <class Item>
struct BatchRefresh : std::enable_shared_from_this<BatchRefresh<Item>> {
    using Response = ZuIMSListResponse<Item>;
    using Send = std::function<bool(const std::vector<size_t>& page,
                                    Completion<std::shared_ptr<Response>> reply)>;
    Send send;  // false without a module
    // Runs once, when the batch ends, over the items of the pages that succeeded. It has to cope
    // with an empty list, since every page may have failed.
    std::function<ObjectResults(const std::vector<Item>&)> convert;
    std::vector<std::vector<size_t>> pages;  // positions into the request, last page first
    std::vector<Item> items;
    ErrorPtr error;
    std::string errorDomain;
    Completion<ObjectResults> done;

    // One step of a loop driven by replies: it sends the page at the back and returns, and the
    // reply drops that page and calls next again. Three pages make three sends in turn, and the
    // fourth call finds pages empty and calls done. Two pages are never under way at once, so the
    // replies change items and error one after the other.
    void next() {
        if (pages.empty()) {
            // After a failed page the caller gets both the converted items of the other pages and
            // an error, so an error does not mean that the records are empty.
            done(convert(items), error);
            return;
        }
        // The callback's copy of self keeps the batch alive between a send and its reply, since
        // runBatch lets go of its own pointer when it returns.
        auto self = this->shared_from_this();
        // The page is copied because a reply that arrives before send returns pops the stored
        // vector, and a reference to it would then dangle.
        const auto page = pages.back();
        if (!send(page, Completion<std::shared_ptr<Response>>(
                            [self](std::shared_ptr<Response> reply, ErrorPtr transport) {
                                if (succeeded(transport, reply.get()) && reply->data) {
                                    self->items.insert(self->items.end(), reply->data->begin(),
                                                       reply->data->end());
                                } else if (!succeeded(transport, reply.get())) {
                                    // The batch's own domain replaces the transport's or the
                                    // server's error, so the caller learns which refresh failed
                                    // and not the cause. A successful reply without data sets no
                                    // error and adds nothing.
                                    self->error = makeError(self->errorDomain,
                                                            ZuBMRemote::kTopicRefreshErrorCode,
                                                            "a topic page failed");
                                }
                                // A page is dropped whether it succeeded or failed. Without this,
                                // next would send the same page again without end.
                                self->pages.pop_back();
                                self->next();
                            }))) {
            // A send must return false only if it has not passed on its completion, or done would
            // run twice. The pages still waiting are given up, the items gathered so far are
            // delivered, and noClient takes the place of an earlier page error.
            done(convert(items), noClient());
        }
    }
};

template <class Item>
void runBatch(size_t count, const std::string& domain, typename BatchRefresh<Item>::Send send,
              std::function<ObjectResults(const std::vector<Item>&)> convert,
              Completion<ObjectResults> done) {
    // The batch must be owned by a shared_ptr before the first next, which calls shared_from_this.
    auto batch = std::make_shared<BatchRefresh<Item>>();
    // Positions are paged instead of ids so that one page can index several parallel lists, as
    // refreshDetailTopics does with its ids and stamps. For 120 entries the positions run from 0
    // to 119.
    std::vector<size_t> positions(count);
    for (size_t i = 0; i < count; ++i)
        positions[i] = i;
    batch->pages = ZuBMDTOImp::getPages(positions, ZuBMRemote::kTopicPageSize);
    batch->send = std::move(send);
    batch->convert = std::move(convert);
    batch->errorDomain = domain;
    batch->done = std::move(done);
    batch->next();
}

// Latest topics, paged backwards in time.
struct LatestRefresh : std::enable_shared_from_this<LatestRefresh> {
    ClientSource client;
    std::weak_ptr<ZuBMDTOImp> dto;
    ZuIMSTopicGetLatestTopicsRequest request;
    // Keeps the count first asked for, because request.count shrinks with each further page.
    int32_t wanted = 0;
    std::vector<wire::ZuIMSTopicGetLatestTopicsResponse> items;
    Completion<LatestTopicResults> done;

    void finish(ErrorPtr error) {
        // The wire items are wrapped in the entity type first, since convertAll is handed
        // ZuBMObject pointers. This is also the way out on an error, and then whatever the earlier
        // pages brought is still delivered.
        std::vector<std::shared_ptr<ZuBMObject>> entries;
        for (const auto& item : items) {
            entries.push_back(std::make_shared<ZuIMSTopicGetLatestTopicsResponse>(item));
        }
        LatestTopicResults results;
        results.records = convertAll(dto, "ZuBMDTOTopic", entries, {}, &ZuBMDTOImp::mapLatestTopic);
        // The first item's time stands for the whole result, which relies on the newest topic
        // coming first. Without items latestTime keeps its default, as front() on an empty vector
        // is undefined.
        if (!items.empty())
            results.latestTime =
                std::to_string(static_cast<long long>(items.front().lastActiveTime));
        done(std::move(results), std::move(error));
    }

    void next() {
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = topicModule(client, keep);
        // The client is looked up again for each page, so it can be gone halfway through; the
        // pages already gathered are then delivered together with the error.
        if (!module) {
            finish(noClient());
            return;
        }
        auto self = shared_from_this();
        module->topicGetLatestTopicsWithParam(
            request, Completion<std::shared_ptr<ZuIMSTopicLatestList>>(
                         [self](std::shared_ptr<ZuIMSTopicLatestList> reply, ErrorPtr transport) {
                             self->answered(std::move(reply), std::move(transport));
                         }));
    }

    void answered(std::shared_ptr<ZuIMSTopicLatestList> reply, ErrorPtr transport) {
        const bool clean = !transport && reply && !reply->error;
        if (clean && reply->ackCode == 200) {
            if (reply->data)
                items.insert(items.end(), reply->data->begin(), reply->data->end());
            finish(nullptr);
            return;
        }
        // 200 closes the paging, while 210 means that more topics may follow. Both are accepted
        // only when neither the transport nor the reply carries an error.
        if (clean && reply->ackCode == 210) {
            // An empty page ends the paging without an error: it has no last item to take the next
            // end time from, and asking again with the same request could go on forever.
            if (!reply->data || reply->data->empty()) {
                finish(nullptr);
                return;
            }
            const int64_t lastTime = reply->data->back().lastActiveTime;
            items.insert(items.end(), reply->data->begin(), reply->data->end());
            if (static_cast<int32_t>(items.size()) >= wanted) {
                finish(nullptr);
                return;
            }
            // The next page goes back from the last item's time and asks only for the remainder.
            // With wanted at 100 and a first page of 60 topics, the second request has count 40
            // and the sixtieth topic's lastActiveTime as endTime.
            request.endTime = lastTime;
            request.count = wanted - static_cast<int32_t>(items.size());
            next();
            return;
        }
        // The reply's own error wins over the transport's. If there is neither, the ack code goes
        // into a new error, or -1 when no reply came.
        ErrorPtr error = reply && reply->error ? reply->error : transport;
        if (!error) {
            error = makeError(kLibraryErrorDomain, reply ? reply->ackCode : -1,
                              "the latest topics were refused");
        }
        finish(std::move(error));
    }
};

// The members of one topic, page after page.
struct MateRefresh : std::enable_shared_from_this<MateRefresh> {
    ClientSource client;
    int64_t topicId = 0;
    int64_t timestamp = 0;
    // The ids in order of arrival. Their number is also the start of the next page, so none may be
    // dropped or merged before the last page is in.
    std::vector<int64_t> ids;
    Completion<StampedResults> done;

    void next() {
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = topicModule(client, keep);
        if (!module) {
            done(StampedResults{}, noClient());
            return;
        }
        ZuIMSTopicGetMemberRequest request;
        request.topicID = topicId;
        request.timestamp = timestamp;
        // With 250 members in full pages of 100, the starts are 0, 100 and 200.
        request.start = static_cast<uint32_t>(ids.size());
        request.page = kMatePageSize;
        auto self = shared_from_this();
        module->topicGetMemberWithParam(
            request,
            Completion<std::shared_ptr<ZuIMSTopicGetMemberResponse>>(
                [self](std::shared_ptr<ZuIMSTopicGetMemberResponse> reply, ErrorPtr transport) {
                    self->answered(std::move(reply), std::move(transport));
                }));
    }

    void answered(std::shared_ptr<ZuIMSTopicGetMemberResponse> reply, ErrorPtr transport) {
        const int32_t code = reply ? reply->ackCode : -1;
        if (!transport && reply && (code == 200 || code == 210) && reply->members) {
            ids.insert(ids.end(), reply->members->begin(), reply->members->end());
            // Another page is asked for only if this one brought ids. An empty page would leave
            // start where it was and repeat the same request.
            if (code == 210 && !reply->members->empty()) {
                next();
                return;
            }
        }
        // The 220 answer is passed on as an error in a domain of its own, so that the caller can
        // tell an unchanged list from an empty one. The records are empty here and must not
        // replace a stored list.
        if (!transport && code == 220) {
            done(StampedResults{},
                 makeError(ZuBMRemote::kMateUnchangedDomain, ZuBMRemote::kTopicChangeErrorCode,
                           "the member list is unchanged"));
            return;
        }
        // A refused page is an error too: taken for a complete list it would drop members.
        ErrorPtr error = transport;
        // The transport's error comes first, then the reply's, then one made from the ack code.
        if (!error && (!reply || reply->error || (code != 200 && code != 210)))
            error = reply && reply->error
                        ? reply->error
                        : makeError(kLibraryErrorDomain, code, "the member list was refused");
        // The ids gathered before a failure are delivered too, so a caller has to look at the
        // error before it takes the records for the whole list.
        StampedResults results;
        const auto n = static_cast<int64_t>(ids.size());
        for (int64_t i = 0; i < n; ++i) {
            auto mate = std::make_shared<ZuBMDTOMember>();
            mate->imid = ids[i];
            mate->parentId = topicId;
            mate->memberOrderValue = n - i;
            auto record = std::make_shared<ObjectResult>();
            record->object = mate;
            record->cProperties =
                Dictionary{{"imid", ids[i]}, {"parentId", topicId}, {"memberOrderValue", i}};
            results.records.push_back(std::move(record));
        }
        // Each page's reply has a timestamp, and the last one's is handed on; without a reply it
        // is 0.
        results.timestamp = reply ? reply->timestamp : 0;
        done(std::move(results), std::move(error));
    }
};

// Sends one change and waits for its answer.
template <class Response, class Send>
std::shared_ptr<Response> waitFor(Send send, ErrorPtr& transport) {
    // The promise is shared with the callback because get can return while set_value is still
    // finishing on another thread. If the promise lived in this frame alone, it could be destroyed
    // under that call.
    auto promise = std::make_shared<std::promise<std::pair<std::shared_ptr<Response>, ErrorPtr>>>();
    auto future = promise->get_future();
    send(Completion<std::shared_ptr<Response>>(
        [promise](std::shared_ptr<Response> reply, ErrorPtr error) {
            promise->set_value({std::move(reply), std::move(error)});
        }));
    // Blocks the calling thread with no time limit, so this must not run on the thread that
    // delivers the reply. The completion has to be called exactly once: without a call the wait
    // does not end, and a second one makes set_value throw.
    auto [reply, error] = future.get();
    transport = std::move(error);
    return reply;
}

}  // namespace

void ZuBMRemote::refreshAllTopic(int64_t timestamp, Completion<StampedResults> done) {
    std::shared_ptr<ZUIMSClient> keep;
    auto* module = topicModule(client_, keep);
    if (!module) {
        done(StampedResults{}, noClient());
        return;
    }
    module->topicGetAllTopicIDsWithTimestamp(
        timestamp,
        Completion<std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse>>(
            [done = std::move(done)](std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse> reply,
                                     ErrorPtr transport) mutable {
                if (!succeeded(transport, reply.get())) {
                    done(StampedResults{}, makeError(kTopicListDomain, kTopicRefreshErrorCode,
                                                     "the topic list failed"));
                    return;
                }
                StampedResults results;
                // A successful reply without an id list counts as an empty list, so the result
                // then has a timestamp, no records and no error.
                for (int64_t id : reply->topicIDs.value_or(std::vector<int64_t>{})) {
                    auto topic = std::make_shared<ZuBMDTOTopic>();
                    topic->topicID = id;
                    // Topics from the list get team 1, while refreshDetailTopics sets 0. The list
                    // brings nothing but ids, so the records name no properties.
                    topic->team = 1;
                    results.records.push_back(topicRecord(std::move(topic), std::nullopt));
                }
                results.timestamp = reply->timestmap;
                done(std::move(results), nullptr);
            }));
}

void ZuBMRemote::refreshLatestTopics(const ZuIMSTopicGetLatestTopicsRequest& request,
                                     Completion<LatestTopicResults> done) {
    auto refresh = std::make_shared<LatestRefresh>();
    // The refresh gets its own copies of what it needs, since it goes on through its callbacks
    // after this call has returned.
    refresh->client = client_;
    refresh->dto = dtoImp_;
    refresh->request = request;
    refresh->wanted = request.count;
    refresh->done = std::move(done);
    refresh->next();
}

void ZuBMRemote::refreshDetailTopics(const std::vector<std::shared_ptr<ZuBMDTOTopic>>& oldTopics,
                                     Completion<ObjectResults> done) {
    // Two lists kept in step: position i in both belongs to oldTopics[i]. A null topic is entered
    // as id 0 with stamp 0 instead of being skipped, which would shift the entries behind it.
    std::vector<int64_t> ids, stamps;
    for (const auto& topic : oldTopics) {
        ids.push_back(topic ? topic->topicID : 0);
        stamps.push_back(topic ? topic->timestamp : 0);
    }
    auto client = client_;
    auto dto = dtoImp_;
    // The lambdas capture copies, not references, because all pages but the first are sent from a
    // reply, when this function's locals may be gone.
    runBatch<wire::ZuIMSTopicBatchGetResponse>(
        ids.size(), kTopicDetailDomain,
        [client, ids, stamps](const std::vector<size_t>& page,
                              Completion<std::shared_ptr<ZuIMSTopicBatchGetList>> reply) {
            std::shared_ptr<ZUIMSClient> keep;
            auto* module = topicModule(client, keep);
            if (!module)
                return false;
            ZuIMSTopicBatchGetRequest request;
            for (size_t i : page) {
                request.topicIDs.push_back(ids[i]);
                request.timestamps.push_back(stamps[i]);
            }
            module->topicBatchGetWithParam(request, std::move(reply));
            return true;
        },
        [dto](const std::vector<wire::ZuIMSTopicBatchGetResponse>& items) {
            std::vector<std::shared_ptr<ZuBMObject>> entries;
            for (const auto& item : items) {
                entries.push_back(std::make_shared<ZuIMSTopicBatchGetResponse>(item));
            }
            auto records =
                convertAll(dto, "ZuBMDTOTopic", entries, {}, &ZuBMDTOImp::mapDetailTopic);
            // The team is set both in the topic and in its properties, so that the object and the
            // list of its answered values agree. A record without properties gets a dictionary
            // first, as the optional must hold a value before it is written to.
            for (const auto& record : records) {
                if (auto topic = std::dynamic_pointer_cast<ZuBMDTOTopic>(record->object))
                    topic->team = 0;
                if (!record->cProperties)
                    record->cProperties.emplace();
                (*record->cProperties)["team"] = int64_t{0};
            }
            return records;
        },
        std::move(done));
}

void ZuBMRemote::refreshAllMate(int64_t topicId, int64_t timestamp,
                                Completion<StampedResults> done) {
    auto refresh = std::make_shared<MateRefresh>();
    refresh->client = client_;
    refresh->topicId = topicId;
    refresh->timestamp = timestamp;
    refresh->done = std::move(done);
    refresh->next();
}

void ZuBMRemote::refreshTopicSchemes(const std::vector<int64_t>& topicIds,
                                     Completion<ObjectResults> done) {
    auto client = client_;
    runBatch<ZuIMSTopicBatchGetMsgSchemesResponse>(
        topicIds.size(), kTopicSchemeDomain,
        [client, topicIds](const std::vector<size_t>& page,
                           Completion<std::shared_ptr<ZuIMSTopicMsgSchemeList>> reply) {
            std::shared_ptr<ZUIMSClient> keep;
            auto* module = topicModule(client, keep);
            if (!module)
                return false;
            ZuIMSTopicBatchGetMsgSchemesRequest request;
            for (size_t i : page)
                request.topicIDs.push_back(topicIds[i]);
            module->topicBatchGetMsgSchemeWithParam(request, std::move(reply));
            return true;
        },
        [](const std::vector<ZuIMSTopicBatchGetMsgSchemesResponse>& items) {
            ObjectResults records;
            for (const auto& item : items) {
                auto topic = std::make_shared<ZuBMDTOTopic>();
                // Only the id and the scheme are filled in. The record names "scheme" as its one
                // property, so the topic's other fields are not to be read as answers.
                topic->topicID = item.topicID;
                topic->scheme = item.scheme;
                records.push_back(
                    topicRecord(std::move(topic), Dictionary{{"scheme", int64_t{item.scheme}}}));
            }
            return records;
        },
        std::move(done));
}

void ZuBMRemote::refreshTopicTotal(const std::vector<int64_t>& topicIds,
                                   Completion<ObjectResults> done) {
    auto client = client_;
    runBatch<ZuIMSTopicBatchGetMemberResponse>(
        topicIds.size(), kTopicTotalDomain,
        [client, topicIds](const std::vector<size_t>& page,
                           Completion<std::shared_ptr<ZuIMSTopicBatchGetMemberList>> reply) {
            std::shared_ptr<ZUIMSClient> keep;
            auto* module = topicModule(client, keep);
            if (!module)
                return false;
            ZuIMSTopicBatchGetMemberRequest request;
            for (size_t i : page)
                request.topicIDs.push_back(topicIds[i]);
            // Only item.count is used below, so the member lists are not asked for.
            request.needMembers = false;
            module->topicBatchGetMemberWithParam(request, std::move(reply));
            return true;
        },
        [](const std::vector<ZuIMSTopicBatchGetMemberResponse>& items) {
            ObjectResults records;
            for (const auto& item : items) {
                auto topic = std::make_shared<ZuBMDTOTopic>();
                topic->topicID = item.topicID;
                topic->total = item.count;
                records.push_back(
                    topicRecord(std::move(topic), Dictionary{{"total", int64_t{item.count}}}));
            }
            return records;
        },
        std::move(done));
}

ErrorPtr ZuBMRemote::addTopicMembers(const ZuIMSTopicAddMemberRequest& request,
                                     std::vector<int64_t>* members) {
    std::shared_ptr<ZUIMSClient> keep;
    auto* module = topicModule(client_, keep);
    // Returning here leaves *members as the caller had it; past this point it is overwritten.
    if (!module)
        return noClient();
    ErrorPtr transport;
    auto reply = waitFor<ZuIMSTopicAddMemberResponse>(
        [&](auto done) { module->topicAddMemberWithParam(request, std::move(done)); }, transport);
    // Filled before the transport check, so a failed call leaves an empty list and not the
    // caller's earlier contents.
    if (members)
        *members = reply && reply->members ? *reply->members : std::vector<int64_t>{};
    if (transport)
        return transport;
    return makeError(kTopicAddMemberDomain, reply ? reply->ackCode : -1);
}

namespace {

// The shared path of the changes below: find the module, send, block in waitFor, and fold each
// kind of failure after sending into one error in the given domain. Null means that the change was
// accepted. With replyErrorFails an error inside the reply fails the change even when its ack code
// is 200.
template <class Send>
ErrorPtr topicChange(const ClientSource& client, const char* domain, bool replyErrorFails,
                     Send send) {
    std::shared_ptr<ZUIMSClient> keep;
    auto* module = topicModule(client, keep);
    if (!module)
        return noClient();
    ErrorPtr transport;
    auto reply =
        waitFor<ZUIMSResponseObject>([&](auto done) { send(*module, std::move(done)); }, transport);
    const bool ok =
        !transport && reply && reply->ackCode == 200 && !(replyErrorFails && reply->error);
    return ok ? nullptr
              : makeError(domain, ZuBMRemote::kTopicChangeErrorCode, "the topic change failed");
}

}  // namespace

ErrorPtr ZuBMRemote::deleteTopicMembers(const ZuIMSTopicDeleteMemberRequest& request) {
    // References are enough in these lambdas, as topicChange does not return before the answer is
    // in. Here an error in the reply counts as a failure; the quit and modify calls below go by
    // the transport and the ack code alone.
    return topicChange(client_, kTopicDeleteMemberDomain, true, [&](auto& module, auto done) {
        module.topicDeleteMemberWithParam(request, std::move(done));
    });
}

ErrorPtr ZuBMRemote::quiteTopic(const ZuIMSTopicQuitRequest& request) {
    return topicChange(client_, kTopicQuitDomain, false, [&](auto& module, auto done) {
        module.topicQuitWithWithParam(request, std::move(done));
    });
}

ErrorPtr ZuBMRemote::ModifyTopic(const ZuIMSTopicSetInfoRequest& request) {
    return topicChange(client_, kTopicModifyDomain, false, [&](auto& module, auto done) {
        // topicSetInfoWithParam answers with its own response type, while waitFor's completion
        // takes the base type, so a wrapper passes the reply on as its base. The completion sits
        // behind a shared pointer so that copies of the wrapper still call the same one.
        auto shared = std::make_shared<decltype(done)>(std::move(done));
        module.topicSetInfoWithParam(
            request,
            Completion<std::shared_ptr<ZuIMSTopicSetInfoResponse>>(
                [shared](std::shared_ptr<ZuIMSTopicSetInfoResponse> reply, ErrorPtr error) {
                    (*shared)(std::move(reply), std::move(error));
                }));
    });
}

}  // namespace quenda
