/*
 * Handles the "friend" namespace: list queries, changes to friends and blocks, and the notices the
 * server pushes. A request method locks the weak client reference, builds a packet with headers
 * first and any XML body after endHeader, and sends it with a handler that turns the reply into a
 * response object. Those handlers do not capture the module; they use static parsers such as
 * friendListResult, so a late reply does not depend on the module's life. Notices go through the
 * table to a handler, which attaches a parsed result to an event and passes it to the client's
 * dispatchServerEvent.
 */
#include "model/protocol/ZUIMSFriendModule.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "model/protocol/PacketXml.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

using namespace PacketXml;
using social::BodyFailure;

namespace {

constexpr uint32_t kListVersion = 0xA0002;  // 2.10
// Uses the layout of the constant above, with the major number in the low 16 bits and the minor in
// the high 16, so this is 1.1. The plain 1 and 2 passed elsewhere have a minor part of zero.
constexpr uint32_t kSetAddVersion = 0x10001;

// Lets the list loops pass over text and comments between the rows, which would otherwise become
// entries made of default values.
bool friendIsElement(const pugi::xml_node& node) {
    return node.type() == pugi::node_element;
}

}  // namespace

const ZUIMSMoudle::NoticeTable& ZUIMSFriendModule::notices() const {
    // Built on first use and shared by all instances. The keys must equal the "method" of the
    // notices, and a new notice needs an entry here as well as a handler.
    static const NoticeTable table = {
        {"add_notify", noticeEntry<ZUIMSFriendModule, &ZUIMSFriendModule::add_notify>},
        {"ack_notify", noticeEntry<ZUIMSFriendModule, &ZUIMSFriendModule::ack_notify>},
        {"friend_change", noticeEntry<ZUIMSFriendModule, &ZUIMSFriendModule::friend_change>},
    };
    return table;
}

// ---- Lists ------------------------------------------------------------------------------------

std::pair<std::shared_ptr<ZuIMSFriendListResponse>, ErrorPtr> ZUIMSFriendModule::friendListResult(
    const ZUIMSPacket& reply, const std::string& errorText) {
    // A failed parse is reported twice: the response carries the caller's errorText, and the
    // second half of the pair carries the parser's own error.
    auto result = std::make_shared<ZuIMSFriendListResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error = makeError(kLibraryErrorDomain, -1, errorText);
        return {result, social::parserError(failure)};
    }
    // The list is created only after a successful parse, so a friend list without rows is present
    // but empty, while a failed parse leaves it unset.
    result->data.emplace();
    for (const pugi::xml_node& item : root.children()) {
        if (friendIsElement(item)) {
            // The values are matched to the row type by position. A row without "team" gets -1 and
            // one without "imid" gets 0, but it is kept.
            result->data->push_back({attributeLonglongValue(item, "imid", 0),
                                     attributeLonglongValue(item, "team", -1),
                                     attributeBoolValue(item, "validated", false),
                                     attributeStringValue(item, "monicker")});
        }
    }
    return {result, ErrorPtr{}};
}

// Shared by the friend list queries, which differ only in method name, team and error text.
// Without a teamID the "tid" header is left out altogether, which is not the same request as
// sending team 0.
void ZUIMSFriendModule::listRequest(std::string_view method, int64_t page,
                                    std::optional<int64_t> teamID, const std::string& errorText,
                                    FriendList result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", method, kListVersion);
    packet->addLonglongHeader("page", page);
    if (teamID) {
        packet->addLonglongHeader("tid", *teamID);
    }
    packet->endHeader();
    logPacket(*packet);
    // The error text is captured by value because the reply arrives after this method has returned
    // and its reference may no longer be valid.
    client->sendPacket(packet, replyWithError(std::move(result), [errorText](const ZUIMSPacket& r) {
                           return friendListResult(r, errorText);
                       }));
}

void ZUIMSFriendModule::friendGetFriendListWithPageIndex(int64_t page, FriendList result) {
    listRequest("get_friend", page, std::nullopt,
                "friendGetFriendListWithPageIndex parse xml failed.", std::move(result));
}

