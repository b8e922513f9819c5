#pragma once

// What the social-graph modules (contact, friend, topic, group) share: the request builder,
// the verification headers, the reply-body readers, and their registration with the client.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSPacket.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace quenda {

class ZUIMSClient;
class ZUIMSMoudle;
class ZUIMSSecurityResult;

namespace social {

// A fresh request: "<ns> <version> R <next seq>", then "method" and "uid" (the signed-in user).
ZUIMSPacketPtr requestPacket(ZUIMSClient& client, std::string_view ns, std::string_view method,
                             uint32_t version);

// The security-verification values a request carries right after "uid".
struct Verification {
    std::optional<std::string> url, time, period, code;
};
Verification verificationOf(const ZUIMSSecurityResult* security);
// Adds "v_url", "v_time", "v_period", "v_code"; a missing or empty value adds no line.
void addVerificationHeaders(ZUIMSPacket& packet, const Verification& values);

// Why a reply body could not be read: none when it parsed.
enum class BodyFailure { None, Missing, Unparsable };
// Parses the packet's text body into `document`; the root element, or an empty node with the
// reason in `failure`.
pugi::xml_node parseReplyBody(pugi::xml_document& document, const ZUIMSPacket& packet,
                              BodyFailure& failure);
// The error a parser reports for a failed body (none for a missing one), for operations whose
// completion passes the parser's own error on.
ErrorPtr parserError(BodyFailure failure);

// Sets `field` from the element's attribute only when the element has it (a number that does not
// parse reads as 0).
void readIfPresent(const pugi::xml_node& node, const char* name, int64_t& field);
void readIfPresent(const pugi::xml_node& node, const char* name, int32_t& field);
void readIfPresent(const pugi::xml_node& node, const char* name, bool& field);

}  // namespace social

// Creates the contact, friend, topic and group modules of a client and adds them to its
// namespace registry.
void registerSocialModules(
    std::map<std::string, std::shared_ptr<ZUIMSMoudle>, std::less<>>& modules,
    const std::weak_ptr<ZUIMSClient>& client);

}  // namespace quenda
