/*
 * Builds the requests of the "group" namespace, sends them through ZUIMSClient and turns the
 * replies into typed results. A request method first locks client_; if the client is gone it
 * returns without running the completion. Bodies are assembled as pugixml trees and written out as
 * compact text, while replies are read by small functions that fill a response object and often an
 * error beside it. How a lost reply reaches the caller depends on the helper used: sendAckOnly,
 * for one, either fails the completion or delivers ackCode 0. Callers therefore have to look at
 * the error argument, the ackCode and the object's own error field.
 */
#include "model/protocol/ZUIMSGroupModule.h"

#include <pugixml.hpp>

#include "model/protocol/PacketLog.h"
#include "model/protocol/PacketXml.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

using namespace PacketXml;
using social::BodyFailure;

namespace {

// The children() range of pugixml also yields text and other nodes. They have no attributes, so
// without this filter a stray text node would add a false entry made of default values, such as an
// imid of 0.
bool groupIsElement(const pugi::xml_node& node) {
    return node.type() == pugi::node_element;
}

// Errors made here carry code -1 and a text naming the operation. groupSetCard2WithParam builds
// its own error instead, because there the reply code is to be kept.
ErrorPtr groupOperationError(const char* text) {
    return makeError(kLibraryErrorDomain, -1, text);
}

// Each byte is widened to uint32_t before the shift. Left as uint8_t it would be promoted to a
// signed int, and a first byte of 0x80 or more would not fit after a shift by 24. The bytes 00 00
// 01 02 give 258. The caller must make sure that four bytes are readable.
uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

void wire::ZuIMSGroupListResult::getValueFromXMLElement(const pugi::xml_node& element) {
    // A missing numeric attribute becomes 0, so 0 cannot be told apart from a value that was
    // really sent as 0. The entry's timestamp is not an attribute; listResult sets it afterwards.
    gid = attributeLonglongValue(element, "gid", 0);
    inner_group = attributeLonglongValue(element, "inner_group", 0);
    owner = attributeLonglongValue(element, "owner", 0);
    name = attributeStringValue(element, "name");
    remark = attributeStringValue(element, "remark");
}

// Fills the descriptive fields from one element and leaves ackCode, timestamp and error alone. The
// callers set the first two from the reply before calling this, and they keep their values.
void wire::ZuIMSGroupGetResult::getValueFromXMLElement(const pugi::xml_node& element) {
    gid = attributeLonglongValue(element, "gid", 0);
    inner_group = attributeLonglongValue(element, "inner_group", 0);
    name = attributeStringValue(element, "name");
    owner = attributeLonglongValue(element, "owner", 0);
    head = attributeStringValue(element, "head");
    bulletin = attributeStringValue(element, "bulletin");
    desc = attributeStringValue(element, "desc");
    friendly_level = attributeIntValue(element, "friendly_level", 0);
    ban = attributeBoolValue(element, "ban", false);
    tag = attributeStringValue(element, "tag");
    class1 = attributeIntValue(element, "class1", 0);
    class2 = attributeIntValue(element, "class2", 0);
    web_visible = attributeBoolValue(element, "web_visible", false);
    // Mirrors inner_group, so it has to come after that attribute is read. Code that changes one
    // of the two later must change the other as well.
    corpID = inner_group;
    // When this is a null node its children range is empty, so the loop below runs zero times and
    // needs no check of its own.
    const pugi::xml_node managers = elementForName(element, "manager_set");
    std::vector<int64_t> ids;
    for (const pugi::xml_node& m : managers.children()) {
        if (groupIsElement(m)) {
            ids.push_back(attributeLonglongValue(m, "imid", 0));
        }
    }
    // managersUID is assigned when at least one id was read. A missing manager_set and one without
    // elements therefore give the same result, and an earlier value would stay in place.
    if (!ids.empty()) {
        managersUID = std::move(ids);
    }
}

// ---- Reading requests -------------------------------------------------------------------------

std::pair<std::shared_ptr<ZuIMSGroupListResponse>, ErrorPtr> ZUIMSGroupModule::listResult(
    const ZUIMSPacket& reply) {
    // The response object is returned on failure too, with ackCode already set, so a caller can
    // still see the code of a reply whose body could not be read.
    auto result = std::make_shared<ZuIMSGroupListResponse>();
    result->ackCode = reply.getResponseCode();
    // pugixml nodes are handles into their document. It is declared here, outside the parse call,
    // so that root and its children stay valid for as long as the function walks them.
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        // The failure is reported twice: as a fixed text inside the object and as the parser's
        // error in the second half of the pair. data stays without a value.
        result->error = groupOperationError("groupGetListWithTimestamp parse xml failed.");
        return {result, social::parserError(failure)};
    }
    // The stamp comes once from the reply header and is copied to each entry, so all groups of one
    // reply carry the same value. A missing header gives 0.
    const int64_t stamp = reply.getLonglongHeader("timestamp", 0);
    // Created before the loop so that a readable body without child elements yields an empty list,
    // not an absent one.
    result->data.emplace();
    for (const pugi::xml_node& child : root.children()) {
        if (groupIsElement(child)) {
            wire::ZuIMSGroupListResult entry;
            entry.getValueFromXMLElement(child);
            entry.timestamp = stamp;
            result->data->push_back(std::move(entry));
        }
    }
    return {result, ErrorPtr{}};
}

