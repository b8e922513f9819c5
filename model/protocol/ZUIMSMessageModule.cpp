/*
 * Sends chat messages, acknowledgements, read marks and cancellations, and turns incoming "msg"
 * notices into events. A request object names its headers in a field table and supplies their
 * values through valueForKey; the packet made from it goes to the client, and the reply handler
 * turns the answer into a response object. In the other direction, the notices() table leads a
 * packet to its handler, which fills a record, puts it into an event and dispatches that through
 * the client. The two paths meet in msg_notify, which can attach an acknowledge function that
 * sends a msg_ack later. The client is held weakly and locked for each use, so work is dropped
 * once it is gone.
 */
#include "model/protocol/ZUIMSMessageModule.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

// The number of a chat type as packets and log lines carry it.
int32_t wire(EChatType type) {
    return static_cast<int32_t>(type);
}

}  // namespace

// ---- Request objects ---------------------------------------------------------------------

ZUIMSMsgRequestObject::ZUIMSMsgRequestObject() {
    cmd = "msg";
    method = "msg_request";
    ver = 0x10001;
    fileds = {"type", "uid", "from", "to", "time", "basemsgid", "msgid", "subid", "nextsubid"};
    // Each entry pairs a header name with a kind prefix and a key that valueForKey answers, so the
    // key must be spelled the same in both places. "uid" and "from" share one key and so carry the
    // same user. "body" has an entry here but is not listed in fileds.
    filedMap = {{"type", "i:chatType"}, {"uid", "ll:uid"},     {"from", "ll:uid"},
                {"to", "ll:toUID"},     {"time", "ll:time"},   {"basemsgid", "ll:baseMsgID"},
                {"msgid", "ll:msgID"},  {"subid", "ll:subID"}, {"nextsubid", "ll:nextSubID"},
                {"body", "s:body"}};
}

// Answers the keys of this class and leaves the rest, such as "uid", to the base class.
ZUIMSObject::Value ZUIMSMsgRequestObject::valueForKey(const std::string& key) const {
    if (key == "chatType")
        return int64_t{wire(chatType)};
    if (key == "toUID")
        return toUID.value();
    if (key == "time")
        return time;
    // The id is unsigned, but Value is given a signed number. The cast keeps the 64 bits, so an id
    // of 2^63 or more shows as negative.
    if (key == "baseMsgID")
        return static_cast<int64_t>(baseMsgID.value());
    if (key == "msgID")
        return msgID;
    if (key == "subID")
        return subID;
    if (key == "nextSubID")
        return nextSubID;
    if (key == "body")
        return body;
    return ZUIMSObject::valueForKey(key);
}

// The base constructor has already run, so cmd, ver and the common fields are in place; only the
// method is replaced, and the four verification fields are added after the others.
ZUIMSTMsgRequestObject::ZUIMSTMsgRequestObject() {
    method = "tmsg_request";
    fileds.insert(fileds.end(), {"v_url", "v_time", "v_period", "v_code"});
    filedMap.insert({{"v_url", "s:verifyURL"},
                     {"v_time", "s:verifyTime"},
                     {"v_period", "s:verifyPeriod"},
                     {"v_code", "s:verifyCode"}});
}

// Keys are tried in three steps: the verification fields here, then the message fields, then
// ZUIMSObject.
ZUIMSObject::Value ZUIMSTMsgRequestObject::valueForKey(const std::string& key) const {
    if (key == "verifyURL")
        return verifyURL;
    if (key == "verifyTime")
        return verifyTime;
    if (key == "verifyPeriod")
        return verifyPeriod;
    if (key == "verifyCode")
        return verifyCode;
    return ZUIMSMsgRequestObject::valueForKey(key);
}

// The field table covers the headers only. The timestamps and server ids go into the body, which
// toPacketWithSeq adds.
ZUIMSMsgAckObject::ZUIMSMsgAckObject() {
    cmd = "msg";
    method = "msg_ack";
    ver = 0x20001;
    fileds = {"type", "uid", "from", "from_sub", "to", "to_sub"};
    filedMap = {{"type", "i:chatType"},     {"uid", "ll:uid"},  {"from", "ll:uid"},
                {"from_sub", "ll:fromSub"}, {"to", "ll:toUID"}, {"to_sub", "ll:toSub"}};
}

