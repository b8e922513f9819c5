/*
 * Sends the "query" requests for history, contacts and operation lists and turns their replies
 * into result objects. Each query function fills a ZUIMSPacket with a first line, headers and
 * often an XML body, then gives it to the client with a handler that converts the reply. Some
 * requests are built on the global queue, the others on the calling thread; either way the client
 * is held weakly and locked before use. Binary bodies are cut into length-prefixed records, and
 * every embedded packet goes through parseFromBuffer again.
 */
#include "model/protocol/ZUIMSQueryModule.h"

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

uint32_t queryBigEndian32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift, since shifting an int by 24 could reach
    // its sign bit. 00 00 01 02 reads 258.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// Records lie back to back: 16 bytes of header, with the time at offset 8 and the packet length at
// 12, both big-endian, then the packet. Offsets are stored instead of pointers or copies, so a
// span is usable only with the same body. An empty body is whole and gives no spans.
bool ZuIMSGetOfflineMsgResult::splitOfflineRecords(const std::vector<uint8_t>& body,
                                                   std::vector<RecordSpan>& out) {
    size_t pos = 0;
    // pos never passes the end, because each length is checked below, so the unsigned subtraction
    // cannot wrap.
    while (body.size() - pos >= 16) {
        const uint8_t* record = body.data() + pos;
        const auto length = static_cast<int32_t>(queryBigEndian32(record + 12));
        // A length with the top bit set turns negative and is refused. In a body of 40 bytes the
        // first record may claim at most 24. Spans already stored stay in out.
        if (length < 0 || static_cast<size_t>(length) > body.size() - pos - 16) {
            return false;
        }
        out.push_back({queryBigEndian32(record + 8), pos + 16, static_cast<uint32_t>(length)});
        pos += 16 + static_cast<size_t>(length);
    }
    // Between 1 and 15 leftover bytes make the result false.
    return pos == body.size();
}

bool ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(const std::vector<uint8_t>& body,
                                                       std::vector<ZuIMSOfflineMsgInfo>& out) {
    std::vector<RecordSpan> spans;
    const bool whole = splitOfflineRecords(body, spans);
    for (const auto& span : spans) {
        auto packet = std::make_shared<ZUIMSPacket>();
        // A record whose packet does not parse is skipped without changing the return value, which
        // tells only whether the cutting reached the end. Spans found before a broken length are
        // still used.
        if (packet->parseFromBuffer(body.data() + span.packetOffset, span.packetLength)) {
            out.push_back({span.offlineTime, packet});
        }
    }
    return whole;
}

const ZUIMSMoudle::NoticeTable& ZUIMSQueryModule::notices() const {
    // Built on the first call and shared by every ZUIMSQueryModule.
    static const NoticeTable table = {
        {"offline_msg_notify",
         noticeEntry<ZUIMSQueryModule, &ZUIMSQueryModule::offline_msg_notify>},
    };
    return table;
}

std::shared_ptr<ZuIMSGetOfflineMsgResult> ZUIMSQueryModule::offlineResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSGetOfflineMsgResult>();
    result->ackCode = reply.getResponseCode();
    // With any other code, including the -1 of a missing Code header, only ackCode is filled.
    if (result->ackCode != 200 && result->ackCode != 210) {
        return result;
    }
    result->offlineType = reply.getIntHeader("type", 0);
    // The id header depends on the type: 3 reads "tid", 1 reads "gid", and other types leave
    // offlineId at its initial value. queryGetOfflienMsgWithParam sends the id by the same rule.
    if (result->offlineType == 3) {
        result->offlineId = reply.getLonglongHeader("tid", 0);
    } else if (result->offlineType == 1) {
        result->offlineId = reply.getLonglongHeader("gid", 0);
    }
    result->lastTime = reply.getLonglongHeader("last_time", 0);
    result->lastID = reply.getLonglongHeader("last_id", 0);
    // Raw bytes, not getTextContent, whose filter could drop bytes of the binary records. They are
    // not cut up here; extractOfflineMsgPacket does that.
    result->messageData = reply.getContent();
    return result;
}