// Builds the request without sending it. Integer division drops the last three digits of the
// stamp, so 1500999 goes out as 1500. The stamp in the reply is stored as received and is not
// scaled back.
ZUIMSPacketPtr ZUIMSGroupModule::getListPacket(ZUIMSClient& client, int64_t timestamp) const {
    auto packet = social::requestPacket(client, "group", "get_list", 3);
    packet->addLonglongHeader("timestamp", timestamp / 1000);
    packet->endHeader();
    return packet;
}

void ZUIMSGroupModule::groupGetListWithTimestamp(int64_t timestamp,
                                                 Result<ZuIMSGroupListResponse> result) {
    // The strong pointer keeps the client alive until this call returns. The reply lambda does not
    // capture it, so a request in flight does not hold the client through that lambda.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = getListPacket(*client, timestamp);
    // The packet text goes through PacketLog::redact before it is logged. Keep that step when
    // changing this line, since the raw buffer holds the request exactly as it is to be sent.
    LogHelper::logWithLevel(0, LogHelper::makeTag(__func__, __LINE__),
                            PacketLog::redact(packet->getPacketBuffer()));
    client->sendPacket(packet, replyWithError(std::move(result),
                                              [](const ZUIMSPacket& r) { return listResult(r); }));
}

// Asks for one group by id, with the stamp cut down as in getListPacket. The body is read whatever
// the reply code is, unlike in groupGroupID lookups through groupFindWithGroupID, which stop at a
// code other than 200.
void ZUIMSGroupModule::groupGetWithParam(const ZuIMSGropuGetRequestObject& param,
                                         Result<wire::ZuIMSGroupGetResult> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "get", 3);
    packet->addLonglongHeader("gid", param.gid);
    packet->addLonglongHeader("timestamp", param.timestamp / 1000);
    packet->endHeader();
    client->sendPacket(packet, replyWithError(std::move(result), [](const ZUIMSPacket& r) {
                           // The object is delivered on both paths. With an unreadable body it
                           // holds just the reply code, the header timestamp and the error text,
                           // and the group fields keep their initial values.
                           auto group = std::make_shared<wire::ZuIMSGroupGetResult>();
                           group->ackCode = r.getResponseCode();
                           group->timestamp = r.getLonglongHeader("timestamp", 0);
                           pugi::xml_document document;
                           BodyFailure failure;
                           const pugi::xml_node root = social::parseReplyBody(document, r, failure);
                           if (root) {
                               group->getValueFromXMLElement(root);
                           } else {
                               group->error =
                                   groupOperationError("groupGetWithParam parse xml failed.");
                           }
                           return std::make_pair(group, social::parserError(failure));
                       }));
}

// The outcomes are told apart by data and the error together. No data and no error means denied or
// unchanged, no data with an error means the body was unreadable, and data with a value is the
// list, even when it is empty. For example, a request stamp of 500 answered by a header of 500
// ends before the body is parsed.
std::pair<std::shared_ptr<ZuIMSGroupMemberListResponse>, ErrorPtr> ZUIMSGroupModule::memberResult(
    const ZUIMSPacket& reply, int64_t requestTimestamp) {
    auto result = std::make_shared<ZuIMSGroupMemberListResponse>();
    result->ackCode = reply.getResponseCode();
    result->timestamp = reply.getLonglongHeader("timestamp", 0);
    // Denied, or unchanged since the caller's stamp: no list.
    if (result->ackCode == 401 || result->timestamp == requestTimestamp) {
        return {result, ErrorPtr{}};
    }
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error = groupOperationError("groupGetMemberWithParam parse xml failed.");
        return {result, social::parserError(failure)};
    }
    result->data.emplace();
    for (const pugi::xml_node& child : root.children()) {
        if (groupIsElement(child)) {
            result->data->push_back(attributeLonglongValue(child, "imid", 0));
        }
    }
    return {result, ErrorPtr{}};
}

void ZUIMSGroupModule::groupGetMemberWithParam(const ZuIMSGropuGetMemberRequestObject& param,
                                               Result<ZuIMSGroupMemberListResponse> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "get_member", 0x50001);
    packet->addLonglongHeader("gid", param.gid);
    packet->addIntHeader("page", param.pageIndex);
    // A stamp of 0 or less is left out of the request altogether. A positive one is sent unscaled,
    // unlike in the list and get requests, because memberResult compares the same number with the
    // reply header.
    if (param.timestamp > 0) {
        packet->addLonglongHeader("timestamp", param.timestamp);
    }
    packet->endHeader();
    // Copied because param is a reference that may no longer be valid when the reply arrives. The
    // lambda keeps its own value for the comparison in memberResult.
    const int64_t stamp = param.timestamp;
    client->sendPacket(packet, replyWithError(std::move(result), [stamp](const ZUIMSPacket& r) {
                           return memberResult(r, stamp);
                       }));
}

