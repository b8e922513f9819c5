/*
 * Builds the requests of the "topic" namespace, turns replies into response objects and turns the
 * server's topic notices into events. A public call gives sendRequest a packet builder and a reply
 * converter, directly or through sendTopicRequest and sendTopicAck; the builder runs during the
 * call, the converter is kept for the reply. When a converter reads the XML body, unparsable text
 * is reported in the response's error field beside the ack code. Notices are routed by the table
 * in notices() to handlers that fill a notice object and pass it to raise. Both directions depend
 * on a weak client reference and do nothing once the client is gone.
 */
#include "model/protocol/ZUIMSTopicModule.h"

#include <pugixml.hpp>

#include <strings.h>

#include "model/protocol/PacketXml.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"

namespace quenda {

using namespace PacketXml;
using social::BodyFailure;

namespace {

// The low 16 bits hold 3 and the high 16 bits hold 1, which gives the 3.1. Each request built here
// passes this value to social::requestPacket.
constexpr uint32_t kTopicVersion = 0x10003;  // 3.1

// pugixml's children() also yields text and other non-element nodes. The loops over a root filter
// with this, since stray text between elements would otherwise be read as an entry with id 0.
bool topicIsElement(const pugi::xml_node& node) {
    return node.type() == pugi::node_element;
}

// Joins the operation and the reason: a missing body in "quit" would read "quit packet no xml
// data.". Both failures share the code -1, so only the text tells them apart.
ErrorPtr topicBodyError(const char* operation, BodyFailure failure) {
    return makeError(
        kLibraryErrorDomain, -1,
        std::string(operation) +
            (failure == BodyFailure::Missing ? " packet no xml data." : " parse xml fail."));
}

// A response to the reply, with the reply's ack code.
template <class Response>
std::shared_ptr<Response> answerTo(const ZUIMSPacket& reply) {
    auto r = std::make_shared<Response>();
    r->ackCode = reply.getResponseCode();
    return r;
}

// Reads the reply's body into `r`: a missing or unparsable body becomes its error, otherwise
// `fill` reads the root element.
template <class Response, class Fill>
std::shared_ptr<Response> readBody(std::shared_ptr<Response> r, const ZUIMSPacket& reply,
                                   const char* operation, Fill&& fill) {
    // Nodes are handles into this document, so it has to outlive the call to `fill`. For the same
    // reason `fill` must copy values out and must not keep the root or a child of it.
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    // Only the error field is touched on failure, so the ack code and any header values set before
    // the call survive. `fill` is skipped, which leaves the lists it would have created unset.
    if (!root) {
        r->error = topicBodyError(operation, failure);
    } else {
        fill(*r, root);
    }
    return r;
}

void addMember(pugi::xml_node& parent, const ZuIMSTopicMemberObject& member) {
    pugi::xml_node m = parent.append_child("member");
    addAttribute(m, "imid", member.uid);
    // Source types below 2 go out as 1: a srcType of 0 sends "1", a srcType of 3 sends "3". The
    // string made by to_string lives until the end of the statement, by which time pugixml has
    // copied it.
    m.append_attribute("src_type") =
        member.srcType < 2 ? "1" : std::to_string(member.srcType).c_str();
    // Only a positive id is written. For 0 or a negative value the attribute is still present but
    // empty.
    m.append_attribute("src_id") = member.srcID <= 0 ? "" : std::to_string(member.srcID).c_str();
}

// Takes every child element whatever its tag. One without an imid adds 0 instead of being skipped,
// so the result has one entry per child element, in document order.
std::vector<int64_t> imidsOf(const pugi::xml_node& root) {
    std::vector<int64_t> ids;
    for (const pugi::xml_node& child : root.children()) {
        if (topicIsElement(child)) {
            ids.push_back(attributeLonglongValue(child, "imid", 0));
        }
    }
    return ids;
}

// Comma-separated 64-bit numbers; every piece counts, an empty one as 0.
std::vector<int64_t> splitIds(const std::string& text) {
    std::vector<int64_t> ids;
    size_t start = 0;
    while (true) {
        // For "12,7" the first comma is at 2, giving the piece "12" and a new start of 3; the next
        // search finds none, so "7" is the last piece. After a trailing comma `start` equals the
        // text's size, which substr still accepts, so a final empty piece is added.
        const size_t comma = text.find(',', start);
        ids.push_back(PacketNumbers::leadingInteger(std::string_view(text).substr(
            start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) {
            return ids;
        }
        start = comma + 1;
    }
}

// The counterpart of splitIds for list headers: {5, 8} becomes "5,8", without spaces. An empty
// list gives an empty string, so the header is then sent without a value.
template <class T>
std::string topicJoined(const std::vector<T>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ",") + std::to_string(values[i]);
    }
    return out;
}

}  // namespace

// ---- create, get, set_info --------------------------------------------------------------------

ZUIMSPacketPtr ZUIMSTopicModule::createPacket(ZUIMSClient& client,
                                              const ZuIMSTopicCreateRequest& param) const {
    // The packet is put together in a fixed order: request headers, verification headers,
    // endHeader, then the XML text. The topic's name and its first members travel in the body as
    // two sibling elements, topic_info and member_set.
    auto packet = social::requestPacket(client, "topic", "create", kTopicVersion);
    social::addVerificationHeaders(*packet, {param.vUrl, param.vTime, param.vPeriod, param.vCode});
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node create = document.append_child("create_topic");
    pugi::xml_node info = create.append_child("topic_info");
    // A topic without a name still sends the attribute, with empty text. The temporary string from
    // value_or lasts until the end of the statement, long enough for pugixml to copy it.
    info.append_attribute("name") = param.topicName.value_or("").c_str();
    pugi::xml_node set = create.append_child("member_set");
    for (const auto& member : param.members) {
        addMember(set, member);
    }
    // Serialising here detaches the packet from the XML tree, so the document may go out of scope
    // when the method returns.
    packet->addTextContent(compactXMLString(create));
    return packet;
}

// `build` is called before this method returns, so it may capture the caller's parameters by
// reference. `make` is moved into the reply handler and can outlive the call, so it must own what
// it uses; see the copied stamp in topicGetMemberWithParam.
template <class R, class Build, class Make>
void ZUIMSTopicModule::sendRequest(Build build, Result<R> result, Make make) {
    // The locked pointer keeps the client alive while the packet is built and sent. If the client
    // is already gone, the method returns before building a packet and does not call `result`
    // itself.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    ZUIMSPacketPtr packet = build(*client);
    logPacket(*packet);
    client->sendPacket(packet, replyHandler(std::move(result), std::move(make)));
}

// For requests about a single topic: the topic_id header is added first, then `fill` adds what the
// method needs, be it more headers, a body or nothing. Requests that span several topics or none
// yet use sendRequest directly.
template <class R, class Fill, class Make>
void ZUIMSTopicModule::sendTopicRequest(std::string_view method, int64_t topicID, Fill fill,
                                        Result<R> result, Make make) {
    sendRequest(
        [&](ZUIMSClient& client) {
            // Capturing `method` and `fill` by reference is fine because sendRequest runs this
            // lambda before it returns. Keeping the lambda for later would leave both dangling.
            auto packet = social::requestPacket(client, "topic", method, kTopicVersion);
            packet->addLonglongHeader("topic_id", topicID);
            fill(*packet);
            return packet;
        },
        std::move(result), std::move(make));
}

// For requests whose answer is just the ack code. The reply's body is not parsed, so a body that
// is missing or malformed sets no error here. Callers with nothing to add beyond the topic id
// leave out `fill`.
template <class Fill>
void ZUIMSTopicModule::sendTopicAck(std::string_view method, int64_t topicID,
                                    Result<ZUIMSResponseObject> result, Fill fill) {
    sendTopicRequest(method, topicID, std::move(fill), std::move(result),
                     [](const ZUIMSPacket& reply) {
                         auto r = std::make_shared<ZUIMSResponseObject>();
                         r->ackCode = reply.getResponseCode();
                         return r;
                     });
}

std::shared_ptr<ZuIMSCreateResponse> ZUIMSTopicModule::createResult(const ZUIMSPacket& reply) {
    // The id and name come from reply headers and are set before the body is read. A reply with an
    // unreadable body therefore still tells the caller which topic it concerns, next to the error.
    auto r = answerTo<ZuIMSCreateResponse>(reply);
    r->topicID = reply.getLonglongHeader("topic_id", 0);
    r->topicName = reply.getHeader("topic_name");
    return readBody(std::move(r), reply, "topicCreateWithParam",
                    [](ZuIMSCreateResponse& r, const pugi::xml_node& root) {
                        // The body lists member ids, one per child element; they end up in
                        // failedMembers. A root without children gives an empty list.
                        r.failedMembers = imidsOf(root);
                    });
}

void ZUIMSTopicModule::topicCreateWithParam(const ZuIMSTopicCreateRequest& param,
                                            Result<ZuIMSCreateResponse> result) {
    // Capturing `param` by reference works because createPacket runs inside this call; the
    // converter captures nothing.
    sendRequest([&](ZUIMSClient& client) { return createPacket(client, param); }, std::move(result),
                [](const ZUIMSPacket& r) { return createResult(r); });
}

void ZUIMSTopicModule::topicGetWithParam(const ZuIMSTopicGetRequest& param,
                                         Result<ZuIMSTopicGetResponse> result) {
    sendTopicRequest(
        "get", param.topicID,
        [&param](ZUIMSPacket& packet) { packet.addLonglongHeader("timestamp", param.timestamp); },
        std::move(result),
        [](const ZUIMSPacket& reply) {
            // The converter is written out here instead of using readBody, with the same outcome:
            // on a body failure the response keeps its ack code, gets an error and has no topic
            // fields filled in.
            auto r = std::make_shared<ZuIMSTopicGetResponse>();
            r->ackCode = reply.getResponseCode();
            pugi::xml_document document;
            BodyFailure failure;
            const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
            if (!root) {
                r->error = topicBodyError("topicGetWithParam", failure);
                return r;
            }
            r->topicID = attributeLonglongValue(root, "topic_id", 0);
            r->name = attributeStringValue(root, "name");
            r->ownerId = attributeLonglongValue(root, "owner", 0);
            r->head = attributeStringValue(root, "head");
            // An absent is_auto_name counts as false here and in the notice of changed info,
            // whereas the latest-topics and batch readers take it as true.
            r->is_auto_name = attributeBoolValue(root, "is_auto_name", false);
            return r;
        });
}

void ZUIMSTopicModule::topicSetInfoWithParam(const ZuIMSTopicSetInfoRequest& param,
                                             Result<ZuIMSTopicSetInfoResponse> result) {
    sendTopicRequest(
        "set_info", param.topicID,
        [&param](ZUIMSPacket& packet) {
            // The topic id goes out twice, in the header added by sendTopicRequest and again as an
            // attribute of the body's root. A request without a name sends an empty name
            // attribute; it does not leave the attribute out.
            pugi::xml_document document;
            pugi::xml_node setInfo = document.append_child("set_info");
            addAttribute(setInfo, "topic_id", param.topicID);
            setInfo.append_child("topic").append_attribute("name") =
                param.name.value_or("").c_str();
            packet.addTextContent(compactXMLString(setInfo));
        },
        std::move(result),
        [](const ZUIMSPacket& reply) {
            // Like sendTopicAck, this reads the ack code alone; it is separate because the caller
            // expects its own response type.
            auto r = std::make_shared<ZuIMSTopicSetInfoResponse>();
            r->ackCode = reply.getResponseCode();
            return r;
        });
}

// ---- members ----------------------------------------------------------------------------------

std::shared_ptr<ZuIMSTopicGetMemberResponse> ZUIMSTopicModule::memberResult(
    const ZUIMSPacket& reply, int64_t requestTimestamp) {
    auto r = std::make_shared<ZuIMSTopicGetMemberResponse>();
    r->ackCode = reply.getResponseCode();
    r->timestamp = reply.getLonglongHeader("timestamp", 0);
    // Code 220 is handled before the body is parsed. Falling through would report a reply without
    // a body as an error, though here it means that the caller's list still holds. The member list
    // is set but empty, so the ack code, not the list, tells "unchanged" from "no members".
    if (r->ackCode == 220) {
        // Unchanged: the caller keeps its stamp when the server sends none.
        r->members.emplace();
        // With a request stamp of 500, a 220 reply without a stamp returns 500 and one with 900
        // returns 900. For other codes a missing stamp stays 0.
        if (r->timestamp == 0) {
            r->timestamp = requestTimestamp;
        }
        return r;
    }
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        r->error = topicBodyError("topicGetMemberWithParam", failure);
    } else {
        r->members = imidsOf(root);
    }
    return r;
}

