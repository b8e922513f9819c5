/*
 * Asks the server about persons, online contacts and the account's own devices, and turns contact
 * notices into events. Each request is built as a packet and sent with a static parser that yields
 * a response together with an error. Person records are read through one table linking wire names
 * to members, which also serves lookups by name. Notices arrive through the method table; a change
 * to the account's own record is sent on as a person event and then read a second time as a device
 * list.
 */
#include "model/protocol/ZUIMSContactModule.h"

#include <pugixml.hpp>

#include <variant>

#include "model/protocol/PacketXml.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

using namespace PacketXml;
using social::BodyFailure;

namespace {

using R = wire::ZuIMSContactResult;
// One field of a person record by its wire name: parsing and the by-name reading share it.
using Member = std::variant<int64_t R::*, int32_t R::*, uint32_t R::*, bool R::*,
                            std::optional<std::string> R::*>;
struct Field {
    const char* name;
    Member member;
};

// Built once on first use and shared by fromElement and valueForKey. A new row is enough to have a
// field both parsed and readable by name, provided its member has one of the types in Member.
const std::vector<Field>& personFields() {
    static const std::vector<Field> fields = {
        {"imid", &R::imid},
        {"friendee_relation", &R::friendee_relation},
        {"korvaid", &R::korvaid},
        {"timestamp", &R::timestamp},
        {"status", &R::status},
        {"personal_comment", &R::personal_comment},
        {"nickname", &R::nickname},
        {"head", &R::head},
        {"has_camera", &R::has_camera},
        {"platform", &R::platform},
        {"friendly_level", &R::friendly_level},
        {"name", &R::name},
        {"homepage", &R::homepage},
        {"birthday", &R::birthday},
        {"personal_desc", &R::personal_desc},
        {"info_open_level", &R::info_open_level},
        {"email", &R::email},
        {"email_fixed", &R::email_fixed},
        {"sex", &R::sex},
        {"music", &R::music},
        {"cli_type", &R::cli_type},
        {"cli_ver", &R::cli_ver},
        {"psp_status", &R::psp_status},
        {"vitality", &R::vitality},
        {"friend_relation", &R::friend_relation},
        {"show_name", &R::show_name},
        {"show_name_type", &R::show_name_type},
        {"korvaer_info", &R::korvaer_info},
        {"phone", &R::phone},
        {"req_phone", &R::req_phone},
        {"wealth", &R::wealth},
    };
    return fields;
}

// The person query's fields when the caller names none.
constexpr const char* kDefaultFields =
    "korvaid;status;nickname;personal_comment;head;name;birthday;personal_desc;sex;team_id;"
    "cli_type;friendly_level;friend_relation;korvaer_info;email;phone;friendee_relation";

// Puts a semicolon before each item but the first: 7 and 8 become "7;8", a single item has none,
// and an empty list gives empty text.
template <class T, class Format>
std::string joined(const std::vector<T>& items, Format format) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ";") + format(items[i]);
    }
    return out;
}

bool isElement(const pugi::xml_node& node) {
    return node.type() == pugi::node_element;
}

ErrorPtr operationError(const char* text) {
    return makeError(kLibraryErrorDomain, -1, text);
}

// Reads one device per child element. The stamp belongs to the whole list and is copied into each
// device. The local test is passed in because the two callers decide it differently: one by device
// name, the other by platform. It runs after the other fields are set, since it looks at them.
std::vector<ZuIMSConDeviceResouce> devicesOf(
    const pugi::xml_node& list, int64_t stamp,
    const std::function<bool(const ZuIMSConDeviceResouce&)>& local) {
    std::vector<ZuIMSConDeviceResouce> devices;
    for (const pugi::xml_node& item : list.children()) {
        if (!isElement(item)) {
            continue;
        }
        ZuIMSConDeviceResouce device;
        device.platform = attributeIntValue(item, "platform", 0);
        device.time = attributeLonglongValue(item, "time", 0);
        device.device = attributeStringValue(item, "device");
        device.location = attributeStringValue(item, "location");
        device.timestamp = stamp;
        device.isLocal = local(device);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace

// ---- Person records -------------------------------------------------------------------------

std::shared_ptr<wire::ZuIMSContactResult> wire::ZuIMSContactResult::fromElement(
    const pugi::xml_node& element) {
    auto person = std::make_shared<wire::ZuIMSContactResult>();
    for (const Field& field : personFields()) {
        const char* name = field.name;
        // The visit calls the function with the member pointer the row holds, and the member's
        // type picks the conversion at compile time. Numbers fall back to 0 and flags to false;
        // text has no fallback value here.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(person.get()->*member)>;
                if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                    person.get()->*member = attributeStringValue(element, name);
                } else if constexpr (std::is_same_v<T, bool>) {
                    person.get()->*member = attributeBoolValue(element, name, false);
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    person.get()->*member = attributeLonglongValue(element, name, 0);
                } else {
                    person.get()->*member = static_cast<T>(attributeIntValue(element, name, 0));
                }
            },
            field.member);
    }
    // The camera under its old name.
    if (!element.attribute("has_camera")) {
        // Read just when has_camera is absent, so has_camera="0" wins over camera="1".
        person->has_camera = attributeBoolValue(element, "camera", false);
    }
    return person;
}