std::shared_ptr<ZuIMSGetOfflineMsgResult> ZUIMSQueryModule::diffResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSGetOfflineMsgResult>();
    result->ackCode = reply.getResponseCode();
    const int32_t code = result->ackCode;
    // Accepts 201 and 202 besides the codes offlineResult takes; queryGetLastMessagesWithParam
    // narrows the set again.
    if (code != 200 && code != 201 && code != 202 && code != 210) {
        return result;
    }
    const int32_t type = reply.getIntHeader("type", 0);
    if (type == 0) {
        result->chatType = EChatType::Person;
    } else if (type == 1) {
        result->chatType = EChatType::Group;
        result->gid = reply.getLonglongHeader("gid", 0);
    } else {
        // Types other than 0 and 1 keep their messages but get no gid.
        result->chatType = EChatType(0);
    }
    result->lastTime = reply.getLonglongHeader("last_time", 0);
    result->lastID = reply.getLonglongHeader("last_id", 0);
    result->messageData = reply.getContent();
    return result;
}

void ZUIMSQueryModule::queryGetOfflienMsgWithParam(
    const ZuIMSGetOfflineMsgRequestObject& param,
    Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result) {
    std::weak_ptr<ZUIMSClient> weak = client_;
    // param is copied and the completion moved in, since the block may run after this function has
    // returned. mutable allows the completion to be moved out again, so the block is good for one
    // run.
    auto send = [weak, param, result = std::move(result)]() mutable {
        auto client = weak.lock();
        if (!client) {
            return;  // the completion reports itself lost
        }
        auto packet = std::make_shared<ZUIMSPacket>();
        // Version 4 is written as "4.0". The sequence number is drawn inside the block, so it
        // follows the order in which the blocks run, not the order of the calls.
        packet->addCmdLine("query", client->getNextSeq(), false, 4);
        packet->addHeader("method", "get_offline_msg");
        packet->addLonglongHeader("uid", client->getCurrentUserID());
        packet->addLonglongHeader("start_time", param.startTime);
        packet->addLonglongHeader("start_id", param.startID);
        if (param.offlineType == 1) {
            packet->addLonglongHeader("gid", param.offlineId);
        } else if (param.offlineType == 3) {
            packet->addLonglongHeader("tid", param.offlineId);
        }
        packet->endHeader();
        client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                               return offlineResult(reply);
                           }));
    };
    // The module lives as long as its client; the block checks the client first.
    ExecutionHelper::invokeQueue(DispatchQueue::global(), std::move(send));
}

void ZUIMSQueryModule::queryGetDiffMsgsWithParam(
    const ZuIMSGetDiffMsgsRequest& param,
    Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result) {
    // Unlike queryGetOfflienMsgWithParam, this works on the calling thread. Without a client, the
    // completion is released uncalled when the function returns.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("query", client->getNextSeq(), false, 1);
    packet->addHeader("method", "get_diff_msgs");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("get_diff_msgs");
    PacketXml::addAttribute(root, "type", int64_t{static_cast<int32_t>(param.type)});
    PacketXml::addAttribute(root, "chat_id", param.chat_id);
    PacketXml::addAttribute(root, "start_msg_id", param.start_msg_id);
    PacketXml::addAttribute(root, "end_msg_id", param.end_msg_id);
    PacketXml::addAttribute(root, "start_s_basemsgid", param.start_s_basemsgid);
    PacketXml::addAttribute(root, "end_s_basemsgid", param.end_s_basemsgid);
    PacketXml::addAttribute(root, "page_size", int64_t{param.page_size});
    // The bind attributes are left out altogether when bind is not set; the batch request always
    // sends its bind headers, empty or not.
    if (param.bind) {
        PacketXml::addAttribute(root, "bind_device_id", param.bind_device_id);
        PacketXml::addAttribute(root, "bind_key", param.bind_key);
    }
    // Must follow the last attribute: the XML is turned into text here, and Content-Length is
    // computed from that text.
    packet->addTextContent(PacketXml::compactXMLString(root));
    logPacket(*packet);
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           return diffResult(reply);
                       }));
}

