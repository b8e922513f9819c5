/*
 * Loads contact data from the server step by step: the friend list, details of one or several
 * people, online ids and the block list. A handler is made through its create, started with
 * startRunning, and reports once through its done callback. The multi-step handlers keep their
 * remaining work and gathered results in members, and the reply callback updates these before it
 * calls startRunning again, so one request is in flight at a time. Page and list handlers for
 * details go on after a failure and report the first error, while the friend list, online and
 * block list handlers stop at it. Detail queries send stored timestamps read through
 * ZuBMFriendPersistent.
 */
#include "model/contacts/ZuBMFriendLoaders.h"

#include <algorithm>

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

using contact_client::moduleOf;
using contact_client::noClient;

constexpr const char* kQueuePrefix = "org.quenda.contacts.";

// The error of an answer: the transport's, or one for a code that is no success.
ErrorPtr answerError(const ErrorPtr& error, const ZUIMSResponseObject* reply,
                     std::initializer_list<int32_t> good) {
    // A transport error wins over whatever code the reply carries.
    if (error)
        return error;
    // A missing reply counts as code -1, which is in none of the accepted lists, so it becomes an
    // error. Callers rely on this: once the result is null, reply is known to exist and may be
    // dereferenced.
    const int32_t code = reply ? reply->ackCode : -1;
    // The accepted codes depend on the request: 210 passes where the caller lists {200, 210}, but
    // yields an error carrying code 210 for the details query, which lists only {200}.
    if (std::find(good.begin(), good.end(), code) != good.end())
        return nullptr;
    return makeError(kContactLoadErrorDomain, code, "the server refused a page");
}

}  // namespace

// Makes a new shared record on each call. Both the one-person query and the id-list query convert
// their details here, so a change to the conversion affects both.
std::shared_ptr<ZuIMSContactResult> contactResultFromWire(const wire::ZuIMSContactResult& w) {
    return std::make_shared<ZuIMSContactResult>(w);
}

// --- friend list -----------------------------------------------------------------------------

ZuBMFriendRootHandler::ZuBMFriendRootHandler(ClientSource client, Done done)
    : client_(std::move(client)),
      done_(std::move(done)),
      queue_(DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMFriendRootHandler")) {}

// The handler has to be owned by a shared_ptr before it is started, because startRunning calls
// shared_from_this.
std::shared_ptr<ZuBMFriendRootHandler> ZuBMFriendRootHandler::create(ClientSource client,
                                                                     Done done) {
    return std::shared_ptr<ZuBMFriendRootHandler>(
        new ZuBMFriendRootHandler(std::move(client), std::move(done)));
}

// Ends the run. The callback and the gathered list are moved out of the handler, so this belongs
// at the very end; after a failure on a later page the caller gets the earlier pages together with
// the error.
void ZuBMFriendRootHandler::finish(ErrorPtr error) {
    auto done = std::move(done_);
    if (done)
        done(std::move(friendList_), std::move(error));
}

// Requests the page at index_ and, through the reply callback, calls itself until a page ends the
// list or fails.
void ZuBMFriendRootHandler::startRunning() {
    // The block and the reply callback both hold self, which keeps the handler alive between steps
    // even if the caller drops its own pointer.
    queue_->async([self = shared_from_this()] {
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSFriendModule>(self->client_, "friend", keep);
        if (!module) {
            self->finish(noClient());
            return;
        }
        module->friendGetFriendListWithPageIndex(
            static_cast<int64_t>(self->index_),
            ZUIMSFriendModule::FriendList(
                [self](std::shared_ptr<ZuIMSFriendListResponse> reply, ErrorPtr error) {
                    if (ErrorPtr failed = answerError(error, reply.get(), {200, 210})) {
                        self->finish(std::move(failed));
                        return;
                    }
                    // A reply without data adds nothing and is no error; the code alone decides
                    // whether the run continues.
                    for (const auto& item :
                         reply->data.value_or(std::vector<wire::ZuIMSFriendListResult>{})) {
                        self->friendList_.push_back(
                            std::make_shared<ZuIMSFriendListResult>(item));
                    }
                    // Code 210 means that another page follows, 200 that this was the last. With
                    // replies 210, 210, 200 three pages are requested and their items joined in
                    // that order. The index must move before the restart, or the same page would
                    // be requested again.
                    if (reply->ackCode == 210) {
                        ++self->index_;
                        self->startRunning();
                    } else {
                        self->finish(nullptr);
                    }
                }));
    });
}

// --- one person, several persons ------------------------------------------------------------

std::shared_ptr<ZuBMFriendHandler> ZuBMFriendHandler::create(ClientSource client,
                                                             std::shared_ptr<ZuBMDbPorch> porch,
                                                             int64_t friendId, QueryFields fields,
                                                             Done done) {
    std::shared_ptr<ZuBMFriendHandler> h(new ZuBMFriendHandler);
    h->client_ = std::move(client);
    h->porch_ = std::move(porch);
    h->friendId_ = friendId;
    h->fields_ = std::move(fields);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMFriendHandler");
    return h;
}

// Meant to be started once: the first step takes the callback out of the handler. The callback is
// invoked without a check, so it must not be empty.
void ZuBMFriendHandler::startRunning() {
    queue_->async([self = shared_from_this()] {
        // The reply callback captures only this shared holder and not self, so the handler itself
        // can go away while the request is under way.
        auto done = std::make_shared<Done>(std::move(self->done_));
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSContactModule>(self->client_, "contact", keep);
        if (!module) {
            (*done)(nullptr, noClient());
            return;
        }
        ZUIMSConQueryObject param;
        param.uids = std::vector<int64_t>{self->friendId_};
        // Timestamps are matched to uids by position, so the two lists need the same length and
        // order; here both have one entry.
        param.timestamps =
            std::vector<int64_t>{ZuBMFriendPersistent(self->porch_).timeStampFor(self->friendId_)};
        param.queryFields = self->fields_;
        module->contactQureyWithParam(
            param, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                       [done](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                           // Details stay null unless the reply has code 200 and a non-null first
                           // entry. The error passed on is the transport's alone, so a caller must
                           // be ready for null details with a null error.
                           std::shared_ptr<ZuIMSContactResult> details;
                           if (!error && reply && reply->ackCode == 200 && reply->data &&
                               !reply->data->empty() && reply->data->front()) {
                               details = contactResultFromWire(*reply->data->front());
                           }
                           (*done)(std::move(details), std::move(error));
                       }));
    });
}

