#include "model/protocol/ZUIMSQueryModule.h"

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/runtime/ExecutionHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

bool ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(const std::vector<uint8_t>& body,
                                                       std::vector<ZuIMSOfflineMsgInfo>& out) {
    size_t pos = 0;
    while (body.size() - pos >= 16) {
        const uint8_t* record = body.data() + pos;
        const auto length = static_cast<int32_t>(bigEndian32(record + 12));
        if (length < 0 || static_cast<size_t>(length) > body.size() - pos - 16) {
            return false;
        }
        auto packet = std::make_shared<ZUIMSPacket>();
        if (packet->parseFromBuffer(record + 16, length)) {
            out.push_back({bigEndian32(record + 8), packet});
        }
        pos += 16 + static_cast<size_t>(length);
    }
    return pos == body.size();
}

const ZUIMSMoudle::NoticeTable& ZUIMSQueryModule::notices() const {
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
    if (result->ackCode != 200 && result->ackCode != 210) {
        return result;
    }
    result->offlineType = reply.getIntHeader("type", 0);
    if (result->offlineType == 3) {
        result->offlineId = reply.getLonglongHeader("tid", 0);
    } else if (result->offlineType == 1) {
        result->offlineId = reply.getLonglongHeader("gid", 0);
    }
    result->lastTime = reply.getLonglongHeader("last_time", 0);
    result->lastID = reply.getLonglongHeader("last_id", 0);
    result->messageData = reply.getContent();
    return result;
}

std::shared_ptr<ZuIMSGetOfflineMsgResult> ZUIMSQueryModule::diffResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSGetOfflineMsgResult>();
    result->ackCode = reply.getResponseCode();
    const int32_t code = result->ackCode;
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
    auto shared =
        std::make_shared<Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>>(std::move(result));
    std::weak_ptr<ZUIMSClient> weak = client_;
    auto send = [weak, param, shared] {
        auto client = weak.lock();
        if (!client) {
            return;  // the shared completion reports itself lost
        }
        auto packet = std::make_shared<ZUIMSPacket>();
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
        client->sendPacket(packet, replyHandler(std::move(*shared), [](const ZUIMSPacket& reply) {
                               return offlineResult(reply);
                           }));
    };
    // The module lives as long as its client; the block checks the client first.
    ExecutionHelper::invokeQueue(DispatchQueue::global(), send);
}

void ZUIMSQueryModule::queryGetDiffMsgsWithParam(
    const ZuIMSGetDiffMsgsRequest& param,
    Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result) {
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
    if (param.bind) {
        PacketXml::addAttribute(root, "bind_device_id", param.bind_device_id);
        PacketXml::addAttribute(root, "bind_key", param.bind_key);
    }
    packet->addTextContent(PacketXml::compactXMLString(root));
    logPacket(*packet);
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           return diffResult(reply);
                       }));
}

}  // namespace quenda