// ---- History for the message manager ----------------------------------------------------

namespace {

// Starts a request with the headers shared by several queries, method first and then uid. Each
// call draws a new sequence number, so build one packet per send.
ZUIMSPacketPtr queryPacket(ZUIMSClient& client, const char* method, uint32_t version) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("query", client.getNextSeq(), false, version);
    packet->addHeader("method", method);
    packet->addLonglongHeader("uid", client.getCurrentUserID());
    return packet;
}

// Runs `send` on the global queue with the client, when it still exists.
template <class Send>
void onGlobalQueue(std::weak_ptr<ZUIMSClient> weak, Send send) {
    // The block owns send and holds the client weakly, so a queued request does not keep the
    // client alive. If the client is gone, send is destroyed with the block without having run.
    ExecutionHelper::invokeQueue(DispatchQueue::global(), [weak, send = std::move(send)]() mutable {
        if (auto client = weak.lock()) {
            send(*client);
        }
    });
}

}  // namespace

// Reads a two-level body: each child element of the root is one chat, and each child element of a
// chat is one message whose "body" attribute holds a complete packet in Base64.
std::shared_ptr<ZuIMSBatchGetDiffMsgsResult> ZUIMSQueryModule::batchDiffResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSBatchGetDiffMsgsResult>();
    result->ackCode = reply.getResponseCode();
    result->code = result->ackCode;
    // Other codes return before the body is looked at, so a refusal never carries a parse error.
    if (result->ackCode != 200 && result->ackCode != 210) {
        return result;
    }
    result->bind = reply.getBoolHeader("bind", false);
    result->days = reply.getLonglongHeader("days", 0);
    result->is_forward = static_cast<uint32_t>(reply.getLonglongHeader("is_forward", 0));
    // Must outlive the nodes: pugixml handles point into the document's memory.
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        // ackCode and the header values stay set, so the caller sees both the code and the error.
        result->error = replyBodyError("queryBatchGetDiffMsgsWithParam", "parse xml failed.");
        return result;
    }
    using PacketXml::attributeLonglongValue;
    for (const pugi::xml_node& chat : root.children()) {
        // children() can also yield text nodes, which have no attributes.
        if (chat.type() != pugi::node_element) {
            continue;
        }
        ZuIMSBatchGetDiffMsgsRequestContactItemsResponse item;
        item.chatType = EChatType(PacketXml::attributeIntValue(chat, "chat_type", 0));
        item.chat_id = attributeLonglongValue(chat, "chat_id", 0);
        item.start_s_msgid2 = attributeLonglongValue(chat, "start_s_msgid2", 0);
        item.stop_s_msgid2 = attributeLonglongValue(chat, "stop_s_msgid2", 0);
        item.start_s_basemsgid = attributeLonglongValue(chat, "start_s_basemsgid", 0);
        item.stop_s_basemsgid = attributeLonglongValue(chat, "stop_s_basemsgid", 0);
        item.limit_count = attributeLonglongValue(chat, "limit_count", 0);
        item.result = static_cast<uint32_t>(attributeLonglongValue(chat, "result", 0));
        item.next_s_msgid2 = attributeLonglongValue(chat, "next_s_msgid2", 0);
        item.next_s_basemsgid = attributeLonglongValue(chat, "next_s_basemsgid", 0);
        for (const pugi::xml_node& message : chat.children()) {
            const pugi::xml_attribute body = message.attribute("body");
            // pugixml gives an empty attribute for a missing name, and it tests false; a message
            // without a body is passed over.
            if (message.type() != pugi::node_element || !body) {
                continue;
            }
            const std::string text(body.value());
            const auto bytes = DataIMNET::base64Decoded(
                std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            ZUIMSPacket packet;
            // An entry that does not decode to a packet is dropped alone; empty data fails here
            // too, since parseFromBuffer refuses length 0. MsgsArray can therefore be shorter than
            // the chat's list of children.
            if (!packet.parseFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))) {
                continue;
            }
            auto notice = std::make_shared<ZUIMSMsgNotifyObject>();
            notice->updateMsgNotifyFromOffliePacket(packet);
            item.MsgsArray.push_back(notice);
        }
        // Added even when MsgsArray is empty, so result and next_s_msgid2 still reach the caller.
        result->contactMsgArray.push_back(std::move(item));
    }
    return result;
}

