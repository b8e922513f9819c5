/*
 * Turns friend, contact and user operations into requests on the matching protocol module and maps
 * the replies to values, persons or outcome codes. The blocking methods go through call(), which
 * waits for the reply; friend deletes, blocks and monickers and the conversation pin hand over a
 * completion instead. Operations fetch the client anew and hold it in a local, because the modules
 * are plain pointers. Without a client nothing is sent: call() gives a null reply, and the
 * asynchronous methods report an error.
 */
#include "model/persons/PersonServiceAgents.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/base/Date.h"
#include "runtime/log/LogHelper.h"

namespace quenda {
namespace {

using AckCallback = Completion<std::shared_ptr<ZUIMSResponseObject>>;

int64_t nowSeconds() {
    return static_cast<int64_t>(Date::now().timeIntervalSince1970);
}

// The module's completion for the pass-throughs: logs an error, then hands both on.
Completion<std::shared_ptr<ZUIMSResponseObject>> passThrough(const char* what, int line,
                                                             AckCallback result) {
    // `what` is kept as a bare pointer until the reply arrives, so it must outlive the request;
    // the callers pass string literals.
    return Completion<std::shared_ptr<ZUIMSResponseObject>>(
        [what, line, result = std::move(result)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                 ErrorPtr error) mutable {
            if (error) {
                LogHelper::logWithLevel(1, LogHelper::makeTag(what, line),
                                        std::string(what) + " occor err");
            }
            if (result) {
                result(std::move(reply), std::move(error));
            }
        });
}

// What a pass-through hears when nothing could be sent.
ErrorPtr noConnection() {
    return makeError(kLibraryErrorDomain, -1, "No connection to the server.");
}

}  // namespace

// The base gets an empty weak pointer as its client link, since these agents take the client from
// `clientSource_` through client().
PersonAgentBase::PersonAgentBase(ClientSource clientSource)
    : BaseZuBMServiceAgent(std::weak_ptr<ZUIMSClient>()), clientSource_(std::move(clientSource)) {}

std::shared_ptr<ZUIMSClient> PersonAgentBase::client() const {
    return clientSource_ ? clientSource_() : nullptr;
}

// ---- friend -------------------------------------------------------------------------------

ZUIMSFriendModule* FriendServiceAgent::module() const {
    // The cast gives null for a missing module or one of another type, which callers treat as
    // nothing to send to. `c` is released on return, so a caller must hold a client of its own
    // while it uses the pointer.
    auto c = client();
    return c ? dynamic_cast<ZUIMSFriendModule*>(c->moduleForNamespace("friend")) : nullptr;
}

// Tells two outcomes apart: no value when there is no reply at all, an empty list when the server
// answered without data.
std::optional<std::vector<wire::ZuIMSTeamListResult>> FriendServiceAgent::queryTeamList() {
    auto client = this->client();  // keeps the module alive for the call
    auto reply = call<ZuIMSTeamListResponse, ZUIMSFriendModule>(
        module(), [](ZUIMSFriendModule& m, ZUIMSFriendModule::TeamList done) {
            m.friendGetTeamList(0, std::move(done));
        });
    verifyResponse(reply, {});
    if (!reply) {
        return std::nullopt;
    }
    return reply->data ? *reply->data : std::vector<wire::ZuIMSTeamListResult>{};
}

// Walks the pages from index 0 and joins them: 210 means another page follows, 200 is the last.
// Replies 210, 210, 200 mean requests for pageIndex 0, 1 and 2 and a list of all three pages. The
// replies skip verifyResponse, so a refusal code ends the walk and returns what was gathered so
// far.
std::vector<wire::ZuIMSFriendListResult> FriendServiceAgent::queryTeamDetailByTeamId(
    int64_t teamId) {
    auto client = this->client();
    std::vector<wire::ZuIMSFriendListResult> members;
    for (int64_t page = 0;; ++page) {
        nlohmann::json para = {{"pageIndex", page}, {"teamId", teamId}};
        auto reply = call<ZuIMSFriendListResponse, ZUIMSFriendModule>(
            module(), [&para](ZUIMSFriendModule& m, ZUIMSFriendModule::FriendList done) {
                m.friendGetMultiFriendListWithPara(para, std::move(done));
            });
        // A missing reply counts as 0, which doesn't continue the walk, so the loop also ends when
        // there is no client.
        const int32_t code = reply ? reply->ackCode : 0;
        // A 210 without data adds nothing but still moves on to the next page.
        if ((code == 200 || code == 210) && reply->data) {
            members.insert(members.end(), reply->data->begin(), reply->data->end());
        }
        if (code != 210) {
            return members;
        }
    }
}

std::shared_ptr<ZuIMSFriendFindResponse> FriendServiceAgent::searchPersonByKeyword(
    const std::string& keyword, uint32_t searchType) {
    auto client = this->client();
    ZuIMSFriendFindRequest request;
    request.type = static_cast<int32_t>(searchType);
    request.account = keyword;
    auto reply = call<ZuIMSFriendFindResponse, ZUIMSFriendModule>(
        module(), [&request](ZUIMSFriendModule& m,
                             Completion<std::shared_ptr<ZuIMSFriendFindResponse>> done) {
            m.friendFindWithParam(request, std::move(done));
        });
    verifyResponse(reply, {});
    return reply;
}

// Several server codes share an outcome: 402 and 405 give 4, 410 and 411 give 3. Unlisted codes
// give 1, among them the 0 that invitePersonAsFriend passes for a missing reply, so having no
// client reads as a failed send.
int32_t FriendServiceAgent::inviteOutcome(int32_t ackCode) {
    switch (ackCode) {
        case 200:
            return 0;
        case 204:
            return 5;
        case 401:
            return 2;
        case 402:
        case 405:
            return 4;
        case 410:
        case 411:
            return 3;
        case 444:
            return 6;
        default:
            return 1;
    }
}

// Doesn't call verifyResponse, so a refusal such as 401 comes back as the number 2 for the caller
// to act on; a transport error still raises from within call().
int32_t FriendServiceAgent::invitePersonAsFriend(int64_t personId, const std::string& requestNote,
                                                 const ZUIMSSecurityResult* securityResult,
                                                 int64_t teamId) {
    auto client = this->client();
    ZuIMSFriendAddRequest request;
    request.time = nowSeconds();
    request.imid = personId;
    request.team = std::to_string(teamId);
    request.requestNote = requestNote;
    if (securityResult) {
        request.vCode = securityResult->code;
        request.vPeriod = securityResult->period;
        request.vTime = securityResult->time;
        request.vUrl = securityResult->url;
    }
    auto reply = call<ZUIMSResponseObject, ZUIMSFriendModule>(
        module(), [&request](ZUIMSFriendModule& m, ZUIMSFriendModule::Ack done) {
            m.friendAddWithParam(request, std::move(done));
        });
    return inviteOutcome(reply ? reply->ackCode : 0);
}

void FriendServiceAgent::sendAddAck(const ZuIMSFriendAddAckObject& object) {
    auto client = this->client();
    auto reply = call<ZUIMSResponseObject, ZUIMSFriendModule>(
        module(), [&object](ZUIMSFriendModule& m, ZUIMSFriendModule::Ack done) {
            m.friendAddAckWithParam(object, std::move(done));
        });
    verifyResponse(reply, {});
}

// Answers with the invitation's own send time and its addresser's uid, where
// replyFriendInvitationImid, which has no message to read, stamps the current time. The reason
// goes out only with a refusal; agreeing ignores it.
void FriendServiceAgent::replyFriendInvitation(const ZuBMSysMessage& message, bool agree,
                                               const std::string& reason) {
    ZuIMSFriendAddAckObject object;
    object.agree = agree;
    const auto sent = message.sendTime();
    // Rounded down to the whole second: 1650000000.75 gives 1650000000. A message without a send
    // time yields 0, and one without an addresser likewise gives imid 0.
    object.time = sent ? static_cast<int64_t>(std::floor(sent->timeIntervalSince1970)) : 0;
    object.imid = message.addresser() ? message.addresser()->uid() : 0;
    if (!agree) {
        object.rejectReason = reason;
    }
    sendAddAck(object);
}

void FriendServiceAgent::replyFriendInvitationImid(int64_t applicant, bool agree,
                                                   const std::string& reason) {
    ZuIMSFriendAddAckObject object;
    object.agree = agree;
    object.time = nowSeconds();
    object.imid = applicant;
    if (!agree) {
        object.rejectReason = reason;
    }
    sendAddAck(object);
}

// `send` runs before this returns and isn't stored, so the lambdas below can capture `param` by
// reference. `line` is the __LINE__ of the calling operation, which makes the log tag point there
// and not at this helper.
void FriendServiceAgent::passThroughCall(
    const char* what, int line, AckCallback result,
    const std::function<void(ZUIMSFriendModule&, ZUIMSFriendModule::Ack)>& send) {
    auto client = this->client();  // keeps the module alive for the call
    auto* m = module();
    if (!m) {
        if (result) {
            result(nullptr, noConnection());
        }
        return;
    }
    send(*m, passThrough(what, line, std::move(result)));
}

void FriendServiceAgent::friendDeleteWithParam(const ZuIMSFriendDelRequestObject& param,
                                               AckCallback result) {
    passThroughCall("friendDeleteWithParam", __LINE__, std::move(result),
                    [&param](ZUIMSFriendModule& m, ZUIMSFriendModule::Ack done) {
                        m.friendDeleteWithParam(param, std::move(done));
                    });
}

void FriendServiceAgent::friendBlockWithParam(const std::vector<ZuIMSFriendBlockRequest>& param,
                                              AckCallback result) {
    passThroughCall("friendBlockWithParam", __LINE__, std::move(result),
                    [&param](ZUIMSFriendModule& m, ZUIMSFriendModule::Ack done) {
                        m.friendBlockWithParam(param, std::move(done));
                    });
}

void FriendServiceAgent::setfriendMonickerWithParam(const std::vector<ZuIMSFriendSetRequest>& param,
                                                    AckCallback result) {
    passThroughCall("setfriendMonickerWithParam", __LINE__, std::move(result),
                    [&param](ZUIMSFriendModule& m, ZUIMSFriendModule::Ack done) {
                        m.friendSetWithParam(param, std::move(done));
                    });
}

// ---- contact ------------------------------------------------------------------------------

PersonServiceAgent::PersonServiceAgent(ClientSource clientSource,
                                       std::weak_ptr<IEntityServices> services)
    : PersonAgentBase(std::move(clientSource)), services_(std::move(services)) {}

ZUIMSContactModule* PersonServiceAgent::module() const {
    auto c = client();
    return c ? dynamic_cast<ZUIMSContactModule*>(c->moduleForNamespace("contact")) : nullptr;
}

// The result follows the reply and can be shorter than `ids`, as null items are skipped: match
// persons by uid, not by position. The check comes before any person is built, so a reply that
// fails it raises and yields no partial list.
std::vector<std::shared_ptr<ZuBMPerson>> PersonServiceAgent::batchQueryPersonDetail(
    const std::vector<int64_t>& ids, const std::optional<std::vector<std::string>>& queryFields,
    const std::optional<std::vector<int64_t>>& /*timestamps*/) {
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    if (ids.empty()) {
        return persons;
    }
    auto client = this->client();
    ZUIMSConQueryObject query;
    query.uids = ids;
    // An absent field list becomes an empty one, so the value() call on `query.queryFields` below
    // can't throw.
    query.queryFields = queryFields.value_or(std::vector<std::string>{});
    auto reply = call<ZuIMSContactResponse, ZUIMSContactModule>(
        module(),
        [&query](ZUIMSContactModule& m, Completion<std::shared_ptr<ZuIMSContactResponse>> done) {
            m.contactQureyWithParam(query, std::move(done));
        });
    Dictionary userInfo;
    userInfo["personIdList"] = ids;
    userInfo["queryFields"] = query.queryFields.value();
    verifyResponse(reply, userInfo);
    if (reply && reply->data) {
        for (const auto& item : *reply->data) {
            if (item) {
                persons.push_back(personWithZuIMSContactResult(*item));
            }
        }
    }
    return persons;
}

std::shared_ptr<ZuBMPerson> PersonServiceAgent::personWithZuIMSContactResult(
    const wire::ZuIMSContactResult& r) const {
    auto person = std::make_shared<ZuBMPerson>(services_);
    person->setUid(r.imid);
    person->setUserName(r.korvaid);
    person->setNickName(r.nickname);
    person->setDisplayName(r.show_name);
    person->setFriendlyLevel(r.friendly_level);
    person->setStatusType(r.status);
    // Both relations go through setRelationByRawFriendRelation for its return value; the setters
    // get that and not the server's raw number.
    person->setRelation(
        person->setRelationByRawFriendRelation(static_cast<int32_t>(r.friend_relation)));
    person->setFriendee_relation(person->setRelationByRawFriendRelation(r.friendee_relation));
    person->setHeadPic(r.head);
    person->setPersonalComment(r.personal_comment);
    person->setTimeStamp(r.timestamp);
    person->setBirthday(r.birthday);
    person->setGender(r.sex);
    person->setTelphone(r.phone);
    person->setEmail(r.email);
    person->setKorvaer_info(r.korvaer_info);
    person->setClientType(static_cast<int32_t>(r.cli_type));
    person->setPlatform(r.platform);
    return person;
}

// ---- user ---------------------------------------------------------------------------------

ZUIMSUserModule* UserServiceAgent::module() const {
    // The user module comes by reference from the client, with no look-up by name or cast as for
    // friend and contact, so null here means just that there is no client.
    auto c = client();
    return c ? &c->userModule() : nullptr;
}

// Doesn't wait for the reply, unlike the operations built on call(). Errors are forwarded without
// the log entry that the friend pass-throughs write.
void UserServiceAgent::setConversionStick(const ZuBMBaseCharacter& character, bool isStick,
                                          AckCallback result) {
    auto client = this->client();
    if (!client) {
        // Nobody waits for ever: the caller hears that nothing went out.
        if (result) {
            result(nullptr, noConnection());
        }
        return;
    }
    ZuIMSUserSetStickRequest request;
    request.chatId = character.uid();
    request.chatType = ZuBMMessage::getEChatTypeByByCharacter(character);
    request.isSet = isStick;
    request.setTime = 0;
    // Uses the client already held, where module() would look it up a second time.
    client->userModule().userSetStickWithParam(
        request, Completion<std::shared_ptr<ZUIMSResponseObject>>(
                     [result = std::move(result)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                  ErrorPtr error) mutable {
                         if (result) {
                             result(std::move(reply), std::move(error));
                         }
                     }));
}

}  // namespace quenda