void ZUIMSFriendModule::friendGetFriendListWithPageIndex(int64_t page, int64_t teamID,
                                                         FriendList result) {
    listRequest("get_friend", page, teamID,
                "friendGetFriendListWithPageIndex:teamID: parse xml failed.", std::move(result));
}

// Takes "pageIndex" and "teamId" from a JSON object. A missing key, a value that is not a number
// or a para that is not an object counts as 0, and a fraction is cut, so 2.7 becomes 2. Since the
// overload with a team is called, "tid" is sent even when it is 0.
void ZUIMSFriendModule::friendGetMultiFriendListWithPara(const nlohmann::json& para,
                                                         FriendList result) {
    const auto integer = [&para](const char* key) -> int64_t {
        const auto it = para.is_object() ? para.find(key) : para.end();
        return it != para.end() && it->is_number() ? it->get<int64_t>() : 0;
    };
    friendGetFriendListWithPageIndex(integer("pageIndex"), integer("teamId"), std::move(result));
}

// The reply has the same shape as that of "get_friend", so the same parser serves both; only the
// method name on the wire differs.
void ZUIMSFriendModule::friendGetMultiFriendListWithPageIndex(int64_t page, int64_t teamID,
                                                              FriendList result) {
    listRequest("get_multi_friend", page, teamID, "friendGetFriendListWithResult parse xml failed.",
                std::move(result));
}

std::shared_ptr<ZuIMSTeamListResponse> ZUIMSFriendModule::teamListResult(
    const ZUIMSPacket& reply, const std::string& errorText) {
    // Unlike the friend list, this returns the response alone, with any parse error inside it;
    // teamRequest takes the error out again for the completion.
    auto result = std::make_shared<ZuIMSTeamListResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error = makeError(kLibraryErrorDomain, -1, errorText);
        return result;
    }
    // As with friends, a present but empty list means no teams, and an unset one means the body
    // could not be read.
    result->data.emplace();
    for (const pugi::xml_node& item : root.children()) {
        if (friendIsElement(item)) {
            // The wire never carries a team's parent.
            result->data->push_back(
                {attributeLonglongValue(item, "tid", 0), attributeStringValue(item, "name"),
                 attributeIntValue(item, "online", 0), attributeIntValue(item, "total", 0), 255});
        }
    }
    return result;
}

// Both public team queries end here and send the same packet; the error text is all that tells
// them apart.
void ZUIMSFriendModule::teamRequest(const std::string& errorText, TeamList result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // The one request of the namespace whose "uid" is not second.
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("friend", client->getNextSeq(), false, 2);
    packet->addHeader("method", "get_team");
    packet->addHeader("fields", "name;online;total");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(result), [errorText](const ZUIMSPacket& r) {
                           auto reply = teamListResult(r, errorText);
                           // Copied out before the response is moved into the pair, because reply
                           // is empty after the move.
                           ErrorPtr error = reply->error;
                           return std::make_pair(std::move(reply), std::move(error));
                       }));
}

// The argument is ignored, so the whole team list is requested whatever value is passed.
void ZUIMSFriendModule::friendGetTeamList(int64_t, TeamList result) {
    teamRequest("friendGetTeamList parse xml failed.", std::move(result));
}

void ZUIMSFriendModule::friendGetMultiTeamListWithResult(TeamList result) {
    teamRequest("friendGetMultiTeamListWithResult parse xml failed.", std::move(result));
}

std::pair<std::shared_ptr<ZuIMSBlockListResponse>, ErrorPtr> ZUIMSFriendModule::blockListResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSBlockListResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error =
            makeError(kLibraryErrorDomain, -1, "friendGetLockListWithPageIndex parse xml failed.");
        return {result, social::parserError(failure)};
    }
    result->data.emplace();
    for (const pugi::xml_node& item : root.children()) {
        // A row without "imid" is skipped here, whereas the friend list would keep it with id 0.
        // Rows with the ids 5, none and 8 give the list 5, 8.
        if (friendIsElement(item) && item.attribute("imid")) {
            result->data->push_back(attributeLonglongValue(item, "imid", 0));
        }
    }
    return {result, ErrorPtr{}};
}

