/*
 * Connects the "event" and "appcenter" namespaces to the client, in both directions. For an
 * incoming notice, the table from notices() leads to a handler that fills a record from the
 * packet's headers and XML body, and raiseEvent wraps that record in a ZUIMSEventImpl for the
 * client to dispatch. For an outgoing request, a method locks the weak client reference, builds a
 * packet and gives the caller's completion to sendPacket. Event requests are built on the calling
 * thread, the other sends on the global dispatch queue. If the client is already gone, a send
 * returns without building anything.
 */
#include "model/protocol/ZUIMSEventModule.h"

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSEvent.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// The returned node is only a handle into document, so the caller has to keep the document alive
// until the node has been turned into text.
pugi::xml_node eventElement(pugi::xml_document& document, const std::string& source,
                            const std::string& type, const std::string& key) {
    pugi::xml_node event = document.append_child("event");
    PacketXml::addAttribute(event, "source", source);
    PacketXml::addAttribute(event, "type", type);
    PacketXml::addAttribute(event, "key", key);
    return event;
}

}  // namespace

// Header fields are overwritten on each call, but the XML fields are touched only when the body
// parses. A record that is reused could therefore mix new headers with old body values, which is
// why the handlers start from a fresh one.
void ZUIMSEventFields::updateFromPacket(const ZUIMSPacket& packet) {
    chatType = EChatType(packet.getIntHeader("type", 0));
    toUID = packet.getLonglongHeader("to", 0);
    fromUID = packet.getLonglongHeader("from", 0);
    baseMsgID = packet.getLonglongHeader("basemsgid", 0);
    mid = packet.getLonglongHeader("mid", 0);
    // The header value is scaled by 1000 to fit the millisecond field: 1700000000 becomes
    // 1700000000000, and a missing header stays 0.
    time = packet.getLonglongHeader("time", 0) * 1000;
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, packet.getTextContent());
    // The header fields are already set here, so a notice with an unreadable body still yields a
    // usable chat type and ids.
    if (!root) {
        return;
    }
    using PacketXml::attributeStringValue;
    // Only a direct child of the root is found; a command nested deeper would not be seen.
    if (const pugi::xml_node issue = root.child("issue_command")) {
        const auto name = attributeStringValue(issue, "command");
        const pugi::xml_node params = issue.child("params");
        if (name == "set_log_level") {
            log_level = attributeStringValue(params, "log_level");
            duration = attributeStringValue(params, "duration");
        } else if (name == "upload_log") {
            b_tstamp = attributeStringValue(params, "b_tstamp");
            e_tstamp = attributeStringValue(params, "e_tstamp");
            dst_url = attributeStringValue(params, "dst_url");
        }
        // The command is recorded only when its parameters were read above, so a consumer can use
        // it to tell which group of fields to look at. A missing name matches neither text,
        // because an empty optional never equals a string.
        if (name == "set_log_level" || name == "upload_log") {
            command = name;
            trace_id = attributeStringValue(issue, "trace_id");
            plat = attributeStringValue(issue, "plat");
        }
    }
    // Read whether or not a command was found, so one notice can carry both an event and a
    // command.
    source = attributeStringValue(root, "source");
    type = attributeStringValue(root, "type");
    key = attributeStringValue(root, "key");
}

// Entries are appended to whatever the list already holds. No check of root is needed: after a
// failed parse it is a null node, and pugixml gives such a node an empty child range, so the list
// simply gains nothing.
void ZUIMSEventAppCenterObjects::updateFromPacket(const ZUIMSPacket& packet) {
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, packet.getTextContent());
    for (const pugi::xml_node& child : root.children("notify")) {
        // The values are matched to the struct by position, and all three are 64-bit integers, so
        // a swapped pair would still compile.
        AppCenters.push_back({PacketXml::attributeLonglongValue(child, "appid", 0),
                              PacketXml::attributeLonglongValue(child, "corpid", 0),
                              PacketXml::attributeLonglongValue(child, "last_update", 0)});
    }
}

// Works like the app centre list above, with "ack" children. Here too the order of the four reads
// has to follow the order of the struct's fields.
void ZUIMSEventAppCenterReadAckObjects::updateFromPacket(const ZUIMSPacket& packet) {
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, packet.getTextContent());
    for (const pugi::xml_node& child : root.children("ack")) {
        AppCenters.push_back({PacketXml::attributeLonglongValue(child, "from", 0),
                              PacketXml::attributeLonglongValue(child, "to", 0),
                              PacketXml::attributeLonglongValue(child, "corpid", 0),
                              PacketXml::attributeLonglongValue(child, "last_read", 0)});
    }
}

// ---- Requests ----------------------------------------------------------------------------