ZUIMSObject::Value ZUIMSMsgAckObject::valueForKey(const std::string& key) const {
    if (key == "chatType")
        return int64_t{wire(chatType)};
    if (key == "toUID")
        return toUID.value();
    if (key == "fromSub")
        return fromSub;
    if (key == "toSub")
        return toSub;
    return ZUIMSObject::valueForKey(key);
}

// Lets the base class build the packet from the field table, then attaches an "acks" element with
// one child per usable timestamp. The children differ only in their id; the two server ids are the
// same in each. Timestamps 1700000000000 and 0 give one child. With no usable timestamp the
// element is still sent, without children.
ZUIMSPacketPtr ZUIMSMsgAckObject::toPacketWithSeq(uint32_t seq, int64_t userId) {
    auto packet = ZUIMSObject::toPacketWithSeq(seq, userId);
    pugi::xml_document document;
    pugi::xml_node acks = document.append_child("acks");
    for (int64_t stamp : msgTimestamps) {
        // Zero is what a notice without a "time" header yields, so it names no message.
        if (stamp <= 0) {
            continue;
        }
        pugi::xml_node ack = acks.append_child("ack");
        PacketXml::addAttribute(ack, "id", stamp);
        PacketXml::addAttribute(ack, "s_basemsgid", sBasemsgid);
        PacketXml::addAttribute(ack, "s_msgid2", static_cast<int64_t>(sMsgid2.value()));
    }
    packet->addTextContent(PacketXml::compactXMLString(acks));
    return packet;
}

// ---- Notice objects ----------------------------------------------------------------------

void ZUIMSMsgNotifyObject::readHeaders(const ZUIMSPacket& packet) {
    ackCode = packet.getResponseCode();
    chatType = EChatType(packet.getIntHeader("type", 0));
    toUID = UserId(packet.getLonglongHeader("to", 0));
    fromUID = UserId(packet.getLonglongHeader("from", 0));
    fromSub = packet.getLonglongHeader("from_sub", 0);
    msgID = packet.getLonglongHeader("msgid", 0);
    baseMsgID = packet.getLonglongHeader("basemsgid", 0);
    subID = packet.getLonglongHeader("subid", 0);
    nextSubID = packet.getLonglongHeader("nextsubid", 0);
    // Reverses the cast made when an id is sent: a header that reads as negative gets back its
    // large unsigned value.
    sBasemsgid = MessageId(static_cast<uint64_t>(packet.getLonglongHeader("s_basemsgid", 0)));
    sMsgid = packet.getLonglongHeader("s_msgid", 0);
    sMsgid2 = ServerMessageId(static_cast<uint64_t>(packet.getLonglongHeader("s_msgid2", 0)));
    mid = packet.getLonglongHeader("mid", 0);
    lastMId = packet.getLonglongHeader("last_mid", 0);
    // Kept at 1000 times the header's value: 1700000000000 becomes 1700000000000000. Code that
    // needs the header's unit has to divide again, as msg_notify does for its acknowledgement.
    time = packet.getLonglongHeader("time", 0) * 1000;
    sysSess = packet.getHeader("sys_sess");
    isCancel = static_cast<uint8_t>(packet.getIntHeader("is_cancel", 0));
    // The default of -1 keeps a missing header apart from an explicit 0. needsAck asks for a value
    // above 0, so neither calls for an acknowledgement.
    waitack = packet.getIntHeader("waitack", -1);
}

// Takes the unreceived count from the packet. The handlers in this module set it back to 0 after
// the call, so that order matters.
void ZUIMSMsgNotifyObject::updateMsgNotifyFromOffliePacket(const ZUIMSPacket& packet) {
    readHeaders(packet);
    unReceived = packet.getLonglongHeader("unreceived", 0);
    body = packet.getTextContent();
}

// Leaves out the message text, unlike debugDescription. A line too long for the buffer would be
// cut at 255 characters and still be terminated.
std::string ZUIMSMsgNotifyObject::description() const {
    char line[256];
    std::snprintf(line, sizeof line,
                  "ackcode=%d chatType=%d to=%" PRId64 " from=%" PRId64 " sbasemsgid=%" PRId64
                  " sMsgid2=%" PRId64 " ctime=%" PRId64,
                  ackCode, wire(chatType), toUID.value(), fromUID.value(),
                  static_cast<int64_t>(sBasemsgid.value()), static_cast<int64_t>(sMsgid2.value()),
                  time);
    return line;
}