void ZUIMSFriendModule::friendGetLockListWithPageIndex(
    uint64_t page, Completion<std::shared_ptr<ZuIMSBlockListResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "get_block", 2);
    // The page travels as a 32-bit header, so it has to stay below 4294967296.
    packet->addIntHeader("page", static_cast<uint32_t>(page));
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(result), [](const ZUIMSPacket& r) {
                           return blockListResult(r);
                       }));
}

// ---- Changes ----------------------------------------------------------------------------------

void ZUIMSFriendModule::sendAck(ZUIMSClient& client, const ZUIMSPacketPtr& packet, Ack result) {
    // Common ending of the changes whose reply matters only for its response code: set, add and
    // add_ack. The code is passed on as it is, so a refusal by the server also arrives as a
    // response, and the caller has to look at ackCode.
    logPacket(*packet);
    client.sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                          auto r = std::make_shared<ZUIMSResponseObject>();
                          r->ackCode = reply.getResponseCode();
                          return r;
                      }));
}

void ZUIMSFriendModule::friendSetWithParam(const std::vector<ZuIMSFriendSetRequest>& entries,
                                           Ack result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "set", kSetAddVersion);
    // The headers are closed before the body is added below.
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node set = document.append_child("friend_set");
    // All entries go into one packet. An empty vector still sends a "friend_set" element, just
    // without children.
    for (const auto& entry : entries) {
        pugi::xml_node item = set.append_child("friend");
        addAttribute(item, "imid", entry.imid);
        addAttribute(item, "monicker", std::string_view(entry.monicker));
    }
    packet->addTextContent(compactXMLString(set));
    sendAck(*client, packet, std::move(result));
}

void ZUIMSFriendModule::friendFindWithParam(
    const ZuIMSFriendFindRequest& param,
    Completion<std::shared_ptr<ZuIMSFriendFindResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "find", 1);
    packet->addIntHeader("type", static_cast<uint32_t>(param.type));
    packet->addHeader("account", param.account);
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           auto r = std::make_shared<ZuIMSFriendFindResponse>();
                           r->ackCode = reply.getResponseCode();
                           // For other codes imid keeps the default of its type, so it means
                           // something only together with ackCode. With 200 or 210 and no "imid"
                           // header it becomes -1.
                           if (r->ackCode == 200 || r->ackCode == 210) {
                               r->imid = reply.getLonglongHeader("imid", -1);
                           }
                           return r;
                       }));
}

void ZUIMSFriendModule::friendAddWithParam(const ZuIMSFriendAddRequest& param, Ack result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "add", kSetAddVersion);
    // The verification values travel as headers, so they have to be added before endHeader.
    social::addVerificationHeaders(*packet, {param.vUrl, param.vTime, param.vPeriod, param.vCode});
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node add = document.append_child("add_friend");
    addAttribute(add, "time", param.time);
    addAttribute(add, "imid", param.imid);
    // The note and the team are written only when set, so the server can tell an absent value from
    // an empty note or team 0.
    if (param.requestNote) {
        addAttribute(add, "request_note", *param.requestNote);
    }
    if (param.team) {
        addAttribute(add, "team", *param.team);
    }
    packet->addTextContent(compactXMLString(add));
    sendAck(*client, packet, std::move(result));
}