// Searches the table row by row. Flags and numbers come back as int64_t, so true reads as 1. An
// unknown name and a text that is absent both give an empty Value. The old camera name is no key
// here, as it has no row.
ZUIMSObject::Value wire::ZuIMSContactResult::valueForKey(const std::string& key) const {
    for (const Field& field : personFields()) {
        if (key != field.name) {
            continue;
        }
        return std::visit(
            [&](auto member) -> ZUIMSObject::Value {
                const auto& value = this->*member;
                using T = std::remove_cvref_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                    return value ? ZUIMSObject::Value(*value) : ZUIMSObject::Value();
                } else {
                    return static_cast<int64_t>(value);
                }
            },
            field.member);
    }
    return {};
}

// ---- Person query ----------------------------------------------------------------------------

ZUIMSConQueryObject::ZUIMSConQueryObject() {
    cmd = "contact";
    method = "query";
    ver = 4;
}

ZUIMSPacketPtr ZUIMSConQueryObject::toPacketWithSeq(uint32_t seq, int64_t senderID) {
    // The sender is stored in the object, so building a packet changes the query object;
    // contactQureyWithParam therefore takes it by non-const reference.
    uid = senderID;
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(cmd, seq, false, ver);
    packet->addHeader("method", method);
    packet->addLonglongHeader("uid", uid);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node query = document.append_child("query");
    const auto text = [](const std::string& s) { return s; };
    const auto number = [](int64_t n) { return std::to_string(n); };
    addAttribute(query, "fields",
                 queryFields && !queryFields->empty() ? joined(*queryFields, text)
                                                      : std::string(kDefaultFields));
    if (uids) {
        // Ids 5 and 9 give id="5;9". An empty list still writes an empty id attribute, unlike
        // timestamp, which is left out when its list is empty.
        query.append_attribute("id") = joined(*uids, number).c_str();
    }
    if (timestamps && !timestamps->empty()) {
        addAttribute(query, "timestamp", joined(*timestamps, number));
    }
    if (phones) {
        // The flag follows the list: present but empty gives is_phone="false" with empty phones,
        // and an absent list writes neither attribute.
        query.append_attribute("is_phone") = phones->empty() ? "false" : "true";
        query.append_attribute("phones") = joined(*phones, text).c_str();
    }
    packet->addTextContent(compactXMLString(query));
    return packet;
}

std::pair<std::shared_ptr<ZuIMSContactResponse>, ErrorPtr> ZUIMSContactModule::queryResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSContactResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        // A failed parse is reported twice: in the response's own error and in the second half of
        // the pair, which is made from the parser's failure. The ackCode set above is kept.
        result->error = operationError("contactQureyWithParam parse xml failed.");
        return {result, social::parserError(failure)};
    }
    // Created before the loop, so a valid reply with no persons gives an empty list, while a
    // failed one leaves data without a list.
    result->data.emplace();
    for (const pugi::xml_node& item : root.children()) {
        if (isElement(item)) {
            result->data->push_back(wire::ZuIMSContactResult::fromElement(item));
        }
    }
    return {result, ErrorPtr{}};
}

void ZUIMSContactModule::contactQureyWithParam(
    ZUIMSConQueryObject& param, Completion<std::shared_ptr<ZuIMSContactResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = param.toPacketWithSeq(client->getNextSeq(), client->getCurrentUserID());
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(result),
                                              [](const ZUIMSPacket& r) { return queryResult(r); }));
}

// ---- Online contacts and own devices ----------------------------------------------------------

std::pair<std::shared_ptr<ZuIMSConQueryOnlineResult>, ErrorPtr> ZUIMSContactModule::onlineResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSConQueryOnlineResult>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error = operationError("contactQureyOnlineWithParam parse xml failed.");
        return {result, social::parserError(failure)};
    }
    // The online list is created when the attribute is there; without it the member stays absent,
    // which a caller can tell from a list that was sent.
    if (const auto list = attributeStringValue(root, "list")) {
        result->online.emplace();
        size_t start = 0;
        while (true) {
            // For "12,7" the comma is at 2, so "12" is cut from 0 and start becomes 3; then no
            // comma is found and the rest, "7", ends the loop. The text gives one number more than
            // it has commas. After a trailing comma start equals the length, which substr accepts
            // and answers with an empty piece.
            const size_t comma = list->find(',', start);
            result->online->push_back(PacketNumbers::leadingInteger(std::string_view(*list).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return {result, ErrorPtr{}};
}

void ZUIMSContactModule::contactQureyOnlineWithParam(
    const ZuIMSConQueryOnlineObject& param,
    Completion<std::shared_ptr<ZuIMSConQueryOnlineResult>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "contact", "queryonline", 1);
    packet->addLonglongHeader("lastid", param.lastid);
    packet->addIntHeader("count", param.count);
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet, replyWithError(std::move(result), [](const ZUIMSPacket& r) {
                           return onlineResult(r);
                       }));
}

// A device counts as local when its name equals localDevice; one without a name does not match.
// The devices sit below a contact element, which also carries the timestamp, whereas
// multi_client_notify reads them straight from the root.
std::pair<std::shared_ptr<ZuIMSConDeviceResponse>, ErrorPtr> ZUIMSContactModule::deviceResult(
    const ZUIMSPacket& reply, const std::string& localDevice) {
    auto result = std::make_shared<ZuIMSConDeviceResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, reply, failure);
    if (!root) {
        result->error = operationError("contactQureyOnlineDeviceWithResult parse xml failed.");
        return {result, social::parserError(failure)};
    }
    const pugi::xml_node contact = elementForName(root, "contact");
    result->data = devicesOf(
        contact, attributeLonglongValue(contact, "timestamp", 0),
        [&](const ZuIMSConDeviceResouce& d) { return d.device && *d.device == localDevice; });
    return {result, ErrorPtr{}};
}