std::string ZUIMSMsgNotifyObject::debugDescription() const {
    // A missing body is shown as an empty one.
    std::string cut = body.value_or("");
    // The first 200 characters (code points), never half of one.
    size_t count = 0;
    size_t i = 0;
    while (i < cut.size() && count < 200) {
        const auto b = static_cast<unsigned char>(cut[i]);
        // The first byte of a UTF-8 character tells its length: below 0x80 one byte, 110xxxxx two,
        // 1110xxxx three, otherwise four. For "a" followed by a three-byte character, i goes 0, 1,
        // 4 while count reaches 2.
        i += b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        ++count;
    }
    // If the text ends in the middle of a character, i has stepped past the end; without the
    // minimum, resize would lengthen the string with zero bytes.
    cut.resize(std::min(i, cut.size()));
    char head[256];
    std::snprintf(head, sizeof head,
                  "ackcode=%d chatType=%d to=%" PRId64 " from=%" PRId64 " sbasemsgid=%" PRId64
                  " sMsgid2=%" PRId64 " body=",
                  ackCode, wire(chatType), toUID.value(), fromUID.value(),
                  static_cast<int64_t>(sBasemsgid.value()), static_cast<int64_t>(sMsgid2.value()));
    // The text is joined outside the fixed buffer, since 200 characters can take up to 800 bytes.
    return head + cut + " ctime=" + std::to_string(time);
}

// ---- Requests ----------------------------------------------------------------------------

void ZUIMSMessageModule::sendMessage(ZUIMSMsgRequestObject& param, bool temporary,
                                     Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result) {
    auto client = client_.lock();
    if (!client) {
        return;  // the completion reports itself lost
    }
    auto packet = param.toPacketWithSeq(client->getNextSeq(), client->getCurrentUserID());
    // Temporary messages skip both steps: they get neither the public-account packet type nor the
    // at_uids header.
    if (!temporary) {
        if (param.chatType == EChatType::PublicAccount) {
            packet->type = 1;
        }
        if (!param.atUids.empty()) {
            packet->addHeader("at_uids", param.atUids);
        }
    }
    // Logged only after the last header is added, so that the record shows the packet as it is
    // sent.
    logPacket(*packet);
    client->sendPacket(
        packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
            auto response = std::make_shared<ZUIMSMsgRequestResponse>();
            response->ackCode = reply.getResponseCode();
            // A reply without these headers leaves both ids at 0, so check ackCode before relying
            // on them.
            response->sBasemsgid =
                MessageId(static_cast<uint64_t>(reply.getLonglongHeader("s_basemsgid", 0)));
            response->sMsgid2 =
                ServerMessageId(static_cast<uint64_t>(reply.getLonglongHeader("s_msgid2", 0)));
            return response;
        }));
}

void ZUIMSMessageModule::messageMsgRequestWithParam(
    ZUIMSMsgRequestObject& param, Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result) {
    sendMessage(param, false, std::move(result));
}

void ZUIMSMessageModule::messageTMsgRequestWithParam(
    ZUIMSTMsgRequestObject& param, Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result) {
    sendMessage(param, true, std::move(result));
}

// For requests whose only answer is a code. Callers have locked the client themselves to build the
// packet, but pass on only the packet, so it is locked again here.
void ZUIMSMessageModule::sendWithCodeReply(
    const ZUIMSPacketPtr& packet, Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    logPacket(*packet);
    if (!result) {
        // Nobody looks at the reply: nothing waits for it either.
        client->sendPacket(packet, Completion<ZUIMSPacketPtr>());
        return;
    }
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           auto response = std::make_shared<ZUIMSResponseObject>();
                           response->ackCode = reply.getResponseCode();
                           return response;
                       }));
}