// Writes the entries of param.body as attributes of one card element. The reply contributes
// nothing but its code, so the gid, member and name in the result are copies of what was asked
// for, not values confirmed by the other side.
void ZUIMSGroupModule::groupSetCard2WithParam(const ZuIMSGroupCard2Request& param,
                                              Result<ZuIMSGroupMemberCardRequest> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "set_card2", 0x50002);
    packet->addLonglongHeader("gid", param.gid);
    packet->addLonglongHeader("member", param.member);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node card = document.append_child("card");
    // Remembers the "name" entry while the attributes are written. It stays empty if the body has
    // no such key, and if the key is repeated the last value is kept.
    std::optional<std::string> nickname;
    for (const auto& [key, value] : param.body) {
        if (key == "name") {
            nickname = value;
        }
        addAttribute(card, key.c_str(), value);
    }
    packet->addTextContent(compactXMLString(card));
    const int64_t gid = param.gid;
    const int64_t member = param.member;
    client->sendPacket(
        packet, replyWithError(std::move(result), [gid, member, nickname](const ZUIMSPacket& r) {
            const int32_t code = r.getResponseCode();
            if (code != 200) {
                // Any code other than 200 gives a null object and an error with that code, so a
                // reply of 403 arrives as error 403. The null pointer is spelled out with its type
                // because both returns of the lambda must deduce the same pair type.
                return std::make_pair(
                    std::shared_ptr<ZuIMSGroupMemberCardRequest>{},
                    makeError(kLibraryErrorDomain, code, "failed to groupSetCard2WithParam"));
            }
            auto card = std::make_shared<ZuIMSGroupMemberCardRequest>();
            card->ackCode = code;
            card->gid = gid;
            card->memid = member;
            card->nickname = nickname;
            return std::make_pair(card, ErrorPtr{});
        }));
}

// Splits a binary body into records of a 4-byte uid, a 4-byte text length, both big-endian, and
// then that many bytes of XML. With a length of 20 at offset 0 the text takes bytes 8 to 27 and
// the next record starts at 28. It returns false for a cut-off record or an unreadable card, but
// cards appended before that stay in the vector.
bool ZUIMSGroupModule::walkCards(const std::vector<uint8_t>& body,
                                 std::vector<ZuIMSGroupMemberCard>& cards) {
    bool whole = true;
    size_t offset = 0;
    while (offset < body.size()) {
        // A record's header and text must lie wholly inside the body.
        if (body.size() - offset < 8) {
            return false;
        }
        // The check above guarantees the eight bytes that these two reads need.
        const uint32_t uid = bigEndian32(body.data() + offset);
        const uint32_t length = bigEndian32(body.data() + offset + 4);
        // Comparing with what is left, rather than adding length to offset, means a huge length
        // cannot wrap around. The subtraction of 8 cannot go below zero because the earlier check
        // has already made sure of those bytes.
        if (length > body.size() - offset - 8) {
            return false;
        }
        const char* text = reinterpret_cast<const char*>(body.data() + offset + 8);
        pugi::xml_document document;
        // The text has no terminator, so the parser gets its exact length. A zero length skips
        // both branches: no card is added and the result still counts as whole.
        if (length > 0 && document.load_buffer(text, length)) {
            const pugi::xml_node root = document.document_element();
            // The values are matched to the fields of ZuIMSGroupMemberCard by position. Reordering
            // that struct's fields without changing this list would put the texts in the wrong
            // places.
            cards.push_back(
                {uid, attributeStringValue(root, "name"), attributeStringValue(root, "phone"),
                 attributeStringValue(root, "email"), attributeStringValue(root, "remark")});
        } else if (length > 0) {
            whole = false;  // an unreadable card; the walk goes on
        }
        // Runs for readable, unreadable and empty cards alike. Each step moves at least 8 bytes
        // forward, so the loop ends even when all lengths are zero.
        offset += 8 + size_t{length};
    }
    return whole;
}

// Reads the body for codes 200 and 210 alone. When walkCards reports a problem, the caller gets an
// error together with the cards that could be read, so an error here does not mean that arrInfo is
// empty.
std::pair<std::shared_ptr<ZuIMSGroupMemberCardResponse>, ErrorPtr> ZUIMSGroupModule::card2Result(
    const ZUIMSPacket& reply, int64_t gid) {
    auto result = std::make_shared<ZuIMSGroupMemberCardResponse>();
    result->ackCode = reply.getResponseCode();
    result->stamp_time = reply.getLonglongHeader("timestamp", 0);
    result->gid = gid;
    if (result->ackCode != 200 && result->ackCode != 210) {
        return {result, ErrorPtr{}};  // 220: unchanged; others: not read
    }
    // Has to be tested separately, because walkCards returns true for an empty body and would make
    // it look like a list without cards. Here arrInfo is left without a value.
    if (reply.getContent().empty()) {
        return {result, groupOperationError("groupGetCard2WithParam parse xml failed.")};
    }
    result->arrInfo.emplace();
    if (!walkCards(reply.getContent(), *result->arrInfo)) {
        return {result, groupOperationError("groupGetCard2WithParam parse xml failed.")};
    }
    return {result, ErrorPtr{}};
}

