/*
 * Searches the organisation's staff by keyword in two ways: an HTTP query whose JSON answer is
 * parsed here, and a request over the messaging connection's corporate module. Both build staff
 * records around person objects and hand them to the callback. The HTTP way works in two stages:
 * the caller gets its records straight from the answer, then a block on the manager queue
 * retrieves fresh persons, puts them into those same records and fires onSearchStaffInfoCompelte.
 * The pending callbacks hold the manager weakly, so a search does not keep it alive.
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

// --- search ----------------------------------------------------------------------------------

void StaffManager::httpSearchStaff(const std::string& keyword, int retryCount,
                                   StaffsCallback callback) {
    // Needs a bound device and a user who is online. Without either the caller gets an empty list
    // and no error, so it sees a search with no hits and not a failure.
    const auto l = links();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    const bool bound = l.isBindDevice();
    const bool online = user && user->isOnLine();
    if (!bound || !online) {
        logAt(1, __func__, __LINE__,
              "bindDevice = " + std::to_string(bound) + " user online = " + std::to_string(online));
        callback(std::vector<StaffPtr>{}, nullptr);
        return;
    }
    // The keyword is encoded because a raw one could change the query: "R&D" would end q at "R"
    // and start a second parameter.
    const std::string url =
        l.searchURL + "?q=" + PercentEncoding::encode(keyword) + "&type=corpuser";
    std::map<std::string, std::string> headers{{"zuencoding", "0"},
                                               {"Content-Type", "application/json"}};
    // The signature is made for the full URL, query included, so the URL must be final before this
    // point.
    headers["zusign"] = l.signURL ? l.signURL(url) : std::string();
    if (HttpHelper::mayCarrySecrets(url))  // never readable on the way
        headers["Cookie"] = "KRSID=" + user->passportKrsid().value_or("");
    std::weak_ptr<StaffManager> weak = self();
    impl_->http.send(
        "POST", url, headers, std::nullopt, 0,
        [weak, keyword, retryCount, callback = std::move(callback),
         url](const StaffHttpClient::Answer& answer) mutable {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            guarded("httpSearchStaff", [&] {
                // Status 0 with an error means no HTTP answer arrived, so the error goes straight
                // to the caller. An error with another status goes on, and the code in the JSON
                // body, if there is one, decides the outcome.
                if (answer.error && answer.status == 0) {
                    callback.fail(answer.error);
                    return;
                }
                if (!answer.json || !answer.json->is_object()) {
                    callback.fail(makeError("search staff", -1, "answer is not an object"));
                    return;
                }
                // Parsing also queues the person refresh when the answer's code is zero or absent,
                // so call it once per answer.
                auto result = me->parseSearchStaffReponse(answer.json.get(), keyword);
                // An answer without a code counts as 0, which is success.
                const int64_t code = result.code.value_or(0);
                if (code != 0) {
                    const auto l = me->links();
                    if (l.sendStatistic) {
                        const auto now = std::time(nullptr);
                        char stamp[32] = {};
                        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000",
                                      std::gmtime(&now));
                        l.sendStatistic("http_request",
                                        std::string("request_time=") + stamp + " request_url=" +
                                            url + " request_result=" + std::to_string(code));
                    }
                }
                if (code == 0) {
                    callback(std::move(result.staffs), nullptr);
                } else if (code == 18000 && retryCount > 0) {
                    // Code 18000 leads to a passport renewal and then the same search with one try
                    // fewer. With retryCount 1, a first 18000 renews and searches again with 0; a
                    // second 18000 then fails the retryCount test and ends in the last branch with
                    // an error.
                    const auto renew = me->links().getLoginPassport;
                    auto staffs = result.staffs;
                    // Takes over the callback, so from here the outcome is reported through this
                    // block: a failed renewal passes its error on, a good one hands the callback
                    // to the next search.
                    auto after = [weak, keyword, retryCount, callback = std::move(callback),
                                  staffs](ErrorPtr error) mutable {
                        if (error) {
                            callback(staffs, error);
                            return;
                        }
                        if (auto me = weak.lock()) {
                            me->httpSearchStaff(keyword, retryCount - 1, std::move(callback));
                        }
                    };
                    if (renew) {
                        renew(std::move(after));
                    } else {
                        // Without a renewal service the block runs at once with an error, so the
                        // caller still gets an outcome.
                        after(makeError("passport", -1, "no passport service"));
                    }
                } else {
                    // The list is empty here, because the parser returns before reading hits when
                    // the code is not zero.
                    callback(std::move(result.staffs), makeError("search staff", -1));
                }
            });
        });
}

// Unlike the HTTP search, this one neither retries nor queues a person refresh.
void StaffManager::searchStaff(const std::string& keyword, StaffsCallback callback) {
    const auto l = links();
    auto client = l.client ? l.client() : nullptr;
    if (!client) {
        callback.fail(makeError(ZUIMSCorpModule::kErrorDomain, -1, "not connected"));
        return;
    }
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    // A missing hardware address or device digest is sent as an empty string and does not stop the
    // search.
    ZuIMSSearchStaffsRequest request{keyword, Environment::getMacAddress().value_or(""),
                                     user ? user->deviceMd5().value_or("") : std::string()};
    auto module = std::make_shared<ZUIMSCorpModule>(client);
    std::weak_ptr<StaffManager> weak = self();
    // The completion captures the module as well, which keeps it alive for as long as the
    // completion exists.
    module->cropSearchStaffs(
        request,
        Completion<std::shared_ptr<ZuIMSSearchStaffsResult>>(
            [weak, module, callback = std::move(callback)](
                std::shared_ptr<ZuIMSSearchStaffsResult> response, ErrorPtr error) mutable {
                std::vector<StaffPtr> staffs;
                // An acknowledgement other than 200, or one without data, gives an empty list with
                // whatever error came along, which may be null.
                if (!error && response && response->ackCode == 200 && response->data) {
                    for (const auto& hit : *response->data) {
                        // Locked again for each hit: if the manager goes away midway, the loop
                        // stops and the callback receives the records built so far.
                        auto me = weak.lock();
                        if (!me) {
                            break;
                        }
                        const auto l = me->links();
                        auto person = l.personById ? l.personById(hit->uid) : nullptr;
                        // A hit whose person cannot be found is left out, while the HTTP search
                        // creates a person for it.
                        if (!person) {
                            continue;
                        }
                        auto staff = ZuBMStaff::initWithPerson(person);
                        staff->setStaffDepartmentName(hit->dept);
                        staff->setStaffEmail(hit->email);
                        staff->setStaffMobile(hit->mobile);
                        staff->setStaffName(hit->name);
                        staff->setStaffUserId(hit->zu);
                        staffs.push_back(std::move(staff));
                    }
                }
                callback(std::move(staffs), error);
            }));
}

StaffManager::SearchResult StaffManager::parseSearchStaffReponse(const json* response,
                                                                 const std::string& keyword) {
    SearchResult result;
    // The result then has no code and no staff, and no refresh is queued.
    if (!response || !response->is_object()) {
        return result;
    }
    const auto codeIt = response->find("code");
    if (codeIt != response->end() && !codeIt->is_null()) {
        result.code = staffjson::asInt64(*codeIt);
    }
    // A non-zero code ends the parse before the refresh is queued, so no search event follows a
    // refused search.
    if (result.code.value_or(0) != 0) {
        logAt(3, __func__, __LINE__, "searchStaff falied code=" + std::to_string(*result.code));
        return result;
    }
    const auto l = links();
    const int64_t ownId = l.currentUserId ? l.currentUserId() : 0;
    // Stays null unless data, corpuser and items are all present with the expected types. The loop
    // then sees an empty array, but the refresh block is still queued and fires its event.
    const json* items = nullptr;
    const auto data = response->find("data");
    if (data != response->end() && data->is_object()) {
        const auto corpuser = data->find("corpuser");
        if (corpuser != data->end() && corpuser->is_object()) {
            const auto it = corpuser->find("items");
            if (it != corpuser->end() && it->is_array()) {
                items = &*it;
            }
        }
    }
    // Shared with the queued block, which outlives this call. The map points at the same records
    // the caller receives, so the later refresh shows up in them. Of two hits with the same name,
    // the later one takes the map entry, though both stay in the result.
    auto byAccount = std::make_shared<std::map<std::string, StaffPtr>>();
    std::vector<int64_t> refreshIds;
    std::set<int64_t> seen;
    // Reads fields that arrive as arrays: ["Sales", "HQ"] gives "Sales", while a plain string or
    // an empty array gives none.
    auto firstText = [](const json& hit, const char* key) -> std::optional<std::string> {
        const auto it = hit.find(key);
        if (it == hit.end() || !it->is_array() || it->empty() || !it->front().is_string()) {
            return std::nullopt;
        }
        return it->front().get<std::string>();
    };
    for (const auto& hit : items ? *items : json::array()) {
        if (!hit.is_object()) {
            continue;
        }
        const int64_t imuid = staffjson::int64Value(hit, "imuid");
        // Collects each positive id once for the refresh: ids 7, 7, 0, 9 give 7 and 9. This comes
        // before the own-id test, so the signed-in user is refreshed too although left out of the
        // hits.
        if (imuid > 0 && seen.insert(imuid).second) {
            refreshIds.push_back(imuid);
        }
        if (imuid == ownId) {
            continue;
        }
        const auto rawName = staffjson::text(hit, "name");
        // The stripped name doubles as the map key, which the refresh compares with a person's
        // user name, so markup must be gone by now.
        const auto name = rawName ? std::optional(StringHelper::removeHtml(*rawName)) : rawName;
        auto person = l.personForDisplay ? l.personForDisplay(imuid) : nullptr;
        if (!person) {
            person = std::make_shared<ZuBMPerson>();
            person->setUid(imuid);
        }
        // A person who already has a user name keeps it; the hit's name just fills a gap.
        if (isEmpty(person->userName())) {
            person->setUserName(name);
        }
        if (imuid <= 0) {
            continue;
        }
        person->setUid(imuid);
        auto staff = ZuBMStaff::initWithPerson(person);
        staff->setStaffZuAccountNumber(name);
        if (const auto realname = staffjson::text(hit, "realname")) {
            const auto stripped = StringHelper::removeHtml(*realname);
            staff->setStaffName(stripped);
            person->setStaffName(stripped);
        }
        staff->setStaffTelphone(firstText(hit, "completeTelNumber"));
        staff->setCorpId(staffjson::int64Value(hit, "corpid"));
        staff->setStaffDepartmentName(firstText(hit, "dept"));
        staff->setStaffEmail(staffjson::text(hit, "email"));
        staff->setStaffMobile(staffjson::text(hit, "mobile"));
        staff->setStaffSeatNo(staffjson::text(hit, "seatNumber"));
        staff->setStaffPicUrl(staffjson::text(hit, "picUrl"));
        result.staffs.push_back(staff);
        // Keeping empty names out of the map matters later: a person without a user name is looked
        // up as "" and must match nothing.
        if (!isEmpty(name)) {
            (*byAccount)[*name] = staff;
        }
    }
    std::weak_ptr<StaffManager> weak = self();
    // Retrieving persons is left to the queue, so the caller gets its hits without waiting for it.
    managerQueue()->async([weak, refreshIds, byAccount, keyword] {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        // The event is fired inside the guarded block, so an exception from the retrieval is
        // logged and no event follows.
        guarded("parseSearchStaffReponse", [&] {
            const auto l = me->links();
            const auto persons = l.retrievePersons && !refreshIds.empty()
                                     ? l.retrievePersons(refreshIds)
                                     : std::vector<std::shared_ptr<ZuBMPerson>>{};
            for (const auto& person : persons) {
                if (!person) {
                    continue;
                }
                // Matching goes by user name, not by id; a retrieved person whose name was in no
                // hit is skipped, as the signed-in user normally is.
                const auto it = byAccount->find(person->userName().value_or(""));
                if (it == byAccount->end()) {
                    continue;
                }
                // The record's person object is replaced, so the staff name has to be copied onto
                // the new one.
                it->second->setPerson(person);
                person->setStaffName(it->second->staffName());
                it->second->setIsValidStaff(true);
            }
            // Fires even when no person was retrieved; the keyword tells listeners which search
            // has finished.
            EventPort::fireEvent(me->onSearchStaffInfoCompelte(), me, std::any(keyword));
        });
    });
    return result;
}

}  // namespace quenda