// The body with the timestamps is added inside toPacketWithSeq. An empty result is allowed and
// means that no reply is waited for.
void ZUIMSMessageModule::messageMsgAckWithParam(
    ZUIMSMsgAckObject& param, Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = param.toPacketWithSeq(client->getNextSeq(), client->getCurrentUserID());
    // Acknowledgements to a public account use the same packet type as messages sent to one in
    // sendMessage.
    if (param.chatType == EChatType::PublicAccount) {
        packet->type = 1;
    }
    sendWithCodeReply(packet, std::move(result));
}

// Puts the whole list into one packet, one "ack" child per entry in the given order. An empty list
// still sends a packet, with a root that has no children.
void ZUIMSMessageModule::messageMsgReadAckWithParam(
    const std::vector<ZUIMSMsgReadAckObject>& param,
    Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("msg", client->getNextSeq(), false, 1);
    packet->addHeader("method", "msg_read_ack");
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    // The headers are closed before the text content is added below.
    packet->endHeader();
    // The nodes live inside this document, so it must stay in scope until the XML has been turned
    // into a string.
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("msg_read_ack");
    for (const auto& entry : param) {
        pugi::xml_node ack = root.append_child("ack");
        PacketXml::addAttribute(ack, "type", int64_t{wire(entry.type)});
        PacketXml::addAttribute(ack, "s_msgid2", static_cast<int64_t>(entry.sMsgid2.value()));
        PacketXml::addAttribute(ack, "s_basemsgid", entry.sBasemsgid);
        PacketXml::addAttribute(ack, "chat_id", entry.chat_id);
    }
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendWithCodeReply(packet, std::move(result));
}

// Unlike the read acknowledgement, this carries exactly one entry per packet. The chat type, chat
// id and both server ids together name the message to cancel.
void ZUIMSMessageModule::messageMsgCancelWithParam(
    const ZUIMSMsgCancelRequest& param, Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("msg", client->getNextSeq(), false, 1);
    packet->addHeader("method", "msg_cancel");
    packet->addHeader("platform", "4");
    packet->endHeader();
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("msg_cancel");
    pugi::xml_node cancel = root.append_child("cancel");
    PacketXml::addAttribute(cancel, "type", int64_t{wire(param.cancelType)});
    PacketXml::addAttribute(cancel, "s_msgid2", static_cast<int64_t>(param.s_msgid2.value()));
    PacketXml::addAttribute(cancel, "s_basemsgid", param.s_basemsgid);
    PacketXml::addAttribute(cancel, "chat_id", param.chat_id);
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendWithCodeReply(packet, std::move(result));
}

// ---- Notices -----------------------------------------------------------------------------

const ZUIMSMoudle::NoticeTable& ZUIMSMessageModule::notices() const {
    // Built on the first call and then shared by all instances, which works because the entries
    // name member functions and hold no object. The keys are the method names of the notices; a
    // new notice needs both a handler and a line here.
    static const NoticeTable table = {
        {"msg_notify", noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::msg_notify>},
        {"msg_sync", noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::msg_sync>},
        {"tmsg_request", noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::tmsg_request>},
        {"msg_read_ack_notify",
         noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::msg_read_ack_notify>},
        {"msg_cancel_notify",
         noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::msg_cancel_notify>},
        {"msg_ack_notify", noticeEntry<ZUIMSMessageModule, &ZUIMSMessageModule::msg_ack_notify>},
    };
    return table;
}

// A time of 0 means the header was missing, so it must not reach the client's clock. The division
// undoes the scaling of readHeaders and goes on to seconds: header 1700000000000, stored as
// 1700000000000000, is passed on as 1700000000.
void ZUIMSMessageModule::noteMessageTime(ZUIMSClient& client,
                                         const ZUIMSMsgNotifyObject& notice) {
    if (notice.time > 0) {
        client.noteServerTime(Date{static_cast<double>(notice.time) / 1e6});
    }
}

// Either of two signals is enough, each for its own chat types. A group message needs the lowest
// bit of flag, so flag 1 or 3 counts and 2 does not, and its waitack is ignored. A public account
// is the reverse: only a waitack above 0 counts. Person and Stranger accept both. The flag must be
// filled in before this is called.
bool ZUIMSMessageModule::needsAck(const ZUIMSMsgNotifyObject& notice) {
    const EChatType t = notice.chatType;
    const bool byFlag =
        (notice.flag & 1) != 0 && (t == EChatType::Person || t == EChatType::Group ||
                                   t == EChatType::Stranger || t == EChatType::Topic);
    const bool byWait = notice.waitack > 0 && (t == EChatType::Person || t == EChatType::Stranger ||
                                               t == EChatType::PublicAccount);
    return byFlag || byWait;
}