void ZUIMSTopicModule::topicGetMemberWithParam(const ZuIMSTopicGetMemberRequest& param,
                                               Result<ZuIMSTopicGetMemberResponse> result) {
    // Copied by value because the converter runs when the reply arrives, when `param` may no
    // longer exist. The header builder below can use the reference, since it runs during this
    // call.
    const int64_t stamp = param.timestamp;
    sendTopicRequest(
        "get_member", param.topicID,
        [&param](ZUIMSPacket& packet) {
            packet.addIntHeader("start_idx", param.start);
            packet.addIntHeader("pagesize", param.page);
            packet.addLonglongHeader("timestamp", param.timestamp);
        },
        std::move(result), [stamp](const ZUIMSPacket& r) { return memberResult(r, stamp); });
}

void ZUIMSTopicModule::topicAddMemberWithParam(const ZuIMSTopicAddMemberRequest& param,
                                               Result<ZuIMSTopicAddMemberResponse> result) {
    sendTopicRequest(
        "add_member", param.topicID,
        [&param](ZUIMSPacket& packet) {
            // The topic's name is sent as a header here, while the members go into the body. A
            // missing name becomes an empty header value.
            packet.addHeader("topic_name", param.topicName.value_or(""));
            pugi::xml_document document;
            pugi::xml_node add = document.append_child("add_member");
            for (const auto& member : param.members) {
                addMember(add, member);
            }
            packet.addTextContent(compactXMLString(add));
        },
        std::move(result),
        [](const ZUIMSPacket& reply) {
            auto r = std::make_shared<ZuIMSTopicAddMemberResponse>();
            r->ackCode = reply.getResponseCode();
            pugi::xml_document document;
            BodyFailure failure;
            const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
            // A missing body is a success for this method, so it is tested before the root: a
            // missing body has no root either and would otherwise be reported as an error. After
            // this, `members` is set on success, possibly empty, and unset on a parse failure.
            if (failure == BodyFailure::Missing) {
                r->members.emplace();  // nothing refused
            } else if (!root) {
                r->error = topicBodyError("topicAddMemberWithParam", failure);
            } else {
                r->members.emplace();
                for (const pugi::xml_node& c : root.children()) {
                    // Unlike imidsOf, this takes only elements called "member", in any letter
                    // case, so other elements in the answer do not count as refused ids.
                    if (topicIsElement(c) && strcasecmp(c.name(), "member") == 0) {
                        r->members->push_back(attributeLonglongValue(c, "imid", 0));
                    }
                }
            }
            return r;
        });
}