void ZUIMSGroupModule::groupGetCard2WithParam(const ZuIMSGroupGetCard2Request& param,
                                              Result<ZuIMSGroupMemberCardResponse> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "get_card2", 0x50002);
    packet->addLonglongHeader("gid", param.gid);
    packet->addLonglongHeader("page", param.page);
    // Sent unscaled and even when it is 0, whereas groupGetMemberWithParam leaves out a stamp that
    // is not positive.
    packet->addLonglongHeader("timestamp", param.timestamp);
    packet->endHeader();
    // card2Result takes the gid from the request, not from the reply, so the lambda carries its
    // own copy past the end of this call.
    const int64_t gid = param.gid;
    client->sendPacket(packet, replyWithError(std::move(result), [gid](const ZUIMSPacket& r) {
                           return card2Result(r, gid);
                       }));
}

void ZUIMSGroupModule::groupGetMsgSchemeWithGID(int64_t gid,
                                                Result<ZuIMSGropuMsgSehemeResponse> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "get_msg_scheme", 1);
    packet->addLonglongHeader("gid", gid);
    packet->endHeader();
    // Keeping the completion behind a shared pointer makes the lambda copyable whatever Result
    // itself allows. It also lets the lambda, which is not mutable, call it.
    auto shared = std::make_shared<Result<ZuIMSGropuMsgSehemeResponse>>(std::move(result));
    // This reply is built even without a reply packet: a transport failure reads as a missing
    // body.
    client->sendPacket(
        packet,
        Completion<ZUIMSPacketPtr>(
            [shared](ZUIMSPacketPtr reply, ErrorPtr) {
                auto scheme = std::make_shared<ZuIMSGropuMsgSehemeResponse>();
                if (!reply) {
                    // Without a reply the caller still receives an object, with ackCode 0 and the
                    // text in its error field, while the error argument is null. Checking the
                    // argument alone would miss this case.
                    scheme->ackCode = 0;
                    scheme->error =
                        groupOperationError("groupGetMsgSchemeWithGID parse xml failed.");
                    (*shared)(scheme, ErrorPtr{});
                    return;
                }
                scheme->ackCode = reply->getResponseCode();
                pugi::xml_document document;
                BodyFailure failure;
                const pugi::xml_node root = social::parseReplyBody(document, *reply, failure);
                if (root) {
                    // These defaults apply when the body was readable but lacks the attribute: gid
                    // becomes -1 and scheme becomes 1. For an unreadable body the fields keep the
                    // initial values of the class.
                    scheme->gid = attributeLonglongValue(root, "gid", -1);
                    scheme->scheme = attributeIntValue(root, "scheme", 1);
                } else {
                    scheme->error =
                        groupOperationError("groupGetMsgSchemeWithGID parse xml failed.");
                }
                (*shared)(scheme, social::parserError(failure));
            },
            requestTimeoutError()));
}

namespace {

// Wraps a completion so that the reply is reduced to its code and the body is ignored. A refusal
// is not turned into an error here: a reply of 403 arrives as a result whose ackCode is 403.
Completion<ZUIMSPacketPtr> ackOnly(Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    return replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
        auto r = std::make_shared<ZUIMSResponseObject>();
        r->ackCode = reply.getResponseCode();
        return r;
    });
}

}  // namespace

void ZUIMSGroupModule::groupSetMsgSchemeWithParam(const ZuIMSGroupMsgSehemeRequest& param,
                                                  Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "set_msg_scheme", 1);
    packet->addLonglongHeader("gid", param.gid);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node scheme = document.append_child("msg_scheme");
    // The braces convert to int64_t explicitly and would fail to compile if the conversion could
    // lose digits.
    addAttribute(scheme, "scheme", int64_t{param.scheme});
    packet->addTextContent(compactXMLString(scheme));
    client->sendPacket(packet, ackOnly(std::move(result)));
}

// Sends the name and value pairs of param.fields as attributes of a group element inside set_info.
// The names are used as given, so the caller decides which settings are part of the request.
void ZUIMSGroupModule::groupSetInfoWithParam(const ZuIMSGroupSetInfoRequest& param,
                                             Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "set_info", 2);
    packet->addLonglongHeader("gid", param.gid);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node setInfo = document.append_child("set_info");
    pugi::xml_node group = setInfo.append_child("group");
    for (const auto& [name, value] : param.fields) {
        addAttribute(group, name.c_str(), value);
    }
    packet->addTextContent(compactXMLString(setInfo));
    client->sendPacket(packet, ackOnly(std::move(result)));
}

