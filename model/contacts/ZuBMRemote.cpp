/*
 * Turns refreshes of friends, blocked persons, person details and teams into requests of the
 * protocol client, and hands the replies back as result records. Paged lists run through one
 * template that asks for the next page from inside the previous reply; details walk a prepared
 * stack of pages the same way, and teams take a single request. Received items are first gathered
 * raw and converted together just before the completion is called. The state of a running refresh
 * lives in a shared object or in the captured values of its handlers, not in the remote itself, so
 * refreshes do not mix.
 */
#include "model/contacts/ZuBMRemote.h"

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSFriendModule.h"

namespace quenda {

namespace {

using contact_client::convertAll;
using contact_client::moduleOf;
using contact_client::noClient;

// A page that ends a paged list: the transport's error, or one for a refusing code.
ErrorPtr pageError(const ErrorPtr& transport, const ZUIMSResponseObject& reply) {
    // A transport error wins over whatever code the reply holds. Without one, 200 and 210 pass,
    // while a code such as 403 becomes an error that carries 403.
    if (transport)
        return transport;
    if (reply.ackCode == 200 || reply.ackCode == 210)
        return nullptr;
    return makeError(kLibraryErrorDomain, reply.ackCode, "the server refused a page");
}

// Pages through a list whose items are gathered in order; the reply type carries them in `data`.
template <class Response, class Send, class Convert>
struct PagedRefresh : std::enable_shared_from_this<PagedRefresh<Response, Send, Convert>> {
    Send send;        // (module, page, completion)
    Convert convert;  // gathered items -> records
    Completion<ObjectResults> done;
    // Advances only after a 210 answer: the codes 210, 210, 200 mean that pages 0, 1 and 2 were
    // asked for and done is called once, after page 2.
    uint64_t index = 0;
    std::vector<typename decltype(Response::data)::value_type::value_type> items;

    PagedRefresh(Send s, Convert c, Completion<ObjectResults> d)
        : send(std::move(s)), convert(std::move(c)), done(std::move(d)) {}