void ZUIMSTopicModule::topicDeleteMemberWithParam(const ZuIMSTopicDeleteMemberRequest& param,
                                                  Result<ZUIMSResponseObject> result) {
    sendTopicAck("delete_member", param.topicID, std::move(result), [&param](ZUIMSPacket& packet) {
        packet.addHeader("topic_name", param.topicName.value_or(""));
        pugi::xml_document document;
        pugi::xml_node del = document.append_child("delete_member");
        // Each id becomes a member element with imid alone; the src_type and src_id written by
        // addMember belong to adding, not to removal.
        for (int64_t id : param.members) {
            pugi::xml_node member = del.append_child("member");
            addAttribute(member, "imid", id);
        }
        packet.addTextContent(compactXMLString(del));
    });
}

// ---- lists ------------------------------------------------------------------------------------

std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse> ZUIMSTopicModule::allIdsResult(
    const ZUIMSPacket& reply) {
    auto r = answerTo<ZuIMSTopicGetAllTopicIDsResponse>(reply);
    // The list's version stamp: the reply header, else the root's attribute.
    r->timestmap = reply.getLonglongHeader("timestamp", 0);
    return readBody(std::move(r), reply, "topicGetAllTopicIDsWithTimestamp",
                    [](ZuIMSTopicGetAllTopicIDsResponse& r, const pugi::xml_node& root) {
                        // Runs only when the body parsed, and the header wins when it is not 0.
                        // Without the header, a root with timestamp="77" gives 77; with a header
                        // of 90 the attribute is ignored.
                        if (r.timestmap == 0) {
                            r.timestmap = attributeLonglongValue(root, "timestamp", 0);
                        }
                        // Without the attribute topicIDs is left as it was constructed. An
                        // attribute that is present always gives at least one entry, because
                        // splitIds counts an empty piece.
                        if (const auto ids = attributeStringValue(root, "topic_ids")) {
                            r.topicIDs = splitIds(*ids);
                        }
                    });
}