// The result is a bare vector, so the reply code does not reach the caller. An empty vector
// without an error means that no entries were listed; with an error it means that the body was
// unreadable.
void ZUIMSGroupModule::groupGetMonickerWithGroupId(
    int64_t gid, Completion<std::vector<ZuIMSGroupPersonalNotifyMember>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "group", "get_monicker", 1);
    packet->addLonglongHeader("gid", gid);
    packet->endHeader();
    client->sendPacket(packet, replyWithError(std::move(result), [](const ZUIMSPacket& r) {
                           std::vector<ZuIMSGroupPersonalNotifyMember> members;
                           pugi::xml_document document;
                           BodyFailure failure;
                           const pugi::xml_node root = social::parseReplyBody(document, r, failure);
                           if (!root) {
                               // The general operation error is passed on here and not the
                               // parser's own, so the detail held in failure is dropped.
                               return std::make_pair(
                                   members, groupOperationError(
                                                "groupGetMonickerWithGroupId parse xml failed."));
                           }
                           for (const pugi::xml_node& child : root.children()) {
                               if (groupIsElement(child)) {
                                   // An element without an imid is kept and gets -1, where the
                                   // member list would give 0.
                                   members.push_back({attributeLonglongValue(child, "imid", -1),
                                                      attributeStringValue(child, "monicker")});
                               }
                           }
                           return std::make_pair(members, ErrorPtr{});
                       }));
}

// ---- Create and add members -------------------------------------------------------------------

bool ZUIMSGroupModule::addElementAttribute(pugi::xml_node& element, const char* name,
                                           const std::optional<std::string>& value) {
    // Returns false and changes nothing when the element is null or the value is absent. A value
    // that is present but empty is still written, as an attribute with empty text, so pass no
    // value to leave an attribute out.
    if (!element || !value) {
        return false;
    }
    addAttribute(element, name, *value);
    return true;
}

// Assembles the command line, then the headers in the order given, then the body if there is one.
// Each call takes a new sequence number from the client, so building a packet twice gives two
// different numbers even if just one is sent.
ZUIMSPacketPtr ZUIMSGroupModule::genericPacket(ZUIMSClient& client, std::string_view command,
                                               bool isAck, uint32_t version,
                                               const HeaderList& headers,
                                               const std::optional<std::string>& body) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(command, client.getNextSeq(), isAck, version);
    for (const auto& [name, value] : headers) {
        packet->addHeader(name, value);  // refuses an empty name or value
    }
    if (body) {
        packet->addTextContent(*body);
    }
    return packet;
}

// Builds and sends in one step for callers that hold their headers as a list. It locks client_
// itself, and if that fails the completion is not run.
void ZUIMSGroupModule::sendPacket(std::string_view command, bool isAck, uint32_t version,
                                  const HeaderList& headers, const std::optional<std::string>& body,
                                  Completion<ZUIMSPacketPtr> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    client->sendPacket(genericPacket(*client, command, isAck, version, headers, body),
                       std::move(result));
}

namespace {

// The part of a create request that does not depend on a packet. createPacket and groupCreate both
// get it from createRequest, which keeps their headers and body alike.
struct GenericRequest {
    ZUIMSGroupModule::HeaderList headers;
    std::optional<std::string> body;
};

// Produces the headers and the create_group body, which has a group_info part and a creator_info
// part. The uid header is the user passed in, not something taken from param.
GenericRequest createRequest(int64_t uid, const ZUIMSGroupCreateRequest& param) {
    GenericRequest request;
    request.headers = {{"method", "create"}, {"uid", std::to_string(uid)}};
    // A verification value that is missing or empty is left out.
    const auto verification = social::verificationOf(param.securityResult.get());
    // The pairs hold pointers to the optionals so that the texts are not copied for the loop. One
    // dereference therefore tests presence and the second gives the text.
    for (const auto& [name, value] :
         {std::pair{"v_url", &verification.url}, std::pair{"v_time", &verification.time},
          std::pair{"v_period", &verification.period}, std::pair{"v_code", &verification.code}}) {
        if (*value) {
            request.headers.emplace_back(name, **value);
        }
    }
    pugi::xml_document document;
    pugi::xml_node create = document.append_child("create_group");
    pugi::xml_node info = create.append_child("group_info");
    ZUIMSGroupModule::addElementAttribute(info, "name", param.name);
    ZUIMSGroupModule::addElementAttribute(info, "desc", param.desc);
    // This and inner_group are written in each request, while the fields passed through
    // addElementAttribute disappear when they have no value. The creator_info element itself is
    // present even if none of its attributes are.
    addAttribute(info, "friendly_level", param.friendly_level);
    ZUIMSGroupModule::addElementAttribute(info, "tag", param.tag);
    ZUIMSGroupModule::addElementAttribute(info, "class1", param.class1);
    ZUIMSGroupModule::addElementAttribute(info, "class2", param.class2);
    addAttribute(info, "inner_group", param.uCorpID);
    pugi::xml_node creator = create.append_child("creator_info");
    ZUIMSGroupModule::addElementAttribute(creator, "name", param.creatorName);
    ZUIMSGroupModule::addElementAttribute(creator, "idcard", param.idcard);
    ZUIMSGroupModule::addElementAttribute(creator, "mphone", param.mphone);
    ZUIMSGroupModule::addElementAttribute(creator, "email", param.email);
    request.body = compactXMLString(create);
    return request;
}

}  // namespace