    void next() {
        // The reply handler holds this reference, which keeps the refresh alive between pages;
        // nothing else owns it once runPaged has returned.
        auto self = this->shared_from_this();
        if (!send(index, Completion<std::shared_ptr<Response>>(
                             [self](std::shared_ptr<Response> reply, ErrorPtr error) {
                                 self->answered(std::move(reply), std::move(error));
                             }))) {
            // No request went out, so no reply will come and done has to be called here. The items
            // of earlier pages are still delivered, together with the error.
            done(convert(items), noClient());
        }
    }
    void answered(std::shared_ptr<Response> reply, ErrorPtr error) {
        // A missing reply gets an error here in either case, which is why the steps below may
        // dereference reply once failed is empty.
        ErrorPtr failed = reply ? pageError(error, *reply)
                                : (error ? error : makeError(kLibraryErrorDomain, -1, "no reply"));
        if (!failed && reply->data) {
            items.insert(items.end(), reply->data->begin(), reply->data->end());
        }
        // Code 210 says that more pages follow. Returning here matters: falling through would
        // complete the refresh while the next page is still on its way.
        if (!failed && reply->ackCode == 210) {
            ++index;
            next();
            return;
        }
        // Reached after the last page or a failed one. If page 0 succeeds and page 1 fails, the
        // caller gets the records of page 0 along with the error.
        done(convert(items), std::move(failed));
    }
};

template <class Response, class Send, class Convert>
void runPaged(Send send, Convert convert, Completion<ObjectResults> done) {
    std::make_shared<PagedRefresh<Response, Send, Convert>>(std::move(send), std::move(convert),
                                                            std::move(done))
        ->next();
}

}  // namespace

// Records come out in item order, but an item that yields no record is dropped, so the output can
// be shorter than the input and must not be matched to it by index. The map argument is a member
// function pointer that picks the key map for this kind of item.
ObjectResults contact_client::convertAll(const std::weak_ptr<ZuBMDTOImp>& weak,
                                         const std::string& className,
                                         const std::vector<std::shared_ptr<ZuBMObject>>& items,
                                         const std::vector<std::string>& keys,
                                         const ZuBMDTOImp::KeyMap& (ZuBMDTOImp::*map)()) {
    ObjectResults out;
    // The strong reference is held for the whole loop, so the converter cannot be destroyed
    // between two items.
    auto dto = weak.lock();
    if (!dto)
        return out;
    for (const auto& item : items) {
        if (auto record = dto->createObjectResult(className, item.get(), keys, ((*dto).*map)())) {
            out.push_back(std::move(record));
        }
    }
    return out;
}

ZuBMRemote::ZuBMRemote(ClientSource client, std::weak_ptr<ZuBMDTOImp> dtoImp)
    : client_(std::move(client)), dtoImp_(std::move(dtoImp)) {}

void ZuBMRemote::refreshAllBriefContact(Completion<ObjectResults> done) {
    // The members are copied so that the closures need not capture this; later pages are asked for
    // without touching the remote.
    auto client = client_;
    auto dto = dtoImp_;
    runPaged<ZuIMSFriendListResponse>(
        [client](uint64_t page, ZUIMSFriendModule::FriendList reply) {
            std::shared_ptr<ZUIMSClient> keep;
            // Must stay in scope as long as the raw module pointer is used.
            auto* module = moduleOf<ZUIMSFriendModule>(client, "friend", keep);
            if (!module)
                return false;
            module->friendGetFriendListWithPageIndex(static_cast<int64_t>(page), std::move(reply));
            return true;
        },
        [dto](const std::vector<wire::ZuIMSFriendListResult>& items) {
            std::vector<std::shared_ptr<ZuBMObject>> entries;
            for (const auto& item : items) {
                entries.push_back(std::make_shared<ZuIMSFriendListResult>(item));
            }
            return convertAll(dto, "ZuBMDTOPerson", entries, {}, &ZuBMDTOImp::mapBriefPerson);
        },
        std::move(done));
}

void ZuBMRemote::refreshAllBlock(Completion<ObjectResults> done) {
    auto client = client_;
    // The items are plain ids, so the records are built by hand and no converter is needed. The id
    // is set both on the person and among the changed properties, and ids listed twice give two
    // records.
    runPaged<ZuIMSBlockListResponse>(
        [client](uint64_t page, Completion<std::shared_ptr<ZuIMSBlockListResponse>> reply) {
            std::shared_ptr<ZUIMSClient> keep;
            auto* module = moduleOf<ZUIMSFriendModule>(client, "friend", keep);
            if (!module)
                return false;
            module->friendGetLockListWithPageIndex(page, std::move(reply));
            return true;
        },
        [](const std::vector<int64_t>& ids) {
            ObjectResults out;
            for (int64_t id : ids) {
                auto person = std::make_shared<ZuBMDTOPerson>();
                person->imid = id;
                auto record = std::make_shared<ObjectResult>();
                record->object = person;
                record->cProperties = Dictionary{{"imid", id}};
                out.push_back(std::move(record));
            }
            return out;
        },
        std::move(done));
}

namespace {

// Queries run one at a time, each reply starting the next. Unlike the paged lists, a failed query
// does not end the run: if the second of three fails, the records of the first and third arrive
// with the error.
struct DetailRefresh : std::enable_shared_from_this<DetailRefresh> {
    ClientSource client;
    std::weak_ptr<ZuBMDTOImp> dto;
    DetailPersonInfo info;
    std::vector<std::vector<DetailPersonParam>> pages;  // last page first
    std::vector<std::shared_ptr<ZuBMObject>> items;
    // Once set, it is not cleared by a later page that succeeds, so one failure is enough to mark
    // the whole refresh.
    ErrorPtr error;
    Completion<ObjectResults> done;

    void finish() {
        done(
            convertAll(dto, "ZuBMDTOPerson", items, info.queryFields, &ZuBMDTOImp::mapDetailPerson),
            error);
    }