void ZUIMSTopicModule::topicGetAllTopicIDsWithTimestamp(
    int64_t timestamp, Result<ZuIMSTopicGetAllTopicIDsResponse> result) {
    // The request is not about one topic, so it bypasses sendTopicRequest and its topic_id header.
    // The caller's stamp is the only header added here.
    sendRequest(
        [&](ZUIMSClient& client) {
            auto packet =
                social::requestPacket(client, "topic", "get_all_topic_ids", kTopicVersion);
            packet->addLonglongHeader("timestamp", timestamp);
            packet->endHeader();
            return packet;
        },
        std::move(result), [](const ZUIMSPacket& r) { return allIdsResult(r); });
}

ZUIMSPacketPtr ZUIMSTopicModule::batchGetMemberPacket(
    ZUIMSClient& client, const ZuIMSTopicBatchGetMemberRequest& param) const {
    auto packet = social::requestPacket(client, "topic", "batch_get_members", kTopicVersion);
    packet->addHeader("topic_ids", topicJoined(param.topicIDs));
    // One stamp per id, by position; an id without one (or without a list) sends 0.
    std::vector<int64_t> stamps(param.topicIDs.size(), 0);
    // The list of stamps is sized by the ids, not by what the caller gave. Ids {5, 8, 9} with
    // stamps {100} send "5,8,9" and "100,0,0"; surplus stamps are ignored. The loop's double bound
    // keeps both vectors within range.
    if (param.timestamps) {
        for (size_t i = 0; i < stamps.size() && i < param.timestamps->size(); ++i) {
            stamps[i] = (*param.timestamps)[i];
        }
    }
    packet->addHeader("timestamp", topicJoined(stamps));
    packet->addHeader("need_members", param.needMembers ? "1" : "0");
    packet->endHeader();
    return packet;
}

void ZUIMSTopicModule::topicBatchGetMemberWithParam(const ZuIMSTopicBatchGetMemberRequest& param,
                                                    Result<ZuIMSTopicBatchGetMemberList> result) {
    sendRequest([&](ZUIMSClient& client) { return batchGetMemberPacket(client, param); },
                std::move(result),
                [](const ZUIMSPacket& reply) {
                    auto r = std::make_shared<ZuIMSTopicBatchGetMemberList>();
                    r->ackCode = reply.getResponseCode();
                    pugi::xml_document document;
                    BodyFailure failure;
                    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
                    if (!root) {
                        r->error = topicBodyError("topicBatchGetMemberWithParam", failure);
                        return r;
                    }
                    // Creating the list before the loop lets callers tell a readable answer
                    // without topics, an empty list, from a failed one, where `data` is unset and
                    // `error` is filled.
                    r->data.emplace();
                    for (const pugi::xml_node& c : root.children()) {
                        if (!topicIsElement(c)) {
                            continue;
                        }
                        ZuIMSTopicBatchGetMemberResponse item;
                        item.topicID = attributeLonglongValue(c, "topic_id", 0);
                        item.count = attributeIntValue(c, "count", 0);
                        item.timestmap = attributeLonglongValue(c, "timestamp", 0);
                        // The members come as one comma-separated attribute, not as child
                        // elements. `count` is read on its own and is not checked against the
                        // number of ids, so the two may differ. Without the attribute item.members
                        // keeps its initial state.
                        if (const auto members = attributeStringValue(c, "members")) {
                            item.members = splitIds(*members);
                        }
                        r->data->push_back(std::move(item));
                    }
                    return r;
                });
}