// Builds the packet without sending it. The command, the version 2 and the request parts match
// those in groupCreate, so a change to one belongs in the other too.
ZUIMSPacketPtr ZUIMSGroupModule::createPacket(ZUIMSClient& client,
                                              const ZUIMSGroupCreateRequest& param) const {
    const auto request = createRequest(client.getCurrentUserID(), param);
    return genericPacket(client, "group", false, 2, request.headers, request.body);
}

void ZUIMSGroupModule::groupCreate(const ZUIMSGroupCreateRequest& param,
                                   Result<ZUIMSGroupCreateResponse> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // The user id is needed before the packet is built, hence the client is locked here.
    // sendPacket locks it a second time, which cannot fail while this pointer is held.
    const auto request = createRequest(client->getCurrentUserID(), param);
    sendPacket("group", false, 2, request.headers, request.body,
               replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                   auto r = std::make_shared<ZUIMSGroupCreateResponse>();
                   r->ackCode = reply.getResponseCode();
                   // A missing header gives gid 0, so a caller should look at ackCode before using
                   // the id.
                   r->gid = reply.getLonglongHeader("gid", 0);
                   return r;
               }));
}

// The body lists the members that could not be added, and it may be missing. A 200 without text
// leaves arFailedMembers without a value and sets no error; a readable body gives a list, which
// may be empty.
std::shared_ptr<ZUIMSGroupAddMembersResponse> ZUIMSGroupModule::addMembersResult(
    const ZUIMSPacket& reply) {
    auto r = std::make_shared<ZUIMSGroupAddMembersResponse>();
    r->ackCode = reply.getResponseCode();
    const auto text = reply.getTextContent();
    // With other codes any text is ignored, so an unreadable body on a refusal does not set the
    // error field.
    if (text && !text->empty() && r->ackCode == 200) {
        pugi::xml_document document;
        const pugi::xml_node root = PacketXml::parseBody(document, text);
        if (root) {
            r->arFailedMembers.emplace();
            for (const pugi::xml_node& child : root.children()) {
                if (groupIsElement(child)) {
                    // The ids are kept as text here, not as numbers. An element without an imid
                    // adds an empty string.
                    r->arFailedMembers->push_back(attributeStringValue(child, "imid", ""));
                }
            }
        } else {
            r->error = groupOperationError("AddMembers parse xml failed.");
        }
    }
    // A corporate group answers a refusal with its corporation named: told apart as 483.
    if (r->ackCode == 482 && !reply.getStringHeader("inner_group", "").empty()) {
        r->ackCode = 483;
    }
    return r;
}

void ZUIMSGroupModule::groupAddMembers(const ZUIMSGroupAddMembersRequest& param,
                                       Result<ZUIMSGroupAddMembersResponse> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    const HeaderList headers{{"method", "add_member"},
                             {"uid", std::to_string(client->getCurrentUserID())},
                             {"gid", std::to_string(param.gid)}};
    // Stays without a value when there are no members, in which case the request is sent with
    // headers alone.
    std::optional<std::string> body;
    if (!param.arMembers.empty()) {
        pugi::xml_document document;
        pugi::xml_node add = document.append_child("add_member");
        for (const auto& member : param.arMembers) {
            pugi::xml_node m = add.append_child("member");
            addAttribute(m, "imid", member);
        }
        // The tree is turned into a string before the document goes out of scope at the end of
        // this block, so body does not depend on it.
        body = compactXMLString(add);
    }
    sendPacket("group", false, 1, headers, body,
               replyHandler(std::move(result),
                            [](const ZUIMSPacket& reply) { return addMembersResult(reply); }));
}

// ---- Membership and ownership ----------------------------------------------------------------

void ZUIMSGroupModule::sendAckOnly(const ZUIMSPacketPtr& packet, bool passTransport,
                                   Result<ZUIMSResponseObject> result) {
    // Sends a packet and reports just the reply code. passTransport decides what a missing reply
    // looks like: true fails the completion, false delivers an ordinary result with ackCode 0.
    // Callers of the second kind have to treat 0 as "no answer", since no error comes with it.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto shared = std::make_shared<Result<ZUIMSResponseObject>>(std::move(result));
    client->sendPacket(packet, Completion<ZUIMSPacketPtr>(
                                   [shared, passTransport](ZUIMSPacketPtr reply, ErrorPtr error) {
                                       auto r = std::make_shared<ZUIMSResponseObject>();
                                       if (!reply) {
                                           if (passTransport) {
                                               // The timeout error stands in when no reason was
                                               // given, so the caller does not receive a failure
                                               // with an empty error.
                                               shared->fail(error ? error : requestTimeoutError());
                                               return;
                                           }
                                           r->ackCode = 0;
                                           (*shared)(r, ErrorPtr{});
                                           return;
                                       }
                                       // Any reply at all ends here, refusals included.
                                       // passTransport has no influence on them, and the caller
                                       // has to compare the code itself.
                                       r->ackCode = reply->getResponseCode();
                                       (*shared)(r, ErrorPtr{});
                                   },
                                   requestTimeoutError()));
}