    void next() {
        if (pages.empty()) {
            finish();
            return;
        }
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSContactModule>(client, "contact", keep);
        if (!module) {
            // Without a module the remaining pages are not tried; this error replaces one from an
            // earlier page, and the items gathered so far are still converted.
            error = noClient();
            finish();
            return;
        }
        // Valid only until the reply handler pops the page. Everything needed is copied into param
        // before the request is sent, so a reply that comes before the call returns does no harm.
        const auto& page = pages.back();
        ZUIMSConQueryObject param;
        // Parallel lists: position i in each belongs to the same person, so they have to be filled
        // together and in the same order.
        std::vector<int64_t> uids, stamps, staff;
        for (const auto& p : page) {
            uids.push_back(p.imid);
            stamps.push_back(p.timestamp);
            staff.push_back(p.staffTimestamp);
        }
        param.uids = std::move(uids);
        param.timestamps = std::move(stamps);
        if (!info.queryFields.empty())
            param.queryFields = info.queryFields;
        // The staff stamps are gathered for every page but sent only together with the device
        // binding.
        if (info.bKorvaInfo) {
            param.bindDeviceID = info.bindDeviceID;
            param.bindKey = info.bindKey;
            param.staffTimestamp = std::move(staff);
        }
        auto self = shared_from_this();
        module->contactQureyWithParam(
            param, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                       [self](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr transport) {
                           // Only 200 counts as success here; 210 has no paging meaning for
                           // details and would be a failure. A 200 reply without data adds nothing
                           // and is no error.
                           if (!transport && reply && !reply->error && reply->ackCode == 200) {
                               for (const auto& item :
                                    reply->data.value_or(decltype(reply->data)::value_type{})) {
                                   if (item)
                                       self->items.push_back(contactResultFromWire(*item));
                               }
                           } else {
                               // The code is fixed, so neither the server's code nor the
                               // transport's error reaches the caller.
                               self->error =
                                   makeError(kLibraryErrorDomain, ZuBMRemote::kDetailErrorCode,
                                             "a detail page failed");
                           }
                           // Done after failure as well as success: the page is not asked for
                           // again, and the run is sure to reach its end.
                           self->pages.pop_back();
                           self->next();
                       }));
    }
};

}  // namespace

void ZuBMRemote::refreshDetailContacts(const std::vector<DetailPersonParam>& params,
                                       const DetailPersonInfo& info,
                                       Completion<ObjectResults> done) {
    auto refresh = std::make_shared<DetailRefresh>();
    refresh->client = client_;
    refresh->dto = dtoImp_;
    refresh->info = info;
    refresh->pages = ZuBMDTOImp::getPages(params, kDetailPageSize);
    refresh->done = std::move(done);
    // The local pointer is the only owner until the first request captures its own reference. With
    // no pages, done is called before this returns.
    refresh->next();
}

void ZuBMRemote::refreshTeamList(Completion<ObjectResults> done) {
    std::shared_ptr<ZUIMSClient> keep;
    auto* module = moduleOf<ZUIMSFriendModule>(client_, "friend", keep);
    if (!module) {
        // Has to come before done is moved into the reply handler below.
        done(ObjectResults{}, noClient());
        return;
    }
    auto dto = dtoImp_;
    module->friendGetTeamList(
        0, ZUIMSFriendModule::TeamList([dto, done = std::move(done)](
                                           std::shared_ptr<ZuIMSTeamListResponse> reply,
                                           ErrorPtr transport) mutable {
            // One request brings the whole list, so a failure yields no records at all instead of
            // a partial list.
            if (transport || !reply || reply->error || reply->ackCode != 200) {
                done(ObjectResults{},
                     makeError(kLibraryErrorDomain, kTeamErrorCode, "team list failed"));
                return;
            }
            std::vector<std::shared_ptr<ZuBMObject>> teams;
            for (const auto& item :
                 reply->data.value_or(std::vector<wire::ZuIMSTeamListResult>{})) {
                teams.push_back(std::make_shared<ZuIMSTeamListResult>(item));
            }
            done(convertAll(dto, "ZuBMDTOTeam", teams, {}, &ZuBMDTOImp::mapBriefTeam), nullptr);
        }));
}

}  // namespace quenda