void wire::ZuIMSTopicGetLatestTopicsResponse::getValueFromXMLElement(
    const pugi::xml_node& element) {
    // Overwrites each of these fields, so nothing is left from an earlier element if the object is
    // reused. Absent numbers become 0, and an absent is_auto_name becomes true.
    lastActiveTime = attributeLonglongValue(element, "last_active_time", 0);
    topicID = attributeLonglongValue(element, "topic_id", 0);
    name = attributeStringValue(element, "name");
    ownerId = attributeLonglongValue(element, "owner", 0);
    head = attributeStringValue(element, "head");
    is_auto_name = attributeBoolValue(element, "is_auto_name", true);
}

std::shared_ptr<ZuIMSTopicLatestList> ZUIMSTopicModule::latestResult(const ZUIMSPacket& reply) {
    auto r = std::make_shared<ZuIMSTopicLatestList>();
    r->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    // This test has to come before the one for the root, which would turn a missing body into an
    // error. Callers must accept a response with neither `data` nor `error`.
    if (failure == BodyFailure::Missing) {
        return r;  // no topics: a success without items
    }
    if (!root) {
        r->error = topicBodyError("topicGetLatestTopicsWithParam", failure);
        return r;
    }
    r->data.emplace();
    for (const pugi::xml_node& c : root.children()) {
        if (topicIsElement(c)) {
            // The item is created in the list first and then filled in place, so no separate copy
            // is made.
            r->data->emplace_back().getValueFromXMLElement(c);
        }
    }
    return r;
}

void ZUIMSTopicModule::topicGetLatestTopicsWithParam(const ZuIMSTopicGetLatestTopicsRequest& param,
                                                     Result<ZuIMSTopicLatestList> result) {
    sendRequest(
        [&](ZUIMSClient& client) {
            auto packet =
                social::requestPacket(client, "topic", "get_latest_topics", kTopicVersion);
            // The time range and the count are passed through as given; no check is made here that
            // the start precedes the end.
            packet->addLonglongHeader("start_time", param.startTime);
            packet->addLonglongHeader("end_time", param.endTime);
            packet->addLonglongHeader("count", param.count);
            packet->endHeader();
            return packet;
        },
        std::move(result), [](const ZUIMSPacket& r) { return latestResult(r); });
}

ZUIMSPacketPtr ZUIMSTopicModule::batchGetPacket(ZUIMSClient& client,
                                                const ZuIMSTopicBatchGetRequest& param) const {
    auto packet = social::requestPacket(client, "topic", "batch_get", kTopicVersion);
    // Both lists are joined as they are, without the padding that batchGetMemberPacket does. Ids
    // {5, 8} with stamps {100} send "5,8" and "100", so a caller that wants one stamp per id has
    // to pass lists of equal length.
    packet->addHeader("topic_ids", topicJoined(param.topicIDs));
    packet->addHeader("timestamp", topicJoined(param.timestamps));
    packet->endHeader();
    return packet;
}

std::shared_ptr<ZuIMSTopicBatchGetList> ZUIMSTopicModule::batchGetResult(const ZUIMSPacket& reply) {
    return readBody(answerTo<ZuIMSTopicBatchGetList>(reply), reply, "topicBatchGetWithParam",
                    [](ZuIMSTopicBatchGetList& r, const pugi::xml_node& root) {
                        r.data.emplace();
                        for (const pugi::xml_node& c : root.children()) {
                            if (topicIsElement(c)) {
                                // The braces fill the item by position. The order here must match
                                // the order of the fields in the item's type: a swap of topic id
                                // and owner, both 64-bit, would compile and mix them up.
                                r.data->push_back({attributeLonglongValue(c, "topic_id", 0),
                                                   attributeStringValue(c, "name"),
                                                   attributeLonglongValue(c, "owner", 0),
                                                   attributeLonglongValue(c, "timestamp", 0),
                                                   attributeStringValue(c, "head"),
                                                   attributeBoolValue(c, "is_auto_name", true)});
                            }
                        }
                    });
}

void ZUIMSTopicModule::topicBatchGetWithParam(const ZuIMSTopicBatchGetRequest& param,
                                              Result<ZuIMSTopicBatchGetList> result) {
    sendRequest([&](ZUIMSClient& client) { return batchGetPacket(client, param); },
                std::move(result), [](const ZUIMSPacket& r) { return batchGetResult(r); });
}

std::shared_ptr<ZuIMSTopicMsgSchemeList> ZUIMSTopicModule::msgSchemeResult(
    const ZUIMSPacket& reply) {
    return readBody(answerTo<ZuIMSTopicMsgSchemeList>(reply), reply,
                    "topicBatchGetMsgSchemeWithParam",
                    [](ZuIMSTopicMsgSchemeList& r, const pugi::xml_node& root) {
                        r.data.emplace();
                        for (const pugi::xml_node& c : root.children()) {
                            if (topicIsElement(c)) {
                                // Filled by position, id first. An absent scheme becomes 0 in this
                                // list, while the readers for a single topic, msgSchemeOfTopic and
                                // personal_notify, fall back to 1.
                                r.data->push_back({attributeLonglongValue(c, "id", 0),
                                                   attributeIntValue(c, "scheme", 0)});
                            }
                        }
                    });
}