std::shared_ptr<ZuBMFriendListHandler> ZuBMFriendListHandler::create(
    ClientSource client, std::shared_ptr<ZuBMDbPorch> porch, const std::vector<int64_t>& ids,
    One one, Done done) {
    std::shared_ptr<ZuBMFriendListHandler> h(new ZuBMFriendListHandler);
    h->client_ = std::move(client);
    h->porch_ = std::move(porch);
    h->one_ = std::move(one);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMFriendListHandler");
    // Stored in reverse so that back() is the first id the caller gave; the ids are then worked
    // off in the caller's order.
    h->friendList_.assign(ids.rbegin(), ids.rend());
    return h;
}

// Handles one id per step and finishes when none is left. An empty id list therefore reaches done
// on the first step, without any request.
void ZuBMFriendListHandler::startRunning() {
    queue_->async([self = shared_from_this()] {
        if (self->friendList_.empty()) {
            auto done = std::move(self->done_);
            if (done)
                done(std::move(self->detailFriendList_), self->firstError_);
            return;
        }
        const int64_t id = self->friendList_.back();
        // The temporary handler is kept alive by the block it queues in startRunning. No field
        // selection is passed on from here.
        ZuBMFriendHandler::create(
            self->client_, self->porch_, id, std::nullopt,
            ZuBMFriendHandler::Done(
                [self, id](std::shared_ptr<ZuIMSContactResult> details, ErrorPtr error) {
                    if (details)
                        self->detailFriendList_.push_back(details);
                    // A failed id does not stop the others; only the first error is kept for done,
                    // beside the details that did arrive.
                    if (error && !self->firstError_)
                        self->firstError_ = error;
                    // Called for each requested id, with null details when nothing was found or
                    // the request failed.
                    if (self->one_)
                        self->one_(details);
                    // Removes all copies of the id, so a duplicate is requested once: {5, 8, 5}
                    // leads to requests for 5 and 8 only. It has to come before the restart, which
                    // would otherwise take the same id again.
                    std::erase(self->friendList_, id);
                    self->startRunning();
                }))
            ->startRunning();
    });
}

// --- details of a list of ids ----------------------------------------------------------------