void ZUIMSQueryModule::queryBatchGetDiffMsgsWithParam(
    const ZuIMSBatchGetDiffMsgsRequestObject& param,
    const std::vector<ZuIMSBatchGetDiffMsgsRequestContactItemObject>& contacts,
    Completion<std::shared_ptr<ZuIMSBatchGetDiffMsgsResult>> result) {
    // The lambda below is not mutable, so a completion captured by value would be const and could
    // not be moved out. Behind a shared pointer it can.
    auto shared = std::make_shared<decltype(result)>(std::move(result));
    onGlobalQueue(client_, [param, contacts, shared](ZUIMSClient& client) {
        auto packet = queryPacket(client, "batch_get_diff_msgs", 0x10001);
        // An empty value still produces the line "bind_key:"; addHeader would leave the header
        // out.
        packet->addHeaderValueCanbeNull("bind_key", param.bind_key);
        packet->addHeaderValueCanbeNull("bind_device_id", param.bind_device_id);
        packet->addIntHeader("is_forward", param.is_forward);
        packet->addLonglongHeader("total_msg_count", param.total_msg_count);
        pugi::xml_document document;
        // All contacts go into one request; an empty list still sends a contact_set element.
        pugi::xml_node root = document.append_child("contact_set");
        for (const auto& c : contacts) {
            pugi::xml_node contact = root.append_child("contact");
            // The cast through uint32_t turns a negative chat type into a large positive number,
            // -1 into 4294967295.
            PacketXml::addAttribute(
                contact, "chat_type",
                int64_t{static_cast<uint32_t>(static_cast<int32_t>(c.chatType))});
            PacketXml::addAttribute(contact, "chat_id", c.chat_id);
            PacketXml::addAttribute(contact, "start_s_msgid2", c.start_s_msgid2);
            PacketXml::addAttribute(contact, "stop_s_msgid2", c.stop_s_msgid2);
            PacketXml::addAttribute(contact, "start_s_basemsgid", c.start_s_basemsgid);
            PacketXml::addAttribute(contact, "stop_s_basemsgid", c.stop_s_basemsgid);
            PacketXml::addAttribute(contact, "limit_count", c.limit_count);
        }
        packet->addTextContent(PacketXml::compactXMLString(root));
        // The completion is moved out of shared, so this block may send once only. The parse-error
        // handler goes with the result functions that can set error.
        client.sendPacket(
            packet, replyHandlerWithParseError(std::move(*shared), [](const ZUIMSPacket& reply) {
                return batchDiffResult(reply);
            }));
    });
}

std::shared_ptr<ZuIMSGetMsgCalendarResult> ZUIMSQueryModule::calendarResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSGetMsgCalendarResult>();
    result->ackCode = reply.getResponseCode();
    // ackCode is -1 without a Code header, which the cast turns into 4294967295; test ackCode for
    // a missing code.
    result->code = static_cast<uint32_t>(result->ackCode);
    if (result->ackCode != 200 && result->ackCode != 210) {
        return result;
    }
    result->bind = reply.getBoolHeader("bind", false);
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("queryGetMsgCalendarWithParam", "parse xml failed.");
        return result;
    }
    using PacketXml::attributeLonglongValue;
    // The calendar's own fields sit on the root element, and each child element is one day with
    // its time and message count.
    result->result = attributeLonglongValue(root, "result", 0);
    result->chatType = EChatType(PacketXml::attributeIntValue(root, "chat_type", 0));
    result->chat_id = attributeLonglongValue(root, "chat_id", 0);
    result->start_time = attributeLonglongValue(root, "start_time", 0);
    result->end_time = attributeLonglongValue(root, "end_time", 0);
    for (const pugi::xml_node& day : root.children()) {
        if (day.type() == pugi::node_element) {
            result->daysArray.push_back(
                {static_cast<uint32_t>(attributeLonglongValue(day, "time", 0)),
                 static_cast<uint32_t>(attributeLonglongValue(day, "msg_cnt", 0))});
        }
    }
    return result;
}