void ZUIMSTopicModule::topicBatchGetMsgSchemeWithParam(
    const ZuIMSTopicBatchGetMsgSchemesRequest& param, Result<ZuIMSTopicMsgSchemeList> result) {
    sendRequest(
        [&](ZUIMSClient& client) {
            auto packet =
                social::requestPacket(client, "topic", "batch_get_msg_scheme", kTopicVersion);
            packet->addHeader("topic_ids", topicJoined(param.topicIDs));
            packet->endHeader();
            return packet;
        },
        std::move(result), [](const ZUIMSPacket& r) { return msgSchemeResult(r); });
}

// ---- notices ----------------------------------------------------------------------------------

const ZUIMSMoudle::NoticeTable& ZUIMSTopicModule::notices() const {
    using M = ZUIMSTopicModule;
    // Built once, on the first call, and shared by all instances of the module, so the returned
    // reference stays valid. The keys are the method names used on the wire and must match them
    // exactly; a new notice needs both a handler and an entry here.
    static const NoticeTable table = {
        {"create_notify", noticeEntry<M, &M::create_notify>},
        {"exceed_limit_quit", noticeEntry<M, &M::exceed_limit_quit>},
        {"set_info_notify", noticeEntry<M, &M::set_info_notify>},
        {"add_member_notify", noticeEntry<M, &M::add_member_notify>},
        {"delete_member_notify", noticeEntry<M, &M::delete_member_notify>},
        {"personal_notify", noticeEntry<M, &M::personal_notify>},
        {"quit_notify", noticeEntry<M, &M::quit_notify>},
        {"disband_notify", noticeEntry<M, &M::disband_notify>},
        {"server_modify_info_notify", noticeEntry<M, &M::server_modify_info_notify>},
    };
    return table;
}

namespace {

// Every child element of the root, whatever its name, as a member; `withAbi` reads "topic_abi"
// (2 when absent), otherwise the ability stays 0.
std::vector<ZuIMSTopicMemberObject> membersOf(const pugi::xml_node& root, bool withAbi) {
    std::vector<ZuIMSTopicMemberObject> members;
    for (const pugi::xml_node& c : root.children()) {
        if (topicIsElement(c)) {
            ZuIMSTopicMemberObject member;
            member.uid = attributeLonglongValue(c, "imid", 0);
            member.lid = attributeStringValue(c, "lid");
            member.name = attributeStringValue(c, "name");
            member.abi = withAbi ? attributeIntValue(c, "topic_abi", 2) : 0;
            members.push_back(std::move(member));
        }
    }
    return members;
}

}  // namespace

void ZUIMSTopicModule::raise(const ZUIMSPacket& packet, std::any data) {
    // The event carries the packet's own command and method, so receivers can tell notices apart
    // without looking at the data. The data is a std::any holding a shared_ptr to the concrete
    // notice type, and std::any_cast has to name exactly that pointer type; a base class pointer
    // does not match.
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet.wsCmd, packet.getStringHeader("method", ""));
    event->setData(std::move(data));
    // If the client is gone the event is dropped. The lock also keeps the client alive for the
    // length of the dispatch.
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

void ZUIMSTopicModule::set_info_notify(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSSetInfoNotify>();
    notice->ackCode = packet->getResponseCode();
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    // The pointer is passed by copy, not moved, because it is used again below; both refer to the
    // same object, so the return value can be ignored. The event is raised even when the body
    // fails, and receivers should look at `error` before using the fields.
    readBody(notice, *packet, "set_info_notify", [](auto& n, const pugi::xml_node& root) {
        n.uid = attributeLonglongValue(root, "set_uid", 0);
        n.lid = attributeStringValue(root, "set_lid");
        n.set_name = attributeStringValue(root, "set_name");
        n.topicID = attributeLonglongValue(root, "topic_id", 0);
        n.name = attributeStringValue(root, "name");
        // The flag is read only along with a name. For a change that carries no name it keeps its
        // initial value, so it says nothing about the topic then.
        if (n.name) {
            n.is_auto_name = attributeBoolValue(root, "is_auto_name", false);
        }
    });
    raise(*packet, notice);
}

namespace {

// Shared by the added and deleted notices, whose types must both have the fields set below. The
// type argument also decides which pointer type ends up in the event. On a body failure the notice
// carries the ack code, s_basemsgid and the error, but no topic or members.
template <class Notice>
std::shared_ptr<Notice> memberNotice(const ZUIMSPacket& packet, const char* method, bool withAbi) {
    auto notice = std::make_shared<Notice>();
    notice->ackCode = packet.getResponseCode();
    notice->s_basemsgid = packet.getLonglongHeader("s_basemsgid", 0);
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, packet, failure);
    if (!root) {
        notice->error = topicBodyError(method, failure);
        return notice;
    }
    notice->topicID = attributeLonglongValue(root, "topic_id", 0);
    notice->manager = attributeLonglongValue(root, "manager", 0);
    notice->topicName = attributeStringValue(root, "topic_name");
    notice->manager_lid = attributeStringValue(root, "manager_lid");
    notice->manager_name = attributeStringValue(root, "manager_name");
    notice->members = membersOf(root, withAbi);
    return notice;
}

}  // namespace