// Writes its own completion instead of using sendAck, so that the outcome can be logged with both
// user ids.
void ZUIMSFriendModule::friendDeleteWithParam(const ZuIMSFriendDelRequestObject& param,
                                              Ack result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "delete", 1);
    social::addVerificationHeaders(*packet, social::verificationOf(param.security.get()));
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node del = document.append_child("delete_friend");
    addAttribute(del, "imid", param.friendUID);
    packet->addTextContent(compactXMLString(del));
    logPacket(*packet);
    // Both ids are copied because param is only a reference and may be gone when the reply comes.
    // The user id is the one at the time of sending, even if the client's current user changes
    // later.
    const int64_t friendID = param.friendUID;
    const int64_t myID = client->getCurrentUserID();
    // The handler reaches the completion through a shared pointer, so copies of the handler still
    // refer to one and the same completion.
    auto shared = std::make_shared<Ack>(std::move(result));
    client->sendPacket(
        packet, Completion<ZUIMSPacketPtr>(
                    [shared, friendID, myID](ZUIMSPacketPtr reply, ErrorPtr error) {
                        // A reply that is missing without an error is treated as a timeout, so the
                        // caller is always given a reason for the failure.
                        if (error || !reply) {
                            LogHelper::logWithLevelAndFormat(
                                1, "delete_friend sendPacket err: friendId=%lld, myid=%lld",
                                static_cast<long long>(friendID), static_cast<long long>(myID));
                            shared->fail(error ? error : requestTimeoutError());
                            return;
                        }
                        // Any reply counts as success at this level. The "ok" in the log means
                        // that an answer came, not that the friend was deleted; ackCode tells
                        // that.
                        auto r = std::make_shared<ZUIMSResponseObject>();
                        r->ackCode = reply->getResponseCode();
                        LogHelper::logWithLevelAndFormat(
                            1, "delete_friend sendPacket ok: ackCode=%d friendId=%lld, myid=%lld",
                            r->ackCode, static_cast<long long>(friendID),
                            static_cast<long long>(myID));
                        (*shared)(r, ErrorPtr{});
                    },
                    requestTimeoutError()));
}

// Sends all entries in one "block_set" and, like the delete above, logs the outcome itself. Each
// entry carries its own type, so one call can mix different ones.
void ZUIMSFriendModule::friendBlockWithParam(const std::vector<ZuIMSFriendBlockRequest>& entries,
                                             Ack result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "block", 1);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node set = document.append_child("block_set");
    std::string description;
    for (const auto& entry : entries) {
        pugi::xml_node item = set.append_child("block");
        addAttribute(item, "imid", entry.imid);
        addAttribute(item, "type", int64_t{entry.type});
        // Text for the log only. Entries 5 with type 1 and 9 with type 0 give "{imid=5,
        // type=1},{imid=9, type=0},", including the last comma.
        description +=
            "{imid=" + std::to_string(entry.imid) + ", type=" + std::to_string(entry.type) + "},";
    }
    packet->addTextContent(compactXMLString(set));
    logPacket(*packet);
    const int64_t myID = client->getCurrentUserID();
    auto shared = std::make_shared<Ack>(std::move(result));
    // The handler owns a copy of the description, so the text is still there when the reply is
    // logged, long after the entries may have been released.
    client->sendPacket(
        packet, Completion<ZUIMSPacketPtr>(
                    [shared, description, myID](ZUIMSPacketPtr reply, ErrorPtr error) {
                        // Follows the same rule as the delete: no reply and no error together mean
                        // a timeout.
                        if (error || !reply) {
                            LogHelper::logWithLevelAndFormat(
                                1, "block_friend sendPacket err: block_set:%s myid=%lld",
                                description.c_str(), static_cast<long long>(myID));
                            shared->fail(error ? error : requestTimeoutError());
                            return;
                        }
                        // As above, a code that reports a refusal still reaches the caller as a
                        // response without an error.
                        auto r = std::make_shared<ZUIMSResponseObject>();
                        r->ackCode = reply->getResponseCode();
                        LogHelper::logWithLevelAndFormat(
                            1, "block_friend sendPacket ok: ackCode=%d, block_set:%s myid=%lld",
                            r->ackCode, description.c_str(), static_cast<long long>(myID));
                        (*shared)(r, ErrorPtr{});
                    },
                    requestTimeoutError()));
}

// Answers a friend request. The attributes "type", "imid" and "time" have the same names as those
// that addNotifyResult reads from the "add_notify" notice.
void ZUIMSFriendModule::friendAddAckWithParam(const ZuIMSFriendAddAckObject& param, Ack result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "add_ack", 1);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node ack = document.append_child("add_ack");
    addAttribute(ack, "time", param.time);
    addAttribute(ack, "type", int64_t{param.type});
    // The decision is written as the text "1" or "0", not as true or false.
    addAttribute(ack, "agree", std::string_view(param.agree ? "1" : "0"));
    addAttribute(ack, "imid", param.imid);
    // Written whenever a reason is set, whatever the value of agree.
    if (param.rejectReason) {
        addAttribute(ack, "reject_reason", *param.rejectReason);
    }
    packet->addTextContent(compactXMLString(ack));
    sendAck(*client, packet, std::move(result));
}