namespace {

// Starts a packet that already has its gid header. The gid is text because some callers hold it as
// a string. The others pass a temporary from std::to_string, which lives until the call is over,
// so the view stays valid while it is used.
ZUIMSPacketPtr groupRequest(ZUIMSClient& client, std::string_view method, uint32_t version,
                            std::string_view gid) {
    auto packet = social::requestPacket(client, "group", method, version);
    packet->addHeader("gid", gid);
    return packet;
}

// Appends one child per id, in the given order and without removing duplicates. The ids 5 and 9
// with the name "member" give two member elements with imid 5 and 9; an empty list adds nothing.
void addIdList(pugi::xml_node& parent, const char* child, const std::vector<int64_t>& ids) {
    for (int64_t id : ids) {
        pugi::xml_node node = parent.append_child(child);
        addAttribute(node, "imid", id);
    }
}

}  // namespace

void ZUIMSGroupModule::groupDeleteMemberWithParam(const ZuIMSGroupDeleteMembersRequest& param,
                                                  Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "delete_member", 2, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node del = document.append_child("delete_member");
    // With no ids the delete_member element is still sent, just without children. groupAddMembers
    // differs here, as it sends no body for an empty list.
    addIdList(del, "member", param.imids);
    packet->addTextContent(compactXMLString(del));
    sendAckOnly(packet, false, std::move(result));
}

void ZUIMSGroupModule::groupQuitWithParam(const ZuIMSGroupQuitRequest& param,
                                          Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "quit", 1, std::to_string(param.gid));
    // The order in the braces is url, time, period, code. The values are matched by position, so
    // swapping two of them would compile and send them under the wrong headers.
    social::addVerificationHeaders(*packet, {param.vUrl, param.vTime, param.vPeriod, param.vCode});
    sendAckOnly(packet, false, std::move(result));
}

void ZUIMSGroupModule::groupQuitWithGroupID(const std::string& gid,
                                            Result<ZUIMSResponseObject> result) {
    // Takes the gid as text and passes it on unparsed. This form adds no verification headers;
    // groupQuitWithParam is the one that does.
    if (auto client = client_.lock()) {
        sendAckOnly(groupRequest(*client, "quit", 1, gid), false, std::move(result));
    }
}

void ZUIMSGroupModule::groupDisbandWithGroupID(const std::string& gid,
                                               Result<ZUIMSResponseObject> result) {
    if (auto client = client_.lock()) {
        // A lost reply arrives as ackCode 0 and not as an error, so a caller must not take a
        // missing error as proof that the group was disbanded.
        sendAckOnly(groupRequest(*client, "disband", 1, gid), false, std::move(result));
    }
}

void ZUIMSGroupModule::groupConvertToExternalWithGroupInfo(const ZuIMSGroupSetInfoRequest& param,
                                                           Result<ZUIMSResponseObject> result) {
    // There is no separate command for this: the conversion depends entirely on the fields the
    // caller puts into param. Changes to groupSetInfoWithParam therefore affect this call as well.
    groupSetInfoWithParam(param, std::move(result));
}

void ZUIMSGroupModule::groupFindWithGroupID(const std::string& gid,
                                            Result<wire::ZuIMSGroupGetResult> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    client->sendPacket(
        groupRequest(*client, "find", 1, gid),
        replyWithError(std::move(result), [](const ZUIMSPacket& reply) {
            auto group = std::make_shared<wire::ZuIMSGroupGetResult>();
            group->ackCode = reply.getResponseCode();
            group->timestamp = reply.getLonglongHeader("timestamp", 0);
            // A refusal ends here with its code and timestamp and no error, and its body is not
            // parsed. groupGetWithParam would try to read that body and could report a parse
            // failure.
            if (group->ackCode != 200) {
                return std::make_pair(group, ErrorPtr{});
            }
            pugi::xml_document document;
            BodyFailure failure;
            const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
            if (root) {
                group->getValueFromXMLElement(root);
            } else {
                group->error = groupOperationError("groupFindWithGroupID parse xml failed.");
            }
            return std::make_pair(group, social::parserError(failure));
        }));
}

void ZUIMSGroupModule::groupJoinWithParam(const ZuIMSGropuJoinRequestObject& param,
                                          Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "join", 1, std::to_string(param.gid));
    social::addVerificationHeaders(*packet, {param.vUrl, param.vTime, param.vPeriod, param.vCode});
    pugi::xml_document document;
    pugi::xml_node join = document.append_child("join_group");
    addAttribute(join, "time", param.time);
    // The gid travels twice, as a header added by groupRequest and as an attribute of the body.
    // Both come from the same field, and a change should keep them equal.
    addAttribute(join, "gid", param.gid);
    ZUIMSGroupModule::addElementAttribute(join, "request_note", param.requestNote);
    packet->addTextContent(compactXMLString(join));
    sendAckOnly(packet, false, std::move(result));
}