// Handles a newly arrived message: fills the record, passes on its time, attaches an acknowledge
// function if one is wanted, and dispatches the event last. Sending the acknowledgement is left to
// whoever stores the message.
void ZUIMSMessageModule::msg_notify(const ZUIMSPacketPtr& packet) {
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    auto notice = std::make_shared<ZUIMSMsgNotifyObject>();
    notice->updateMsgNotifyFromOffliePacket(*packet);
    // Replaces the count read from the packet; for a message delivered this way it is always 0.
    notice->unReceived = 0;
    notice->flag = packet->getIntHeader("flag", 0);
    // The event shares this object and does not copy it, so the acknowledge function set further
    // down is still seen by listeners. That has to happen before the event is dispatched.
    event->setData(std::shared_ptr<const ZUIMSMsgNotifyObject>(notice));
    // A debug record for every message: made only when debug records are written, since a
    // burst of notices would otherwise format and queue thousands of lines that are dropped.
    if (LogHelper::currentLogLevel() == 0) {
        LogHelper::logWithLevel(
            0, "收到消息msg_notify sbaseid:" + std::to_string(notice->sBasemsgid.value()) +
                   " time:" + std::to_string(notice->time) +
                   " touid:" + std::to_string(notice->toUID.value()));
    }
    // Without a client there is nobody to dispatch to, so the notice is dropped.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    noteMessageTime(*client, *notice);
    if (needsAck(*notice)) {
        ZUIMSMsgAckObject ack;
        ack.chatType = notice->chatType;
        // The acknowledgement goes back to the sender, so the notice's "from" becomes the "to".
        ack.toUID = notice->fromUID;
        ack.sMsgid2 = notice->sMsgid2;
        ack.sBasemsgid = static_cast<int64_t>(notice->sBasemsgid.value());
        // Undoes the factor of readHeaders, so the id sent back equals the "time" header that came
        // in.
        ack.msgTimestamps = {notice->time / 1000};
        // Sent once, when the message is stored; its outcome is not looked at.
        auto once = std::make_shared<std::atomic<bool>>(false);
        // The closure travels with the event, so it holds the client weakly and does not keep it
        // alive.
        std::weak_ptr<ZUIMSClient> weak = client_;
        // Copying a std::function copies its captures, but the copies share one flag through the
        // shared pointer. It is mutable because the ack object is passed as a non-const reference.
        notice->acknowledge = [weak, once, ack]() mutable {
            // exchange returns the old value, so only the first call gets past this line, even
            // with calls from several threads. The flag is set before the client is looked up: if
            // the client is gone, that one attempt is used up.
            if (once->exchange(true)) {
                return;
            }
            if (auto owner = weak.lock()) {
                // The empty completion takes the branch of sendWithCodeReply that waits for no
                // reply.
                owner->messageModule().messageMsgAckWithParam(
                    ack, Completion<std::shared_ptr<ZUIMSResponseObject>>());
            }
        };
    }
    client->dispatchServerEvent(event);
}

// Like msg_notify, but without an acknowledgement: flag is not read, needsAck is not asked, and
// acknowledge is not set here.
void ZUIMSMessageModule::msg_sync(const ZUIMSPacketPtr& packet) {
    LogHelper::logWithLevel(0, "msg_sync");
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    auto notice = std::make_shared<ZUIMSMsgNotifyObject>();
    notice->updateMsgNotifyFromOffliePacket(*packet);
    notice->unReceived = 0;
    event->setData(std::shared_ptr<const ZUIMSMsgNotifyObject>(notice));
    if (auto client = client_.lock()) {
        noteMessageTime(*client, *notice);
        client->dispatchServerEvent(event);
    }
}