std::shared_ptr<ZuBMFriendListHandlerExt> ZuBMFriendListHandlerExt::create(
    ClientSource client, std::shared_ptr<ZuBMDbPorch> porch, std::vector<int64_t> ids,
    QueryFields fields, Done done) {
    std::shared_ptr<ZuBMFriendListHandlerExt> h(new ZuBMFriendListHandlerExt);
    h->client_ = std::move(client);
    h->porch_ = std::move(porch);
    h->ids_ = std::move(ids);
    h->fields_ = std::move(fields);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMFriendListHandlerExt");
    return h;
}

// Asks for all ids in a single request and, like the one-person handler, gives its callback away
// on the first start, so it serves one run with a non-empty callback.
void ZuBMFriendListHandlerExt::startRunning() {
    queue_->async([self = shared_from_this()] {
        auto done = std::make_shared<Done>(std::move(self->done_));
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSContactModule>(self->client_, "contact", keep);
        if (!module) {
            (*done)(std::nullopt, noClient());
            return;
        }
        ZuBMFriendPersistent store(self->porch_);
        ZUIMSConQueryObject param;
        param.uids = self->ids_;
        // One stamp per id, in the order of ids_, since the request pairs the two lists by
        // position.
        std::vector<int64_t> stamps;
        for (int64_t id : self->ids_)
            stamps.push_back(store.timeStampFor(id));
        param.timestamps = std::move(stamps);
        param.queryFields = self->fields_;
        module->contactQureyWithParam(
            param, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                       [done](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                           if (!done)
                               return;
                           // No value means the reply had no data, an empty list that it had data
                           // without usable entries. Null entries are skipped, so results can be
                           // fewer than the ids and must not be matched to them by position.
                           // Details can also arrive together with an error when a refused reply
                           // carries data.
                           std::optional<ContactResults> details;
                           if (reply && reply->data) {
                               details.emplace();
                               for (const auto& item : *reply->data) {
                                   if (item)
                                       details->push_back(contactResultFromWire(*item));
                               }
                           }
                           (*done)(std::move(details), answerError(error, reply.get(), {200}));
                       }));
    });
}

// --- pages of details ------------------------------------------------------------------------

std::shared_ptr<ZuBMPageFriendListHandler> ZuBMPageFriendListHandler::create(
    ClientSource client, std::shared_ptr<ZuBMDbPorch> porch, const std::vector<int64_t>& ids,
    QueryFields fields, Page page, Done done) {
    std::shared_ptr<ZuBMPageFriendListHandler> h(new ZuBMPageFriendListHandler);
    h->client_ = std::move(client);
    h->porch_ = std::move(porch);
    h->fields_ = std::move(fields);
    h->page_ = std::move(page);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMPageFriendListHandler");
    // Cuts the ids into runs of kPageSize, the last one possibly shorter: if the size were 3,
    // seven ids would give pages of 3, 3 and 1. No ids give no pages, and the first step then goes
    // straight to done.
    for (size_t first = 0; first < ids.size(); first += kPageSize) {
        h->pageFriendList_.emplace_back(ids.begin() + first,
                                        ids.begin() + std::min(ids.size(), first + kPageSize));
    }
    // Reversed so that back() yields the pages in the caller's order.
    std::reverse(h->pageFriendList_.begin(), h->pageFriendList_.end());
    return h;
}

void ZuBMPageFriendListHandler::startRunning() {
    queue_->async([self = shared_from_this()] {
        if (self->pageFriendList_.empty()) {
            auto done = std::move(self->done_);
            if (done)
                done(std::move(self->detailFriendList_), self->firstError_);
            return;
        }
        // A copy, because the callback still needs the page's contents to find and erase it from
        // the list later.
        auto page = self->pageFriendList_.back();
        auto request = ZuBMFriendListHandlerExt::create(
            self->client_, self->porch_, page, self->fields_,
            ZuBMFriendListHandlerExt::Done(
                [self, page](std::optional<ContactResults> details, ErrorPtr error) {
                    const ContactResults results = details.value_or(ContactResults{});
                    if (error && !self->firstError_)
                        self->firstError_ = error;
                    // Details that came with an error are left out of the total, and the page
                    // callback gets an empty list with that error. The remaining pages are still
                    // requested.
                    if (!error) {
                        self->detailFriendList_.insert(self->detailFriendList_.end(),
                                                       results.begin(), results.end());
                    }
                    if (self->page_)
                        self->page_(error ? ContactResults{} : results, error);
                    // Erases by content, so a later page with exactly the same ids in the same
                    // order goes too and is not requested again.
                    std::erase(self->pageFriendList_, page);
                    self->startRunning();
                }));
        request->startRunning();
    });
}