// Builds the answer to a join request without sending it, so the packet can be had apart from
// groupJoinAckWithParam. Each call uses up a sequence number if requestPacket takes one.
ZUIMSPacketPtr ZUIMSGroupModule::joinAckPacket(ZUIMSClient& client,
                                               const ZuIMSGropuJoinAckRequestObject& param) const {
    auto packet = groupRequest(client, "join_ack", 1, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node ack = document.append_child("join_ack");
    addAttribute(ack, "time", param.time);
    addAttribute(ack, "imid", param.imid);
    // The explicit string_view selects the text form of addAttribute. A bare character pointer
    // converts to bool by a standard conversion, which overload resolution prefers to building a
    // string_view.
    addAttribute(ack, "agree", std::string_view(param.agree ? "1" : "0"));
    // The reason is written for a refusal with a text that is not empty. If the request is
    // accepted, a reason left in param is ignored; if it is refused without one, the attribute is
    // missing instead of empty.
    if (!param.agree && param.rejectReason && !param.rejectReason->empty()) {
        addAttribute(ack, "reject_reason", *param.rejectReason);
    }
    addAttribute(ack, "req_seq_id", param.reqSeqID);
    packet->addTextContent(compactXMLString(ack));
    return packet;
}

void ZUIMSGroupModule::groupJoinAckWithParam(const ZuIMSGropuJoinAckRequestObject& param,
                                             Result<ZUIMSResponseObject> result) {
    if (auto client = client_.lock()) {
        sendAckOnly(joinAckPacket(*client, param), false, std::move(result));
    }
}

void ZUIMSGroupModule::groupTransferWithParam(const ZuIMSGroupTransferRequest& param,
                                              Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "transfer", 1, std::to_string(param.gid));
    // The raw pointer is lent for this call alone; param keeps its share of the object meanwhile.
    social::addVerificationHeaders(*packet, social::verificationOf(param.securityResult.get()));
    pugi::xml_document document;
    pugi::xml_node transfer = document.append_child("transfer");
    addAttribute(transfer, "acceptor", param.acceptor);
    packet->addTextContent(compactXMLString(transfer));
    // Passing true makes a lost reply a failure, so the caller does not have to recognise ackCode
    // 0 after a transfer of ownership. A refusal still arrives as a result with its code.
    sendAckOnly(packet, true, std::move(result));
}

void ZUIMSGroupModule::groupTransferAckWithParam(const ZuIMSGropuTransferAckRequestObject& param,
                                                 Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "transfer_ack", 1, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node ack = document.append_child("transfer_ack");
    // Names the transfer being answered by its request sequence id. Unlike the join answer, this
    // body has no place for a reason when agree is "0".
    addAttribute(ack, "req_seq_id", param.reqSeqID);
    addAttribute(ack, "agree", std::string_view(param.agree ? "1" : "0"));
    packet->addTextContent(compactXMLString(ack));
    sendAckOnly(packet, false, std::move(result));
}

void ZUIMSGroupModule::groupSetPersonalWithParam(const ZuIMSGroupPersonalRequest& param,
                                                 Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "set_personal", 1, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node info = document.append_child("group_info");
    // An absent remark leaves group_info without attributes, while an empty one is sent as an
    // empty attribute. The two are different requests, so the caller must choose between them on
    // purpose.
    ZUIMSGroupModule::addElementAttribute(info, "remark", param.remark);
    packet->addTextContent(compactXMLString(info));
    sendAckOnly(packet, true, std::move(result));
}

void ZUIMSGroupModule::groupAddManager(const ZuIMSGroupAddOrDeleteManagerRequest& param,
                                       Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "add_manager", 1, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node add = document.append_child("add_manager");
    // The ids go into manager elements, not member elements as in groupDeleteMemberWithParam,
    // though both carry the id in imid.
    addIdList(add, "manager", param.managerIds);
    packet->addTextContent(compactXMLString(add));
    sendAckOnly(packet, true, std::move(result));
}

// Takes the same parameter type as groupAddManager, so the method called is all that separates
// granting from removing. Both report a lost reply as a failure.
void ZUIMSGroupModule::groupDeleteManager(const ZuIMSGroupAddOrDeleteManagerRequest& param,
                                          Result<ZUIMSResponseObject> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = groupRequest(*client, "delete_manager", 1, std::to_string(param.gid));
    pugi::xml_document document;
    pugi::xml_node del = document.append_child("delete_manager");
    addIdList(del, "manager", param.managerIds);
    packet->addTextContent(compactXMLString(del));
    sendAckOnly(packet, true, std::move(result));
}

void ZUIMSGroupModule::groupQueryCreate(Result<ZUIMSResponseObject> result) {
    if (auto client = client_.lock()) {
        // Concerns no particular group, so it starts from requestPacket directly and has neither a
        // gid header nor a body. The answer is the reply code alone, with 0 standing for no reply.
        sendAckOnly(social::requestPacket(*client, "group", "query_create", 1), false,
                    std::move(result));
    }
}

}  // namespace quenda