void ZUIMSTopicModule::add_member_notify(const ZUIMSPacketPtr& packet) {
    // Passing true reads each member's ability, with 2 for one that does not state it.
    raise(*packet, memberNotice<ZuIMSTopicAddMemeberNotify>(*packet, "add_member_notify", true));
}

void ZUIMSTopicModule::delete_member_notify(const ZUIMSPacketPtr& packet) {
    // Passing false leaves every member's ability at 0, even if the element has a topic_abi
    // attribute.
    raise(*packet,
          memberNotice<ZuIMSTopicDeleteMemeberNotify>(*packet, "delete_member_notify", false));
}

void ZUIMSTopicModule::personal_notify(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSTopicSetMsgSchemeNotify>();
    // The topic id comes from the headers here, so receivers know the topic even if the body
    // cannot be read. Only the scheme depends on the body, with 1 for an absent attribute. The ack
    // code is not copied into this notice.
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    notice->topicID = packet->getLonglongHeader("topic_id", 0);
    readBody(notice, *packet, "personal_notify", [](auto& n, const pugi::xml_node& root) {
        n.scheme = attributeIntValue(root, "scheme", 1);
    });
    raise(*packet, notice);
}

void ZUIMSTopicModule::quit_notify(const ZUIMSPacketPtr& packet) {
    // Everything is taken from headers and no body is parsed, so this handler sets neither an
    // error nor an ack code. Missing numbers are 0.
    auto notice = std::make_shared<ZuIMSTopicQuitNotify>();
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    notice->uid = packet->getLonglongHeader("uid", 0);
    notice->lid = packet->getHeader("lid");
    notice->nickname = packet->getHeader("nickname");
    notice->topicName = packet->getHeader("topic_name");
    notice->topicID = packet->getLonglongHeader("topic_id", 0);
    raise(*packet, notice);
}

void ZUIMSTopicModule::disband_notify(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSTopicDisbandNotify>();
    notice->ackCode = packet->getResponseCode();
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    // Both the id and the name of the topic are in the body, so a notice that failed to parse does
    // not say which topic was disbanded; it has just the header values and the error.
    readBody(notice, *packet, "disband_notify", [](auto& n, const pugi::xml_node& root) {
        n.topicID = attributeLonglongValue(root, "topic_id", 0);
        n.topicName = attributeStringValue(root, "topic_name");
    });
    raise(*packet, notice);
}

void ZUIMSTopicModule::server_modify_info_notify(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSTopicServerModifyInfoNotify>();
    // This notice takes no s_basemsgid from the headers, unlike its neighbours that report member
    // or name changes.
    notice->ackCode = packet->getResponseCode();
    readBody(notice, *packet, "server_modify_info_notify", [](auto& n, const pugi::xml_node& root) {
        n.topicID = attributeLonglongValue(root, "topic_id", 0);
        n.name = attributeStringValue(root, "name");
        n.head = attributeStringValue(root, "head");
    });
    raise(*packet, notice);
}

void ZUIMSTopicModule::create_notify(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSCreateTopicNotify>();
    notice->ackCode = packet->getResponseCode();
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    readBody(notice, *packet, "create_notify", [](auto& n, const pugi::xml_node& root) {
        n.topicID = attributeLonglongValue(root, "topic_id", 0);
        n.reload = attributeBoolValue(root, "reload", false);
        n.owner_uid = attributeLonglongValue(root, "owner_uid", 0);
        n.owner_lid = attributeStringValue(root, "owner_lid");
        n.owner_name = attributeStringValue(root, "owner_name");
        n.displayName = attributeStringValue(root, "name");
        // The initial members are read with their ability, as in add_member_notify, so one without
        // topic_abi gets 2.
        n.members = membersOf(root, true);
    });
    raise(*packet, notice);
}