void ZUIMSQueryModule::queryGetMsgCalendarWithParam(
    const ZuIMSGetMsgCalendarRequestObject& param,
    Completion<std::shared_ptr<ZuIMSGetMsgCalendarResult>> result) {
    auto shared = std::make_shared<decltype(result)>(std::move(result));
    onGlobalQueue(client_, [param, shared](ZUIMSClient& client) {
        auto packet = queryPacket(client, "msg_calendar", 0x10001);
        packet->addHeaderValueCanbeNull("bind_key", param.bind_key);
        packet->addHeaderValueCanbeNull("bind_device_id", param.bind_device_id);
        pugi::xml_document document;
        // One chat per request, so contact is the root itself, without a contact_set around it.
        pugi::xml_node contact = document.append_child("contact");
        PacketXml::addAttribute(
            contact, "chat_type",
            int64_t{static_cast<uint32_t>(static_cast<int32_t>(param.chatType))});
        PacketXml::addAttribute(contact, "chat_id", param.chat_id);
        PacketXml::addAttribute(contact, "start_time", param.start_time);
        PacketXml::addAttribute(contact, "end_time", param.end_time);
        packet->addTextContent(PacketXml::compactXMLString(contact));
        client.sendPacket(
            packet, replyHandlerWithParseError(std::move(*shared), [](const ZUIMSPacket& reply) {
                return calendarResult(reply);
            }));
    });
}

// ---- Service-account messages --------------------------------------------------------------

std::vector<ZuIMSGetPublicOfflineMsgResult::Entry>
ZuIMSGetPublicOfflineMsgResult::extractPublicOfflineMsgFromPacket(
    const std::vector<uint8_t>& body) {
    // Walks the same records as splitOfflineRecords, but a length that does not fit ends the walk,
    // and the entries found so far are returned without a flag.
    std::vector<Entry> entries;
    size_t pos = 0;
    while (body.size() - pos >= 16) {
        const uint8_t* record = body.data() + pos;
        const auto length = static_cast<int32_t>(queryBigEndian32(record + 12));
        if (length < 0 || static_cast<size_t>(length) > body.size() - pos - 16) {
            break;
        }
        auto packet = std::make_shared<ZUIMSPacket>();
        if (packet->parseFromBuffer(record + 16, length)) {
            // Exactly one half of an entry is set: an "event" packet fills the event pointer, a
            // "msg" packet fills the message with its time from offset 8. Packets with another
            // first field are left out.
            if (packet->wsCmd == "event") {
                entries.push_back({std::make_shared<ZUIMSEventImpl>(
                                       "event", packet->getStringHeader("method", ""), packet),
                                   std::nullopt});
            } else if (packet->wsCmd == "msg") {
                entries.push_back(
                    {nullptr, ZuIMSOfflineMsgInfo{queryBigEndian32(record + 8), packet}});
            }
        }
        // Stands outside the parse check, so a packet that fails to parse costs only its own
        // record, and the walk moves at least 16 bytes each time.
        pos += 16 + static_cast<size_t>(length);
    }
    return entries;
}