void ZUIMSFriendModule::requestFriendType(
    int64_t uid, Completion<std::shared_ptr<ZuIMSFriendTypeInfo>> callback) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "friend", "q_type", 1);
    packet->addLonglongHeader("q", uid);
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(callback), [](const ZUIMSPacket& reply) {
                           // Unlike the list queries, this one judges the response code itself:
                           // anything but 200 gives a null info and an error, so the caller must
                           // check the error before using the info.
                           if (reply.getResponseCode() != 200) {
                               return std::make_pair(
                                   std::shared_ptr<ZuIMSFriendTypeInfo>{},
                                   makeError(kLibraryErrorDomain, 3, "q_type server error."));
                           }
                           auto info = std::make_shared<ZuIMSFriendTypeInfo>();
                           // The uid is taken from the reply, not from the request, and a missing
                           // header gives -1 for either field.
                           info->uid = reply.getLonglongHeader("q", -1);
                           info->t = reply.getIntHeader("t", -1);
                           return std::make_pair(info, ErrorPtr{});
                       }));
}

// ---- Notices ----------------------------------------------------------------------------------

namespace {

// The event starts without data. A handler that has a result adds it with setData before calling
// dispatch, since the observer may read the event as soon as it is dispatched.
std::shared_ptr<ZUIMSEventImpl> noticeEvent(const ZUIMSPacket& packet) {
    return std::make_shared<ZUIMSEventImpl>(packet.wsCmd, packet.getStringHeader("method", ""));
}

// Does nothing when the client is gone; otherwise the locked pointer keeps the client alive for
// the length of the call.
void dispatch(const std::weak_ptr<ZUIMSClient>& weak, const std::shared_ptr<ZUIMSEventImpl>& e) {
    if (auto client = weak.lock()) {
        client->dispatchServerEvent(e);
    }
}

// Tells a packet without a body from one whose body does not parse. For "add_notify" the texts are
// "add_notify packet no xml data." and "add_notify parse xml fail."
ErrorPtr bodyError(const char* operation, BodyFailure failure) {
    return makeError(
        kLibraryErrorDomain, -1,
        std::string(operation) +
            (failure == BodyFailure::Missing ? " packet no xml data." : " parse xml fail."));
}

}  // namespace

std::shared_ptr<ZuIMSAddNotifyResult> ZUIMSFriendModule::addNotifyResult(
    const ZUIMSPacket& packet) {
    // Never returns null: after a failed parse the notice carries the response code and an error,
    // and its other fields keep their defaults.
    auto notice = std::make_shared<ZuIMSAddNotifyResult>();
    notice->ackCode = packet.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, packet, failure);
    if (!root) {
        notice->error = bodyError("add_notify", failure);
        return notice;
    }
    social::readIfPresent(root, "type", notice->type);
    social::readIfPresent(root, "imid", notice->imid);
    social::readIfPresent(root, "time", notice->time);
    notice->requestNote = attributeStringValue(root, "request_note");
    social::readIfPresent(root, "auto_validate", notice->auto_validate);
    return notice;
}

// The event always has data here, even after a failed parse, so a receiver has to check the error
// inside the result. The stored type is a shared pointer to ZuIMSAddNotifyResult, and an any_cast
// has to name exactly that.
void ZUIMSFriendModule::add_notify(const ZUIMSPacketPtr& packet) {
    auto event = noticeEvent(*packet);
    event->setData(addNotifyResult(*packet));
    dispatch(client_, event);
}

// Differs from add_notify on failure: the parse error goes to the log, and the event is raised
// without data.
void ZUIMSFriendModule::ack_notify(const ZUIMSPacketPtr& packet) {
    auto event = noticeEvent(*packet);
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, *packet, failure);
    if (!root) {
        LogHelper::logWithLevel(3,
                                "Xml Parse Error: " + bodyError("add_ack", failure)->description);
    } else {
        auto notice = std::make_shared<ZuIMSAddAckNotifyResult>();
        notice->ackCode = packet->getResponseCode();
        notice->agree = attributeBoolValue(root, "agree", false);
        social::readIfPresent(root, "type", notice->type);
        social::readIfPresent(root, "imid", notice->imid);
        social::readIfPresent(root, "time", notice->time);
        notice->rejectReason = attributeStringValue(root, "reject_reason");
        event->setData(std::shared_ptr<ZuIMSAddAckNotifyResult>(notice));
    }
    // Reached on both paths, so a receiver has to test whether data() holds a value before casting
    // it.
    dispatch(client_, event);
}

