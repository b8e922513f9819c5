/*
 * Builds the requests of the friend, contact, group and topic modules, reads the XML bodies of the
 * replies, and puts those four modules into a client's registry. A request starts in
 * requestPacket, which fixes the leading headers, and addVerificationHeaders can then append the
 * values that verificationOf copied. On the way back parseReplyBody tells a missing body from one
 * that does not parse, and parserError makes an error only of the second.
 */
#include "model/protocol/SocialModules.h"

#include <pugixml.hpp>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {
namespace social {

// Each call takes a new sequence number from the client, so a packet must not be built unless it
// is meant to use one up.
ZUIMSPacketPtr requestPacket(ZUIMSClient& client, std::string_view ns, std::string_view method,
                             uint32_t version) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(ns, client.getNextSeq(), false, version);
    packet->addHeader("method", method);
    packet->addLonglongHeader("uid", client.getCurrentUserID());
    return packet;
}

// The braces fill Verification by position, so its members must stay in the order url, time,
// period, code. Without a security result all four stay absent and no header is added.
Verification verificationOf(const ZUIMSSecurityResult* security) {
    if (security == nullptr) {
        return {};
    }
    return {security->url, security->time, security->period, security->code};
}

void addVerificationHeaders(ZUIMSPacket& packet, const Verification& values) {
    const auto add = [&packet](const char* name, const std::optional<std::string>& value) {
        if (value) {
            packet.addHeader(name, *value);  // an empty value adds nothing
        }
    };
    add("v_url", values.url);
    add("v_time", values.time);
    add("v_period", values.period);
    add("v_code", values.code);
}

// The returned node points into `document`, which the caller must keep alive while reading. An
// empty text counts as Missing, so parserError stays silent about it.
pugi::xml_node parseReplyBody(pugi::xml_document& document, const ZUIMSPacket& packet,
                              BodyFailure& failure) {
    const auto text = packet.getTextContent();
    if (!text || text->empty()) {
        failure = BodyFailure::Missing;
        return {};
    }
    const pugi::xml_node root = PacketXml::parseBody(document, text);
    failure = root ? BodyFailure::None : BodyFailure::Unparsable;
    return root;
}

ErrorPtr parserError(BodyFailure failure) {
    if (failure != BodyFailure::Unparsable) {
        return {};
    }
    return makeError(kLibraryErrorDomain, -1, "the XML body does not parse");
}

void readIfPresent(const pugi::xml_node& node, const char* name, int64_t& field) {
    if (node.attribute(name)) {
        field = PacketXml::attributeLonglongValue(node, name, 0);
    }
}

void readIfPresent(const pugi::xml_node& node, const char* name, int32_t& field) {
    if (node.attribute(name)) {
        field = PacketXml::attributeIntValue(node, name, 0);
    }
}

void readIfPresent(const pugi::xml_node& node, const char* name, bool& field) {
    if (node.attribute(name)) {
        field = PacketXml::attributeBoolValue(node, name, false);
    }
}

}  // namespace social

// Assigning through the index replaces an entry already under that name.
void registerSocialModules(
    std::map<std::string, std::shared_ptr<ZUIMSMoudle>, std::less<>>& modules,
    const std::weak_ptr<ZUIMSClient>& client) {
    modules["friend"] = std::make_shared<ZUIMSFriendModule>(client);
    modules["contact"] = std::make_shared<ZUIMSContactModule>(client);
    modules["group"] = std::make_shared<ZUIMSGroupModule>(client);
    modules["topic"] = std::make_shared<ZUIMSTopicModule>(client);
}

}  // namespace quenda