void ZUIMSQueryModule::queryGetPubAccountOfflineMsgWithParam(
    const ZuIMSGetPublicOfflineMsgRequest& param,
    Completion<std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>> result) {
    auto shared = std::make_shared<decltype(result)>(std::move(result));
    onGlobalQueue(client_, [param, shared](ZUIMSClient& client) {
        auto packet = std::make_shared<ZUIMSPacket>();
        packet->addCmdLine("query", client.getNextSeq(), false, 0x10001);
        packet->addHeader("method", "get_msg_list");
        packet->addHeader("xp-type", "1");
        packet->addLonglongHeader("uid", client.getCurrentUserID());
        pugi::xml_document document;
        pugi::xml_node list = document.append_child("get_msg_list");
        PacketXml::addAttribute(list, "type", param.type);
        PacketXml::addAttribute(list, "chat_id", param.chatId);
        PacketXml::addAttribute(list, "start_mid", param.startMId);
        PacketXml::addAttribute(list, "order_type", param.orderType);
        PacketXml::addAttribute(list, "size", param.size);
        packet->addTextContent(PacketXml::compactXMLString(list));
        // Not part of the packet text: getPacketBuffer ignores it. It marks the public-account
        // channel and must be set before sendPacket gets the packet.
        packet->type = 1;
        client.sendPacket(packet, replyHandler(std::move(*shared), [](const ZUIMSPacket& reply) {
                              auto r = std::make_shared<ZuIMSGetPublicOfflineMsgResult>();
                              r->ackCode = reply.getResponseCode();
                              // Runs whatever the code is; a reply without a body gives an empty
                              // list.
                              r->data =
                                  ZuIMSGetPublicOfflineMsgResult::extractPublicOfflineMsgFromPacket(
                                      reply.getContent());
                              r->nextMId = reply.getLonglongHeader("next_mid", 0);
                              return r;
                          }));
    });
}

// ---- Recent contacts, last messages, operation list ------------------------------------------

std::shared_ptr<ZuIMSLatestContactsResponse> ZUIMSQueryModule::latestContactsResult(
    const ZUIMSPacket& reply) {
    // The body is parsed whatever the code is, so a refusal without a readable body carries both
    // its code and the parse error.
    auto result = std::make_shared<ZuIMSLatestContactsResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("queryGetLatestContactsWithCount", "parse xml failed.");
        return result;
    }
    using namespace PacketXml;
    for (const pugi::xml_node& c : root.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        ZuIMSQueryGetLatestContactsResponse item;
        item.type = EChatType(attributeIntValue(c, "type", 0));
        item.showtype = attributeIntValue(c, "showtype", 0);
        item.unread_count = attributeIntValue(c, "unread_count", 0);
        item.chat_id = attributeLonglongValue(c, "chat_id", 0);
        item.last_recv_time = attributeLonglongValue(c, "last_recv_time", 0);
        item.last_read = attributeLonglongValue(c, "last_read", 0);
        item.last_recv = attributeLonglongValue(c, "last_recv", 0);
        item.top_timestamp = attributeLonglongValue(c, "top_timestamp", 0);
        item.username = attributeStringValue(c, "username");
        item.showname = attributeStringValue(c, "showname");
        item.groupname = attributeStringValue(c, "groupname");
        item.mchatname = attributeStringValue(c, "mchatname");
        // Only the exact text "true" counts; "1" or "True" read as not set.
        item.at_me = attributeStringValue(c, "at_me") == "true" ? 1 : 0;
        item.is_top = attributeStringValue(c, "is_top") == "true";
        result->data.push_back(std::move(item));
    }
    return result;
}

void ZUIMSQueryModule::queryGetLatestContactsWithCount(
    int32_t count, Completion<std::shared_ptr<ZuIMSLatestContactsResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("query", client->getNextSeq(), false, 0x10002);
    packet->addHeader("method", "get_latest_contacts");
    packet->addHeader("datas", "f;s;g;t");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    packet->addLonglongHeader("count", count);
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet,
                       replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                           return latestContactsResult(reply);
                       }));
}

