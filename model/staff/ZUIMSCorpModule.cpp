/*
 * Runs the staff search as a request and reply over the messaging connection. The search arguments
 * go out as attributes of one XML element inside a "corp" packet, while the reply's body is read
 * as a JSON array with one hit per element. The client is held weakly and locked for each request.
 */
#include "model/staff/ZUIMSCorpModule.h"

#include <nlohmann/json.hpp>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSClient.h"
#include "runtime/base/JsonReader.h"
#include "model/staff/StaffJson.h"

namespace quenda {

using nlohmann::json;

// Anything but an object leaves the fields at their initial values.
void ZuIMSSearchStaffsResponse::getValue(const json& object) {
    if (!object.is_object()) {
        return;
    }
    zu = staffjson::text(object, "zu");
    uid = staffjson::int64Value(object, "uid");
    name = staffjson::text(object, "name");
    userName = staffjson::text(object, "username");
    dept = staffjson::text(object, "dept");
    mobile = staffjson::text(object, "mobile");
    email = staffjson::text(object, "email");
    lync = staffjson::text(object, "lync");
    seatNumber = staffjson::text(object, "seatNumber");
    completeTelNumber = staffjson::text(object, "completeTelNumber");
    phone = staffjson::text(object, "phone");
}

// Has three outcomes: a result with hits, a result with the acknowledgement code alone, or a null
// result with an error for a malformed body.
std::pair<std::shared_ptr<ZuIMSSearchStaffsResult>, ErrorPtr> ZUIMSCorpModule::parseReply(
    const ZUIMSPacket& reply) {
    auto response = std::make_shared<ZuIMSSearchStaffsResult>();
    response->ackCode = reply.getResponseCode();
    const auto text = reply.getTextContent();
    // A refusal or an empty body is not an error here: data stays unset, and the caller has to
    // look at ackCode.
    if (response->ackCode != 200 || !text || text->empty()) {
        return {response, nullptr};
    }
    auto parsed = JsonReader::read(*text);
    if (parsed.is_discarded()) {
        return {nullptr, makeError(kErrorDomain, -1, "reply body is not JSON")};
    }
    if (!parsed.is_array()) {
        return {nullptr, makeError(kErrorDomain, -2, "reply body is not a JSON array")};
    }
    std::vector<std::shared_ptr<ZuIMSSearchStaffsResponse>> hits;
    // An element that is not an object still adds a hit, with its fields unfilled, so the count
    // matches the array's length.
    for (const auto& element : parsed) {
        auto hit = std::make_shared<ZuIMSSearchStaffsResponse>();
        hit->getValue(element);
        hits.push_back(std::move(hit));
    }
    // An empty array sets data to an empty list, which differs from data left unset.
    response->data = std::move(hits);
    return {response, nullptr};
}

void ZUIMSCorpModule::cropSearchStaffs(
    const ZuIMSSearchStaffsRequest& request,
    Completion<std::shared_ptr<ZuIMSSearchStaffsResult>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    // The packet is built in sequence: command line, headers, endHeader, then the body.
    packet->addCmdLine("corp", client->getNextSeq(), false, 1);
    packet->addHeader("method", "search_staffs");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->endHeader();
    pugi::xml_document document;
    auto element = document.append_child("search_arg");
    PacketXml::addAttribute(element, "key", request.keyword);
    PacketXml::addAttribute(element, "bind_device_id", request.bindDeviceID);
    PacketXml::addAttribute(element, "bind_key", request.bindKey);
    // The element is a handle into the local document, so the text must be produced before this
    // method returns.
    packet->addTextContent(PacketXml::compactXMLString(element));
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(result), [](const ZUIMSPacket& reply) {
                           return parseReply(reply);
                       }));
}

}  // namespace quenda