void ZUIMSEventModule::sendEventRequestWithObj(const ZUIMSEventRequestObject& request,
                                               PacketResult result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // The sender is taken from the client rather than from the request, so request.fromUID has no
    // effect on the packet.
    const int64_t self = client->getCurrentUserID();
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("event", client->getNextSeq(), false, 1);
    packet->addHeader("method", "event_request");
    packet->addIntHeader("xp-type", 1);
    packet->addLonglongHeader("uid", self);
    packet->addLonglongHeader("from", self);
    packet->addLonglongHeader("to", request.toUID);
    packet->addLonglongHeader("time", request.time);
    packet->addLonglongHeader("basemsgid", request.baseMsgID);
    packet->addLonglongHeader("type", static_cast<int32_t>(request.chatType));
    packet->addLonglongHeader("s_basemsgid", request.s_baseMsgID);
    pugi::xml_document document;
    // Unset optionals go out as empty strings. The document stays in scope until the element has
    // been serialised below.
    const pugi::xml_node event = eventElement(document, request.source.value_or(""),
                                              request.type.value_or(""), request.key.value_or(""));
    packet->addTextContent(PacketXml::compactXMLString(event));
    // The chat type is already in the "type" header; the packet's own type field is changed for
    // public accounts only, and before the packet is handed over.
    if (request.chatType == EChatType::PublicAccount) {
        packet->type = 1;
    }
    logPacket(*packet);
    client->sendPacket(packet, std::move(result));
}

// Copies the event into a task for the global queue, so the caller may discard its object at once.
// Of that copy, only toUID, chatType and the three strings reach the packet.
void ZUIMSEventModule::sendEventEventWithObj(const ZUIMSEventEventObject& event,
                                             PacketResult result) {
    // The task's captures are const, but the completion behind the shared pointer is not, so the
    // task can still move it into sendPacket.
    auto shared = std::make_shared<PacketResult>(std::move(result));
    // The task holds neither the module nor a strong client reference, so waiting in the queue
    // does not prolong the life of either.
    std::weak_ptr<ZUIMSClient> weak = client_;
    ExecutionHelper::invokeQueue(DispatchQueue::global(), [weak, event, shared] {
        auto client = weak.lock();
        if (!client) {
            return;
        }
        const int64_t self = client->getCurrentUserID();
        auto packet = std::make_shared<ZUIMSPacket>();
        packet->addCmdLine("event", client->getNextSeq(), false, 1);
        packet->addHeader("method", "event");
        packet->addIntHeader("xp-type", 1);
        packet->addLonglongHeader("uid", self);
        packet->addLonglongHeader("from", self);
        packet->addLonglongHeader("to", event.toUID);
        pugi::xml_document document;
        const pugi::xml_node element = eventElement(document, event.source, event.type, event.key);
        packet->addTextContent(PacketXml::compactXMLString(element));
        if (event.chatType == EChatType::PublicAccount) {
            packet->type = 1;
        }
        // This empties the shared completion, so the task is good for a single run.
        client->sendPacket(packet, std::move(*shared));
    });
}

// Sends all acks in one packet, one child element for each. An empty list still produces a packet,
// with a root element that has no children.
void ZUIMSEventModule::sendReadAckWithObj(const ZUIMSEventAppCenterReadAckObjects& acks,
                                          PacketResult result) {
    auto shared = std::make_shared<PacketResult>(std::move(result));
    std::weak_ptr<ZUIMSClient> weak = client_;
    ExecutionHelper::invokeQueue(DispatchQueue::global(), [weak, acks, shared] {
        auto client = weak.lock();
        if (!client) {
            return;
        }
        auto packet = std::make_shared<ZUIMSPacket>();
        packet->addCmdLine("appcenter", client->getNextSeq(), false, 1);
        packet->addHeader("method", "appcenter_read_ack");
        pugi::xml_document document;
        pugi::xml_node root = document.append_child("appcenter_read_ack");
        for (const auto& ack : acks.AppCenters) {
            pugi::xml_node child = root.append_child("ack");
            PacketXml::addAttribute(child, "from", ack.from);
            PacketXml::addAttribute(child, "to", ack.to);
            PacketXml::addAttribute(child, "last_read", ack.lastRead);
            PacketXml::addAttribute(child, "corpid", ack.corpID);
        }
        packet->addTextContent(PacketXml::compactXMLString(root));
        client->sendPacket(packet, std::move(*shared));
    });
}

