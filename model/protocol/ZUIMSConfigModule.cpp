/*
 * Fetches the dynamic configuration and sends operation log lines as packets through the client.
 * The configuration reply is parsed by a static function that turns XML attributes into string
 * maps, with fallbacks for missing ones; log lines are assembled as text and sent without waiting
 * for an answer. Both paths hold the client weakly and send nothing once it is gone.
 */
#include "model/protocol/ZUIMSConfigModule.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "runtime/files/Environment.h"

namespace quenda {

namespace {

std::string lowerCase(std::string text) {
    // std::tolower is undefined for most negative values, so the characters pass through unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "yyyy-MM-dd-HH:mm:ss:SSS" in local time.
std::string localTimeText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second: a count of 1700000000123 leaves 123. Date and fraction
    // come from one clock reading.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d:%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace

// On a body that does not parse, data stays empty and error is set; ackCode is filled either way.
// On success the general map is at index 0, even when empty, and the storage map, if present, at
// index 1. Repeated elements overwrite earlier values.
std::shared_ptr<ZUIMSDynamicConfigResponse> ZUIMSConfigModule::parseDynamicConfig(
    const ZUIMSPacket& reply) {
    auto response = std::make_shared<ZUIMSDynamicConfigResponse>();
    response->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        response->error = replyBodyError("configGetDynamicConfig", "parse xml failed.");
        return response;
    }
    std::map<std::string, std::string> general;
    std::map<std::string, std::string> storage;
    using PacketXml::attributeStringValue;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string name = lowerCase(child.name());
        if (name == "trask") {
            // Kept in a map of its own, because groupfile uses the key switch too.
            storage["switch"] = attributeStringValue(child, "switch", "0");
            storage["max_user_file_size"] =
                attributeStringValue(child, "max_user_file_size", "209715200");
        } else if (name == "groupfile") {
            general["switch"] = attributeStringValue(child, "switch", "0");
            general["max_file_size"] = attributeStringValue(child, "max_file_size", "209715200");
            general["pic_size"] = attributeStringValue(child, "pic_size", "5242880");
        } else if (name == "mac_family_win_pop") {
            // Stored under the element's name, since switch in this map belongs to groupfile.
            general["mac_family_win_pop"] = attributeStringValue(child, "switch", "0");
        } else if (name == "msg_cancel") {
            general["time_limit"] = attributeStringValue(child, "time_limit", "120");
        }
    }
    response->data.push_back(std::move(general));
    if (!storage.empty()) {
        response->data.push_back(std::move(storage));
    }
    return response;
}

void ZUIMSConfigModule::configGetDynamicConfig(
    Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("config", client->getNextSeq(), false, 1);
    packet->addHeader("method", "get_dynamic_config");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->endHeader();
    logPacket(*packet);
    // The handler captures nothing from this module, so the reply can be parsed even if the module
    // is gone by then.
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           return parseDynamicConfig(reply);
                       }));
}

void ZUIMSConfigModule::sendLog(const std::string& text) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("log", client->getNextSeq(), false, 1);
    packet->addHeader("method", "LocalLog");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->addIntHeader("client_type", 1);
    packet->endHeader();
    packet->addTextContent(text);
    logPacket(*packet);
    // No callback is given, so a refusal leaves just a log entry.
    client->sendPacket(packet);
}

// Joins the parts without escaping. Operation login, detail ok, account a1, korvaer true, version
// 2.0 and time T give "op=login ok platform=4 account=a1 korvaer=1 ver=2.0 logtime=T".
std::string ZUIMSConfigModule::logLine(const std::string& operation, const std::string& detail,
                                       const std::string& account, bool korvaer,
                                       const std::string& version, const std::string& localTime) {
    return "op=" + operation + " " + detail + " platform=4 account=" + account +
           " korvaer=" + (korvaer ? "1" : "0") + " ver=" + version + " logtime=" + localTime;
}

void ZUIMSConfigModule::sendLog(const std::string& operation, const std::string& detail) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // The time is taken when the call is made; a missing version leaves ver= empty.
    sendLog(logLine(operation, detail, client->getLoginID(), client->getKorvaer(),
                    Environment::versionNameInServerFormat().value_or(""), localTimeText()));
}

}  // namespace quenda