void ZUIMSTopicModule::exceed_limit_quit(const ZUIMSPacketPtr& packet) {
    auto notice = std::make_shared<ZuIMSTopicIdsNotify>();
    // Without the header `data` stays unset, which differs from a list with one empty entry.
    if (const auto ids = packet->getHeader("topic_ids")) {
        // Every piece counts, an empty one included.
        notice->data.emplace();
        size_t start = 0;
        while (true) {
            const size_t comma = ids->find(',', start);
            // The ids stay text here, where splitIds would make numbers of them: "5,,8" gives "5",
            // "" and "8". Receivers have to convert them and cope with empty ones.
            notice->data->push_back(
                ids->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    raise(*packet, notice);
}

// ---- settings ---------------------------------------------------------------------------------

std::shared_ptr<ZuIMSTopicGetMsgSchemeResponse> ZUIMSTopicModule::msgSchemeOfTopic(
    const ZUIMSPacket& reply) {
    return readBody(answerTo<ZuIMSTopicGetMsgSchemeResponse>(reply), reply,
                    "topicGetMsgSchemeWithTopicID",
                    [](ZuIMSTopicGetMsgSchemeResponse& r, const pugi::xml_node& root) {
                        r.topicID = attributeLonglongValue(root, "topic_id", 0);
                        r.scheme = attributeIntValue(root, "scheme", 1);
                    });
}

void ZUIMSTopicModule::topicGetMsgSchemeWithTopicID(int64_t topicID,
                                                    Result<ZuIMSTopicGetMsgSchemeResponse> result) {
    sendTopicRequest(
        "get_msg_scheme", topicID, [](ZUIMSPacket&) {}, std::move(result),
        [](const ZUIMSPacket& r) { return msgSchemeOfTopic(r); });
}

void ZUIMSTopicModule::topicSetMsgSchemeWithTopicID(const ZuIMSTopicSetMsgSchemeRequest& param,
                                                    Result<ZUIMSResponseObject> result) {
    sendTopicAck("set_msg_scheme", param.topicID, std::move(result), [&param](ZUIMSPacket& packet) {
        pugi::xml_document document;
        pugi::xml_node scheme = document.append_child("msg_scheme");
        // The braces widen the scheme to the 64-bit type that addAttribute is given for ids
        // elsewhere, and would not compile if the conversion could lose digits.
        addAttribute(scheme, "scheme", int64_t{param.scheme});
        packet.addTextContent(compactXMLString(scheme));
    });
}

void ZUIMSTopicModule::topicQuitWithWithParam(const ZuIMSTopicQuitRequest& param,
                                              Result<ZUIMSResponseObject> result) {
    // Leaving sends the topic's name along with its id, while disbanding below sends the id alone.
    sendTopicAck("quit", param.topicID, std::move(result), [&param](ZUIMSPacket& packet) {
        packet.addHeader("topic_name", param.topicName.value_or(""));
    });
}

void ZUIMSTopicModule::topicDibandWithTopicID(int64_t topicID, Result<ZUIMSResponseObject> result) {
    sendTopicAck("disband", topicID, std::move(result));
}

std::shared_ptr<ZuIMSTopicGetMembersLimitResponse> ZUIMSTopicModule::membersLimitResult(
    const ZUIMSPacket& reply) {
    return readBody(answerTo<ZuIMSTopicGetMembersLimitResponse>(reply), reply,
                    "topicGetMembersLimitWithTopicID",
                    [](ZuIMSTopicGetMembersLimitResponse& r, const pugi::xml_node& root) {
                        // Absent limits read as 0, so a 0 may mean that the server left the
                        // attribute out. A body failure sets the error, which separates that case.
                        r.max = attributeIntValue(root, "max", 0);
                        r.current = attributeIntValue(root, "current", 0);
                    });
}

void ZUIMSTopicModule::topicGetMembersLimitWithTopicID(
    int64_t topicID, Result<ZuIMSTopicGetMembersLimitResponse> result) {
    sendTopicRequest(
        "get_members_limit", topicID, [](ZUIMSPacket&) {}, std::move(result),
        [](const ZUIMSPacket& r) { return membersLimitResult(r); });
}

void ZUIMSTopicModule::topicSetBindNotifyWithParam(const ZuIMSTopicSetBindNotifyRequest& param,
                                                   Result<ZUIMSResponseObject> result) {
    sendTopicAck(
        "set_bind_notify", param.topicID, std::move(result),
        [&param](ZUIMSPacket& packet) { packet.addHeader("bind", param.bind ? "true" : "false"); });
}

void ZUIMSTopicModule::topicAddCollectWithTopicID(int64_t topicID,
                                                  Result<ZUIMSResponseObject> result) {
    sendTopicAck("add_collect", topicID, std::move(result));
}

void ZUIMSTopicModule::topicDelCollectWithTopicID(int64_t topicID,
                                                  Result<ZUIMSResponseObject> result) {
    sendTopicAck("del_collect", topicID, std::move(result));
}

std::shared_ptr<ZuIMSTopicQueryCollectResponse> ZUIMSTopicModule::collectResult(
    const ZUIMSPacket& reply) {
    auto r = answerTo<ZuIMSTopicQueryCollectResponse>(reply);
    // Set before the body is read, so the stamp survives a body failure. There is no fallback to
    // an attribute of the root as in allIdsResult, so without the header it stays 0.
    r->timestamp = reply.getLonglongHeader("timestamp", 0);
    return readBody(std::move(r), reply, "topicQueryCollectWithTimestamp",
                    [](ZuIMSTopicQueryCollectResponse& r, const pugi::xml_node& root) {
                        r.topicList.emplace();
                        for (const pugi::xml_node& c : root.children()) {
                            if (topicIsElement(c)) {
                                // Filled by position, so the order must follow the item type's
                                // fields. The collect time is kept as text, unlike the numeric
                                // stamps of the other lists.
                                r.topicList->push_back({attributeLonglongValue(c, "topic_id", 0),
                                                        attributeStringValue(c, "name"),
                                                        attributeLonglongValue(c, "owner", 0),
                                                        attributeStringValue(c, "collect_time")});
                            }
                        }
                    });
}

void ZUIMSTopicModule::topicQueryCollectWithTimestamp(
    int64_t timestamp, Result<ZuIMSTopicQueryCollectResponse> result) {
    sendRequest(
        [&](ZUIMSClient& client) {
            auto packet = social::requestPacket(client, "topic", "query_collect", kTopicVersion);
            packet->addLonglongHeader("timestamp", timestamp);
            packet->endHeader();
            return packet;
        },
        std::move(result), [](const ZUIMSPacket& r) { return collectResult(r); });
}

}  // namespace quenda