// Being static, it needs no module, so the reply lambda that calls it can run after the module has
// been destroyed.
std::shared_ptr<ZuIMSAppCenterStatusResponse> ZUIMSEventModule::appStatusResult(
    const ZUIMSPacket& reply) {
    auto response = std::make_shared<ZuIMSAppCenterStatusResponse>();
    response->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    // The response code was stored before parsing, so a caller gets it together with the error,
    // and data stays empty.
    if (!root) {
        response->error = replyBodyError("appCenterAppStatusAckWithResult", "parse xml failed.");
        return response;
    }
    for (const pugi::xml_node& child : root.children()) {
        // The element's name is not checked; only nodes that are not elements, such as text or
        // comments, are passed over.
        if (child.type() != pugi::node_element) {
            continue;
        }
        ZuIMSAppCenterAppStatus status{PacketXml::attributeLonglongValue(child, "appid", 0),
                                       PacketXml::attributeLonglongValue(child, "corpid", 0),
                                       PacketXml::attributeLonglongValue(child, "last_read", 0),
                                       PacketXml::attributeLonglongValue(child, "last_update", 0),
                                       PacketXml::attributeLonglongValue(child, "unread_count", 0)};
        // A missing "appid" reads as 0, so this drops rows that name no app. Rows with the ids 7,
        // none and 9 give two statuses.
        if (status.appid != 0) {
            response->data.push_back(status);
        }
    }
    return response;
}

void ZUIMSEventModule::appCenterQueryAppStatusWithResult(
    Completion<std::shared_ptr<ZuIMSAppCenterStatusResponse>> result) {
    std::weak_ptr<ZUIMSClient> weak = client_;
    // The lambda is mutable because it moves its captured completion onward when it runs.
    ExecutionHelper::invokeQueue(
        DispatchQueue::global(), [weak, result = std::move(result)]() mutable {
            auto client = weak.lock();
            if (!client) {
                return;
            }
            auto packet = std::make_shared<ZUIMSPacket>();
            packet->addCmdLine("appcenter", client->getNextSeq(), false, 1);
            packet->addHeader("method", "get_latest_appcenters");
            packet->addHeader("count", "80");
            packet->endHeader();
            client->sendPacket(
                packet, replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                    return appStatusResult(reply);
                }));
        });
}

// ---- Notices -----------------------------------------------------------------------------

const ZUIMSMoudle::NoticeTable& ZUIMSEventModule::notices() const {
    // Built once, on the first call, and shared by all instances. The keys are the method names of
    // the notices, so a new notice needs both a handler and an entry here.
    static const NoticeTable table = {
        {"event_request", noticeEntry<ZUIMSEventModule, &ZUIMSEventModule::event_request>},
        {"event_notify", noticeEntry<ZUIMSEventModule, &ZUIMSEventModule::event_notify>},
        {"appcenter_notify", noticeEntry<ZUIMSEventModule, &ZUIMSEventModule::appcenter_notify>},
        {"appcenter_read_ack_notify",
         noticeEntry<ZUIMSEventModule, &ZUIMSEventModule::appcenter_read_ack_notify>},
    };
    return table;
}

namespace {
// The record is stored in the event's std::any by value under its exact type, so a receiver has to
// name that same type in its any_cast, for example ZUIMSEventNotifyObject for "event_notify".
template <class Record>
void raiseEvent(ZUIMSMoudle& module, const ZUIMSPacketPtr& packet, Record record) {
    auto event = std::make_shared<ZUIMSEventImpl>(
        packet->wsCmd, packet->getStringHeader("method", ""), std::move(record));
    // With the client gone there is nobody to tell, and the event is discarded.
    if (auto client = module.client()) {
        client->dispatchServerEvent(event);
    }
}
}  // namespace

// Only requests of public account chats are raised; for other chat types the record is filled and
// then dropped.
void ZUIMSEventModule::event_request(const ZUIMSPacketPtr& packet) {
    ZUIMSEventRequestObject record;
    record.updateEventRequestFromPacket(*packet);
    if (record.chatType == EChatType::PublicAccount) {
        raiseEvent(*this, packet, record);
    }
}

void ZUIMSEventModule::event_notify(const ZUIMSPacketPtr& packet) {
    ZUIMSEventNotifyObject record;
    record.updateEventNotifyFromPacket(*packet);
    if (record.chatType == EChatType::PublicAccount) {
        raiseEvent(*this, packet, record);
    }
}

// Has no chat filter, and raises the event even when the body gave no entries, so a receiver must
// accept an empty list.
void ZUIMSEventModule::appcenter_notify(const ZUIMSPacketPtr& packet) {
    ZUIMSEventAppCenterObjects record;
    record.updateFromPacket(*packet);
    raiseEvent(*this, packet, record);
}

void ZUIMSEventModule::appcenter_read_ack_notify(const ZUIMSPacketPtr& packet) {
    ZUIMSEventAppCenterReadAckObjects record;
    record.updateFromPacket(*packet);
    raiseEvent(*this, packet, record);
}

}  // namespace quenda