// Follows msg_sync with the derived record, which adds the four verification texts. A missing one
// becomes an empty string.
void ZUIMSMessageModule::tmsg_request(const ZUIMSPacketPtr& packet) {
    LogHelper::logWithLevel(0, "tmsg_request");
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    auto notice = std::make_shared<ZUIMSTMsgNotifyObject>();
    notice->updateMsgNotifyFromOffliePacket(*packet);
    notice->unReceived = 0;
    notice->verifyURL = packet->getStringHeader("v_url", "");
    notice->verifyTime = packet->getStringHeader("v_time", "");
    notice->verifyPeriod = packet->getStringHeader("v_period", "");
    notice->verifyCode = packet->getStringHeader("v_code", "");
    event->setData(std::shared_ptr<const ZUIMSTMsgNotifyObject>(notice));
    if (auto client = client_.lock()) {
        noteMessageTime(*client, *notice);
        client->dispatchServerEvent(event);
    }
}

// Reports which messages have been read, as one event with a list of entries. Unlike
// msg_cancel_notify, it does not stop at a body it cannot parse.
void ZUIMSMessageModule::msg_read_ack_notify(const ZUIMSPacketPtr& packet) {
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    const auto text = packet->getTextContent();
    if (!text || text->empty()) {
        LogHelper::logWithLevel(1, "msg_read_ack_notify textContent empty");
    }
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, text);
    // Only logged: an empty pugixml node has no children, so the loop below does nothing and the
    // event goes out with an empty list.
    if (!root) {
        LogHelper::logWithLevel(1, "msg_read_ack_notify parse xml fail");
    }
    std::vector<ZUIMSMsgReadAckObject> entries;
    for (const pugi::xml_node& child : root.children()) {
        // Text and comments between the elements are nodes too, but carry no attributes; without
        // this test they would add entries full of zeros.
        if (child.type() != pugi::node_element) {
            continue;
        }
        ZUIMSMsgReadAckObject entry;
        entry.type = EChatType(PacketXml::attributeIntValue(child, "type", 0));
        entry.chat_id = PacketXml::attributeLonglongValue(child, "chat_id", 0);
        entry.sBasemsgid = PacketXml::attributeLonglongValue(child, "s_basemsgid", 0);
        entry.sMsgid2 = ServerMessageId(
            static_cast<uint64_t>(PacketXml::attributeLonglongValue(child, "s_msgid2", 0)));
        entries.push_back(entry);
    }
    event->setData(std::move(entries));
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

// Reports cancelled messages as one event with a list. A body that cannot be parsed ends the
// handler with no event at all.
void ZUIMSMessageModule::msg_cancel_notify(const ZUIMSPacketPtr& packet) {
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, packet->getTextContent());
    if (!root) {
        LogHelper::logWithLevel(1, "msg_cancel_notify parse xml fail");
        return;
    }
    // Locked before the loop, not just for the dispatch, because the entries are compared with the
    // current user's id.
    auto client = client_.lock();
    if (!client) {
        return;
    }
    const int64_t from = packet->getLonglongHeader("from", 0);
    const int64_t self = client->getCurrentUserID();
    std::vector<ZUIMSMsgCancelNotifyResponse> entries;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        ZUIMSMsgCancelNotifyResponse entry;
        entry.cancelType = EChatType(PacketXml::attributeIntValue(child, "type", 0));
        entry.chat_id = PacketXml::attributeLonglongValue(child, "chat_id", 0);
        // A one-to-one chat is named by the other party.
        if ((entry.cancelType == EChatType::Person || entry.cancelType == EChatType::Stranger) &&
            entry.chat_id == self) {
            // With self 7 and from 5, a chat_id of 7 becomes 5, while a chat_id of 5 stays. Other
            // chat types keep their id even if it happens to equal the user's.
            entry.chat_id = from;
        }
        entry.s_basemsgid = PacketXml::attributeLonglongValue(child, "s_basemsgid", 0);
        entry.s_msgid2 = ServerMessageId(
            static_cast<uint64_t>(PacketXml::attributeLonglongValue(child, "s_msgid2", 0)));
        entries.push_back(entry);
    }
    event->setData(std::move(entries));
    client->dispatchServerEvent(event);
}

// Listed in the table like the others, but it only writes a log line; no event is raised.
void ZUIMSMessageModule::msg_ack_notify(const ZUIMSPacketPtr&) {
    LogHelper::logWithLevel(0, "msg_ack_notify");
}

}  // namespace quenda