// Has three outcomes: null with parseError set when the body cannot be read, a notice without any
// changes when it is meant for another user, and a filled notice otherwise.
std::shared_ptr<ZuIMSFriendChangeNotifyResult> ZUIMSFriendModule::friendChangeResult(
    const ZUIMSPacket& packet, int64_t selfID, ErrorPtr& parseError) {
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, packet, failure);
    if (!root) {
        parseError = bodyError("friend_change", failure);
        return nullptr;
    }
    auto notice = std::make_shared<ZuIMSFriendChangeNotifyResult>();
    // Compared as text, as the server writes it: "0042" is not user 42.
    const auto uid = attributeStringValue(root, "uid");
    // A missing uid is treated like a foreign one. The result is not null, so friend_change raises
    // the event without logging an error, and the receiver finds no change lists in it.
    if (!uid || *uid != std::to_string(selfID)) {
        return notice;
    }
    // Each of the three sets is optional. An absent set leaves its list unset, while a set without
    // rows gives an empty list and can still carry the reload flag.
    if (const pugi::xml_node set = root.child("friend_change_set")) {
        notice->friendChangeReload = attributeBoolValue(set, "reload", false);
        notice->friendChange.emplace();
        for (const pugi::xml_node& c : set.children()) {
            if (!friendIsElement(c)) {
                continue;
            }
            ZuIMSFriendFriendChangeResult change;
            // Missing numbers become -1 in all three sets, which keeps them apart from a real 0.
            change.imid = attributeLonglongValue(c, "imid", -1);
            change.teamID = attributeLonglongValue(c, "team", -1);
            // Assigned only when the attribute is there, so a change that does not mention
            // validation is not reported as validated=false by this read.
            if (c.attribute("validated")) {
                change.validated = attributeBoolValue(c, "validated", false);
            }
            change.monicker = attributeStringValue(c, "monicker");
            change.change = attributeIntValue(c, "change", -1);
            notice->friendChange->push_back(std::move(change));
        }
    }
    // Rows are built by position from "team", "name" and "change", so the reads must keep the
    // order of the row type's fields.
    if (const pugi::xml_node set = root.child("team_change_set")) {
        notice->teamChangeReload = attributeBoolValue(set, "reload", false);
        notice->teamChange.emplace();
        for (const pugi::xml_node& c : set.children()) {
            if (friendIsElement(c)) {
                notice->teamChange->push_back({attributeLonglongValue(c, "team", -1),
                                               attributeStringValue(c, "name"),
                                               attributeIntValue(c, "change", -1)});
            }
        }
    }
    // Handled independently of the other two sets, so one notice can report friend, team and block
    // changes together.
    if (const pugi::xml_node set = root.child("block_change_set")) {
        notice->blockChangeReload = attributeBoolValue(set, "reload", false);
        notice->blockChange.emplace();
        for (const pugi::xml_node& c : set.children()) {
            if (friendIsElement(c)) {
                notice->blockChange->push_back(
                    {attributeLonglongValue(c, "imid", -1), attributeIntValue(c, "change", -1)});
            }
        }
    }
    return notice;
}

// The current user's id is passed in, which lets the static parser filter by user without access
// to the client.
void ZUIMSFriendModule::friend_change(const ZUIMSPacketPtr& packet) {
    auto event = noticeEvent(*packet);
    ErrorPtr parseError;
    auto notice = friendChangeResult(*packet, currentUserID(), parseError);
    if (notice) {
        event->setData(notice);
    } else {
        // parseError can be dereferenced here because friendChangeResult sets it on the one path
        // that returns null.
        LogHelper::logWithLevel(3, "Xml Parse Error: " + parseError->description);
    }
    // The event is raised even after a failed parse, then without data, as in ack_notify.
    dispatch(client_, event);
}

}  // namespace quenda