void ZUIMSQueryModule::queryGetLastMessagesWithParam(
    const std::vector<ZuIMSQueryGetLastMessagesObject>& chats,
    Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // Already carries method and uid; a single body then describes all chats, each with the
    // last_recv it was given.
    auto packet = queryPacket(*client, "get_last_messages", 1);
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("contacts");
    for (const auto& chat : chats) {
        pugi::xml_node contact = root.append_child("contact");
        PacketXml::addAttribute(contact, "type", int64_t{static_cast<int32_t>(chat.type)});
        PacketXml::addAttribute(contact, "chat_id", chat.chat_id);
        PacketXml::addAttribute(contact, "last_recv", chat.last_recv);
    }
    packet->addTextContent(PacketXml::compactXMLString(root));
    logPacket(*packet);
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           // Filled like a history gap, for 200 and 210 only.
                           auto r = diffResult(reply);
                           // diffResult also fills its fields for 201 and 202. For those a new
                           // object with only ackCode replaces the filled one.
                           if (r->ackCode != 200 && r->ackCode != 210) {
                               auto bare = std::make_shared<ZuIMSGetOfflineMsgResult>();
                               bare->ackCode = r->ackCode;
                               return bare;
                           }
                           return r;
                       }));
}

std::shared_ptr<ZuIMSGetOpListResponse> ZUIMSQueryModule::opListResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSGetOpListResponse>();
    result->ackCode = reply.getResponseCode();
    // Read ahead of the body checks, so both values are set even when the list is empty or
    // unreadable.
    result->nextStart = reply.getLonglongHeader("next_start", 0);
    result->timestamp = reply.getLonglongHeader("timestamp", 0);
    const auto text = reply.getTextContent();
    // No body is a valid answer with no operations, so error stays unset, unlike in
    // latestContactsResult.
    if (!text || text->empty()) {
        return result;
    }
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, text);
    if (!root) {
        result->error = replyBodyError("queryGetOpList", "parse xml failed.");
        return result;
    }
    using PacketXml::attributeLonglongValue;
    for (const pugi::xml_node& op : root.children()) {
        if (op.type() == pugi::node_element) {
            // Filled by position, so the order of these values must match the element type's.
            result->data.push_back({EChatType(PacketXml::attributeIntValue(op, "chat_type", 0)),
                                    attributeLonglongValue(op, "chat_id", 0),
                                    attributeLonglongValue(op, "s_msgid2", 0),
                                    attributeLonglongValue(op, "s_basemsgid", 0),
                                    attributeLonglongValue(op, "op_time", 0)});
        }
    }
    return result;
}

void ZUIMSQueryModule::queryGetOpList(const ZuIMSGetOpListRequest& param,
                                      Completion<std::shared_ptr<ZuIMSGetOpListResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = queryPacket(*client, "get_op_list", 1);
    packet->addLonglongHeader("timestamp", param.timestamp);
    packet->addLonglongHeader("list_type", param.listType);
    packet->addIntHeader("page_size", static_cast<uint32_t>(param.pagesize));
    packet->addIntHeader("start", static_cast<uint32_t>(param.start));
    packet->endHeader();
    logPacket(*packet);
    client->sendPacket(packet,
                       replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                           return opListResult(reply);
                       }));
}

void ZUIMSQueryModule::queryGetListChange(const ZuIMSGetListChangeRequestObject& param,
                                          Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        // Fails the completion explicitly, where the other functions that work on the calling
        // thread just return and let it go.
        result.fail(makeError(kLibraryErrorDomain, -1, "no protocol client"));
        return;
    }
    auto packet = queryPacket(*client, "get_list_change", 1);
    packet->addLonglongHeader("timestamp", param.timestamp);
    packet->addIntHeader("list_type", static_cast<uint32_t>(param.listType));
    packet->endHeader();
    logPacket(*packet);
    // Only headers are read, so the plain response base is enough and no parse error can arise.
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           auto response = std::make_shared<ZUIMSResponseObject>();
                           response->ackCode = reply.getResponseCode();
                           response->timestamp = reply.getLonglongHeader("timestamp", 0);
                           return response;
                       }));
}

}  // namespace quenda