// --- online ids ------------------------------------------------------------------------------

std::shared_ptr<ZuBMFriendStatusHandler> ZuBMFriendStatusHandler::create(ClientSource client,
                                                                         std::vector<int64_t> ids,
                                                                         Done done) {
    std::shared_ptr<ZuBMFriendStatusHandler> h(new ZuBMFriendStatusHandler);
    h->client_ = std::move(client);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMFriendStatusHandler");
    // Sorting comes first because only the first id of each run of kPageSize is kept, as the
    // starting point of a request. If the size were 3, {9, 2, 5, 7, 1, 8, 4} would sort to {1, 2,
    // 4, 5, 7, 8, 9} and leave 1, 5 and 9.
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); i += kPageSize)
        h->lastIds_.push_back(ids[i]);
    // Reversed so that back() and pop_back() go from the lowest starting id upwards.
    std::reverse(h->lastIds_.begin(), h->lastIds_.end());
    return h;
}

void ZuBMFriendStatusHandler::startRunning() {
    queue_->async([self = shared_from_this()] {
        // Shared by the empty, no-client and failure exits; it hands over the ids gathered so far,
        // so an error can come with a partial list.
        auto finish = [self](ErrorPtr error) {
            auto done = std::move(self->done_);
            if (done)
                done(std::move(self->resultOnlineIds_), std::move(error));
        };
        if (self->lastIds_.empty()) {
            finish(nullptr);
            return;
        }
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSContactModule>(self->client_, "contact", keep);
        if (!module) {
            finish(noClient());
            return;
        }
        ZuIMSConQueryOnlineObject param;
        param.lastid = self->lastIds_.back();
        param.count = kPageSize;
        module->contactQureyOnlineWithParam(
            param,
            Completion<std::shared_ptr<ZuIMSConQueryOnlineResult>>(
                [self, finish](std::shared_ptr<ZuIMSConQueryOnlineResult> reply, ErrorPtr error) {
                    // Codes 200 and 210 are treated alike here: what is left in lastIds_, not the
                    // code, decides whether another request follows. A failure ends the run at
                    // once.
                    if (ErrorPtr failed = answerError(error, reply.get(), {200, 210})) {
                        finish(std::move(failed));
                        return;
                    }
                    const auto online = reply->online.value_or(std::vector<int64_t>{});
                    self->resultOnlineIds_.insert(self->resultOnlineIds_.end(), online.begin(),
                                                  online.end());
                    // Dropped only after a good reply. With one request in flight, the last entry
                    // is still the one that was asked for.
                    self->lastIds_.pop_back();
                    self->startRunning();
                }));
    });
}

// --- block list ------------------------------------------------------------------------------

std::shared_ptr<ZuBMGadflyRootHandler> ZuBMGadflyRootHandler::create(ClientSource client,
                                                                     Done done) {
    std::shared_ptr<ZuBMGadflyRootHandler> h(new ZuBMGadflyRootHandler);
    h->client_ = std::move(client);
    h->done_ = std::move(done);
    h->queue_ = DispatchQueue::create(std::string(kQueuePrefix) + "ZuBMGadflyRootHandler");
    return h;
}

// Works through the block list page by page as the friend list handler does, gathering plain ids
// instead of records.
void ZuBMGadflyRootHandler::startRunning() {
    queue_->async([self = shared_from_this()] {
        auto finish = [self](ErrorPtr error) {
            auto done = std::move(self->done_);
            if (done)
                done(std::move(self->memberList_), std::move(error));
        };
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSFriendModule>(self->client_, "friend", keep);
        if (!module) {
            finish(noClient());
            return;
        }
        module->friendGetLockListWithPageIndex(
            self->index_,
            Completion<std::shared_ptr<ZuIMSBlockListResponse>>(
                [self, finish](std::shared_ptr<ZuIMSBlockListResponse> reply, ErrorPtr error) {
                    if (ErrorPtr failed = answerError(error, reply.get(), {200, 210})) {
                        finish(std::move(failed));
                        return;
                    }
                    const auto ids = reply->data.value_or(std::vector<int64_t>{});
                    self->memberList_.insert(self->memberList_.end(), ids.begin(), ids.end());
                    // Code 210 asks for the next page and 200 ends the run. The index is raised
                    // before the restart, since the next step reads it for its request.
                    if (reply->ackCode == 210) {
                        ++self->index_;
                        self->startRunning();
                    } else {
                        finish(nullptr);
                    }
                }));
    });
}

}  // namespace quenda
