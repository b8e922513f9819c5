/*
 * Builds the "security" verify and "timestamp" user requests and turns their XML replies into
 * result objects. Both senders follow one path: lock the client, take a sequence number and the
 * current user id from it, build and log the packet, then send it with a handler that runs a
 * static parser on the reply. The parsers copy attributes of the XML root into string fields, or
 * set an error on the result when there is no root. The handlers capture no module pointer, so a
 * reply can be parsed without the module object.
 */
#include "model/protocol/ZUIMSSecurityModule.h"

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSTimestampModule.h"

namespace quenda {

ZUIMSPacketPtr ZUIMSSecurityObject::toPacketWithSeq(uint32_t seq, int64_t userId) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("security", seq, false, 2);
    packet->addHeader("method", "verify");
    // Zero or a negative friendUID leaves the header out altogether instead of sending 0.
    if (friendUID > 0) {
        packet->addLonglongHeader("friend", friendUID);
    }
    // Type 1 goes out with uid 0 whatever userId is; with userId 42, type 2 sends 42.
    packet->addLonglongHeader("uid", verifyCodeType == 1 ? 0 : userId);
    if (lid) {
        packet->addHeader("lid", *lid);
    }
    packet->addIntHeader("type", static_cast<uint32_t>(verifyCodeType));
    // Both conditions must hold: type 11 with uid2 0, or type 3 with uid2 7, sends no uid2 header.
    if (verifyCodeType == 11 && uid2 > 0) {
        packet->addLonglongHeader("uid2", uid2);
    }
    packet->endHeader();
    return packet;
}

std::shared_ptr<ZUIMSSecurityResult> ZUIMSSecurityModule::verifyResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZUIMSSecurityResult>();
    // Set before parsing, so a result whose body fails to parse still carries the response code.
    result->ackCode = reply.getResponseCode();
    // Must stay in scope while root is read, since a pugixml node is only a handle into its
    // document.
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("securityVerifyWithParam", "parse xml failed.");
        return result;
    }
    result->url = PacketXml::attributeStringValue(root, "v_url");
    result->time = PacketXml::attributeStringValue(root, "v_time");
    result->period = PacketXml::attributeStringValue(root, "v_period");
    result->code = PacketXml::attributeStringValue(root, "v_code");
    return result;
}

void ZUIMSSecurityModule::securityVerifyWithParam(
    ZUIMSSecurityObject& param, Completion<std::shared_ptr<ZUIMSSecurityResult>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = param.toPacketWithSeq(client->getNextSeq(), client->getCurrentUserID());
    logPacket(*packet);
    client->sendPacket(packet,
                       replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                           return verifyResult(reply);
                       }));
}

// Accepts a null reply, which gives ackCode 0 and takes the same error path as an unparsable body,
// so the caller gets a non-null result either way.
std::shared_ptr<ZUIMSTimestampResult> ZUIMSTimestampModule::timestampResult(
    const ZUIMSPacket* reply) {
    auto result = std::make_shared<ZUIMSTimestampResult>();
    result->ackCode = reply != nullptr ? reply->getResponseCode() : 0;
    pugi::xml_document document;
    const pugi::xml_node root = reply != nullptr
                                    ? PacketXml::parseBody(document, reply->getTextContent())
                                    : pugi::xml_node();
    if (!root) {
        result->error = replyBodyError("timestampUserWithResult", "parse xml failed.");
        return result;
    }
    using PacketXml::attributeStringValue;
    result->userQuery = attributeStringValue(root, "user_query");
    result->friendGetTeam = attributeStringValue(root, "friend_get_team");
    result->friendGetBlock = attributeStringValue(root, "friend_get_block");
    result->friendGetFriend = attributeStringValue(root, "friend_get_friend");
    result->groupGetList = attributeStringValue(root, "group_get_list");
    result->sharedData = attributeStringValue(root, "shared_data");
    result->topicGetList = attributeStringValue(root, "topic_get_list");
    return result;
}

void ZUIMSTimestampModule::timestampUserWithResult(
    Completion<std::shared_ptr<ZUIMSTimestampResult>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("timestamp", client->getNextSeq(), false, 0x00060001);
    packet->addHeader("method", "user");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(
        packet, Completion<ZUIMSPacketPtr>(
                    [result = std::move(result)](ZUIMSPacketPtr reply, ErrorPtr) mutable {
                        // Skips parsing when the completion is no longer pending.
                        if (result.pending()) {
                            auto answer = timestampResult(reply.get());
                            // Has to run before the next line moves answer away. Without a reply
                            // there is no body to judge, so parseError stays null and the failure
                            // shows only in the answer's own error.
                            ErrorPtr parseError = reply ? bodyParseError(*reply, answer) : nullptr;
                            result(std::move(answer), std::move(parseError));
                        }
                    },
                    requestTimeoutError()));
}

}  // namespace quenda