void ZUIMSContactModule::contactQureyOnlineDeviceWithResult(
    Completion<std::shared_ptr<ZuIMSConDeviceResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = social::requestPacket(*client, "contact", "query", 3);
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node query = document.append_child("query");
    addAttribute(query, "fields", std::string_view("resource"));
    addAttribute(query, "id", client->getCurrentUserID());
    packet->addTextContent(compactXMLString(query));
    logPacket(*packet);
    // Read now and captured by value, because the reply can be handled after this function has
    // returned.
    const std::string localDevice = client->getDeviceName();
    client->sendPacket(packet,
                       replyWithError(std::move(result), [localDevice](const ZUIMSPacket& r) {
                           return deviceResult(r, localDevice);
                       }));
}

// ---- Notices ----------------------------------------------------------------------------------

const ZUIMSMoudle::NoticeTable& ZUIMSContactModule::notices() const {
    // The key is the method header that dispatchNotice passes to handleNotice. Entries name member
    // functions, not objects, so one table serves all instances.
    static const NoticeTable table = {
        {"notify", noticeEntry<ZUIMSContactModule, &ZUIMSContactModule::notify>},
        {"multi_client_notify",
         noticeEntry<ZUIMSContactModule, &ZUIMSContactModule::multi_client_notify>},
        {"active_notify", noticeEntry<ZUIMSContactModule, &ZUIMSContactModule::active_notify>},
    };
    return table;
}

void ZUIMSContactModule::notify(const ZUIMSPacketPtr& packet) {
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, *packet, failure);
    std::shared_ptr<wire::ZuIMSContactResult> person;
    if (!root) {
        // A body that does not parse still yields an event, with an otherwise unfilled person that
        // carries the error.
        person = std::make_shared<wire::ZuIMSContactResult>();
        person->error = operationError("contact:notify parse xml failed.");
    } else {
        person = wire::ZuIMSContactResult::fromElement(root);
        // Records what the notice mentions: the attributes imid, status and nickname leave status
        // and nickname. Names are taken as sent, including ones that have no row in the field
        // table.
        for (const pugi::xml_attribute& a : root.attributes()) {
            if (std::string_view(a.name()) != "imid") {
                person->changedProperties.emplace_back(a.name());
            }
        }
    }
    person->ackCode = packet->getResponseCode();
    event->setData(person);
    auto client = client_.lock();
    if (!client) {
        return;
    }
    client->dispatchServerEvent(event);
    // A notice about oneself also tells the own account's devices.
    if (person->imid != 0 && person->imid == client->getCurrentUserID()) {
        // The same packet is parsed again, now with its child elements as devices; without such
        // children nothing more is sent. The check for 0 keeps a notice without an imid from
        // matching.
        multi_client_notify(packet);
    }
}

void ZUIMSContactModule::multi_client_notify(const ZUIMSPacketPtr& packet) {
    // The event name is fixed rather than taken from the packet, so the observer sees the same
    // name when notify passes in a contact packet.
    auto event = std::make_shared<ZUIMSEventImpl>("zumulitclient", "multi_client_notify");
    auto notice = std::make_shared<ZuIMSConDeviceResponse>();
    notice->ackCode = packet->getResponseCode();
    pugi::xml_document document;
    BodyFailure failure;
    const pugi::xml_node root = social::parseReplyBody(document, *packet, failure);
    if (!root) {
        notice->error = operationError("multi_client_notify parse xml failed.");
    } else {
        if (!root.find_child([](const pugi::xml_node& n) { return isElement(n); })) {
            return;  // no devices: nothing to tell
        }
        // Here platform 4 marks the local device, the same number logLine writes; no device name
        // is compared.
        notice->data = devicesOf(root, attributeLonglongValue(root, "timestamp", 0),
                                 [](const ZuIMSConDeviceResouce& d) { return d.platform == 4; });
    }
    event->setData(notice);
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

// Writes a log line and nothing else; no event reaches the observer.
void ZUIMSContactModule::active_notify(const ZUIMSPacketPtr&) {
    LogHelper::logWithLevel(0, LogHelper::makeTag(__func__, __LINE__), "active_notify");
}

}  // namespace quenda
