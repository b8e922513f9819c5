// Msg family, inbound: the packets that carry one chat message (request, sync notice, notice)
// and the request's acknowledgement. The message becomes a compact "msg" element whose parts
// stand in the order of their stored positions.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

constexpr const char* kFamily = "msg";

using ElementPtr = std::unique_ptr<TiXmlElement>;

// --- message parts ---------------------------------------------------------------------------

// The picture share, the text's share message and the text's share info have one form; the
// content's last attribute is "param" in the two share infos and "pubid" in the share message.
template <typename Share>
void addShareBlock(TiXmlElement& parent, const char* name, const Share& share) {
    TiXmlElement& block = *addElement(parent, name);
    PB2X_ATTR(block, share, src);
    PB2X_ATTR(block, share, srcinfo);
    PB2X_ATTR(block, share, appkey);
    if (share.has_title()) {
        PB2X_ATTR(*addElement(block, "title"), share.title(), c);
    }
    if (share.has_digest()) {
        PB2X_ATTR(*addElement(block, "digest"), share.digest(), c);
    }
    if (share.has_thumb()) {
        TiXmlElement& thumb = *addElement(block, "thumb");
        PB2X_ATTR(thumb, share.thumb(), data);
        PB2X_ATTR(thumb, share.thumb(), url);
    }
    if (share.has_content()) {
        const auto& c = share.content();
        TiXmlElement& content = *addElement(block, "content");
        PB2X_ATTR(content, c, ctype);
        PB2X_ATTR(content, c, md5);
        PB2X_ATTR(content, c, t);
        PB2X_ATTR(content, c, url);
        if constexpr (requires { c.has_param(); }) {
            PB2X_ATTR(content, c, param);
        } else {
            PB2X_ATTR(content, c, pubid);
        }
    }
}

template <typename Font>
ElementPtr fontElement(const Font& font) {
    auto element = std::make_unique<TiXmlElement>("font");
    PB2X_ATTR(*element, font, c);
    PB2X_ATTR(*element, font, b);
    PB2X_ATTR(*element, font, i);
    PB2X_ATTR(*element, font, n);
    PB2X_ATTR(*element, font, ul);
    PB2X_ATTR(*element, font, s);
    PB2X_ATTR(*element, font, cs);
    return element;
}

template <typename Img>
ElementPtr imgElement(const Img& img) {
    auto element = std::make_unique<TiXmlElement>("img");
    PB2X_ATTR(*element, img, md5);
    PB2X_ATTR(*element, img, t);
    PB2X_ATTR(*element, img, n);
    PB2X_ATTR(*element, img, o_md5);
    PB2X_ATTR(*element, img, o_size);
    PB2X_ATTR(*element, img, o_t);
    if (img.has_thumb()) {
        PB2X_ATTR(*addElement(*element, "thumb"), img.thumb(), thumbdata);
    }
    if (img.has_image()) {
        PB2X_ATTR(*addElement(*element, "image"), img.image(), imagedata);
    }
    if (img.has_shareinfo()) {
        addShareBlock(*element, "shareinfo", img.shareinfo());
    }
    return element;
}

template <typename File>
void setFileAttributes(TiXmlElement& element, const File& file) {
    PB2X_ATTR(element, file, fid);
    PB2X_ATTR(element, file, path);
    PB2X_ATTR(element, file, name);
    PB2X_ATTR(element, file, type);
    PB2X_ATTR(element, file, c_path);
    PB2X_ATTR(element, file, size);
    PB2X_ATTR(element, file, mode);
}

template <typename Voice>
void setVoiceAttributes(TiXmlElement& element, const Voice& voice) {
    PB2X_ATTR(element, voice, fid);
    PB2X_ATTR(element, voice, t);
    PB2X_ATTR(element, voice, md5);
    PB2X_ATTR(element, voice, d);
    PB2X_ATTR(element, voice, l);
}

template <typename Todo>
void addTodoElement(TiXmlElement& parent, const Todo& todo) {
    TiXmlElement& element = *addElement(parent, "todomsg");
    PB2X_ATTR(element, todo, src);
    PB2X_ATTR(element, todo, target);
    PB2X_ATTR(element, todo, tdid);
    if (todo.has_creator()) {
        TiXmlElement& creator = *addElement(element, "creator");
        PB2X_ATTR(creator, todo.creator(), uid);
        PB2X_ATTR(creator, todo.creator(), name);
    }
    if (todo.has_info()) {
        TiXmlElement& info = *addElement(element, "info");
        PB2X_ATTR(info, todo.info(), create_time);
        PB2X_ATTR(info, todo.info(), title);
        PB2X_ATTR(info, todo.info(), content);
        PB2X_ATTR(info, todo.info(), deadline);
    }
    // The recipients element is always there, also for an empty list.
    TiXmlElement& recipients = *addElement(element, "recipients");
    for (const auto& recipient : todo.recipients()) {
        PB2X_ATTR(*addElement(recipients, "recipient"), recipient, uid);
    }
}

template <typename Text>
ElementPtr textElement(const Text& text) {
    auto element = std::make_unique<TiXmlElement>("text");
    TiXmlElement& e = *element;
    PB2X_ATTR(e, text, c);
    PB2X_ATTR(e, text, cf);
    PB2X_ATTR(e, text, cf2);
    PB2X_ATTR(e, text, cf3);
    PB2X_ATTR(e, text, cf4);
    PB2X_ATTR(e, text, cf5);
    PB2X_ATTR(e, text, cf6);
    PB2X_ATTR(e, text, cf7);
    PB2X_ATTR(e, text, cf8);
    PB2X_ATTR(e, text, cf9);
    PB2X_ATTR(e, text, cfn);
    if (text.has_cloud_file()) {
        setFileAttributes(*addElement(e, "cloud_file"), text.cloud_file());
    }
    if (text.has_voice()) {
        setVoiceAttributes(*addElement(e, "voice"), text.voice());
    }
    if (text.has_hdvoice()) {
        TiXmlElement& hdvoice = *addElement(e, "hdvoice");
        setVoiceAttributes(hdvoice, text.hdvoice());
        PB2X_ATTR(hdvoice, text.hdvoice(), n);
    }
    if (text.has_sharemsg()) {
        addShareBlock(e, "sharemsg", text.sharemsg());
    }
    if (text.has_at()) {
        PB2X_ATTR(*addElement(e, "at"), text.at(), imid);
    }
    if (text.has_shareinfo()) {
        addShareBlock(e, "shareinfo", text.shareinfo());
    }
    if (text.has_todomsg()) {
        addTodoElement(e, text.todomsg());
    }
    if (text.has_share_file()) {
        TiXmlElement& shareFile = *addElement(e, "share_file");
        setFileAttributes(shareFile, text.share_file());
        if (text.share_file().has_thumb()) {
            PB2X_ATTR(*addElement(shareFile, "thumb"), text.share_file().thumb(), thumbdata);
        }
    }
    if (text.has_video()) {
        const auto& v = text.video();
        TiXmlElement& video = *addElement(e, "video");
        PB2X_ATTR(video, v, fid);
        PB2X_ATTR(video, v, name);
        PB2X_ATTR(video, v, type);
        PB2X_ATTR(video, v, size);
        PB2X_ATTR(video, v, d);
        PB2X_ATTR(video, v, md5);
        if (v.has_thumb()) {
            TiXmlElement& thumb = *addElement(video, "thumb");
            PB2X_ATTR(thumb, v.thumb(), md5);
            PB2X_ATTR(thumb, v.thumb(), w);
            PB2X_ATTR(thumb, v.thumb(), h);
        }
    }
    return element;
}

template <typename Face>
void setFaceTail(TiXmlElement& element, const Face& face) {
    PB2X_ATTR(element, face, cf);
    PB2X_ATTR(element, face, cf2);
    PB2X_ATTR(element, face, cf3);
    PB2X_ATTR(element, face, cf4);
    PB2X_ATTR(element, face, cf5);
    PB2X_ATTR(element, face, cf6);
    PB2X_ATTR(element, face, cf7);
}

template <typename Face>
ElementPtr faceElement(const Face& face) {
    auto element = std::make_unique<TiXmlElement>("face");
    PB2X_ATTR(*element, face, n);
    PB2X_ATTR(*element, face, id);
    PB2X_ATTR(*element, face, md5);
    PB2X_ATTR(*element, face, t);
    setFaceTail(*element, face);
    return element;
}

template <typename Cface>
ElementPtr cfaceElement(const Cface& cface) {
    auto element = std::make_unique<TiXmlElement>("cface");
    PB2X_ATTR(*element, cface, n);
    PB2X_ATTR(*element, cface, id);
    PB2X_ATTR(*element, cface, md5);
    PB2X_ATTR(*element, cface, t);
    PB2X_ATTR(*element, cface, o);
    setFaceTail(*element, cface);
    return element;
}

template <typename Url>
ElementPtr urlElement(const Url& url) {
    auto element = std::make_unique<TiXmlElement>("url");
    TiXmlElement& e = *element;
    PB2X_ATTR(e, url, ref);
    PB2X_ATTR(e, url, c);
    PB2X_ATTR(e, url, cf2);
    PB2X_ATTR(e, url, cf3);
    PB2X_ATTR(e, url, cf4);
    PB2X_ATTR(e, url, t);
    PB2X_ATTR(e, url, cf);
    PB2X_ATTR(e, url, linkid);
    PB2X_ATTR(e, url, cf5);
    PB2X_ATTR(e, url, cf6);
    PB2X_ATTR(e, url, cf7);
    PB2X_ATTR(e, url, cf8);
    PB2X_ATTR(e, url, cf9);
    PB2X_ATTR(e, url, cfn);
    return element;
}

template <typename Reply>
ElementPtr replyElement(const Reply& reply) {
    auto element = std::make_unique<TiXmlElement>("reply");
    PB2X_ATTR(*element, reply, t);
    PB2X_ATTR(*element, reply, c);
    PB2X_ATTR(*element, reply, n);
    return element;
}

// --- the message ----------------------------------------------------------------------------

// The parts of a message keyed by their stored position. Positions are read as signed, so a
// position of 2^31 or more sorts first; equal positions keep the order they were added in.
using OrderedParts = std::vector<std::pair<int32_t, ElementPtr>>;

template <typename Items, typename Indexes, typename Build>
void addParts(OrderedParts& parts, const Items& items, const Indexes& indexes, Build build) {
    for (int i = 0; i < items.size(); ++i) {
        int32_t key = i < indexes.size() ? static_cast<int32_t>(indexes.Get(i)) : 0;
        parts.emplace_back(key, build(items.Get(i)));
    }
}

template <typename Msg>
int buildMessageDocument(const Msg& msg, TiXmlDocument& document) {
    OrderedParts parts;
    if (msg.has_font()) {
        if (!msg.has_font_index()) {
            return kInboundFontWithoutIndex;
        }
        parts.emplace_back(static_cast<int32_t>(msg.font_index()), fontElement(msg.font()));
    }
    addParts(parts, msg.img(), msg.img_index(), [](const auto& v) { return imgElement(v); });
    addParts(parts, msg.text(), msg.text_index(), [](const auto& v) { return textElement(v); });
    addParts(parts, msg.face(), msg.face_index(), [](const auto& v) { return faceElement(v); });
    addParts(parts, msg.cface(), msg.cface_index(), [](const auto& v) { return cfaceElement(v); });
    addParts(parts, msg.url(), msg.url_index(), [](const auto& v) { return urlElement(v); });
    addParts(parts, msg.reply(), msg.reply_index(), [](const auto& v) { return replyElement(v); });
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    TiXmlElement& root = *addElement(document, "msg");
    for (auto& [key, element] : parts) {
        root.LinkEndChild(element.release());
    }
    return kInboundOk;
}

template <typename Header>
void setMessageParams(InboundPacket& packet, const Header& h) {
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, from);
    PB2X_PARAM(packet, h, to);
    PB2X_PARAM(packet, h, time);
    PB2X_PARAM(packet, h, subid);
    PB2X_PARAM(packet, h, nextsubid);
    PB2X_PARAM(packet, h, basemsgid);
    PB2X_PARAM(packet, h, s_basemsgid);
    PB2X_PARAM(packet, h, s_msgid);
    PB2X_PARAM(packet, h, s_msgid2);
    PB2X_PARAM(packet, h, msgid);
    PB2X_PARAM(packet, h, from_sub);
    PB2X_PARAM(packet, h, waitack);
    PB2X_PARAM(packet, h, addon);
    PB2X_PARAM(packet, h, sys_sess);
    packet.paramIf("ack2", !h.ack2().empty(), joinDecimal(h.ack2(), ';'));
    packet.paramIf("at_uids", !h.at_uids().empty(), joinDecimal(h.at_uids(), ','));
    PB2X_PARAM(packet, h, korvaid);
    if constexpr (requires { h.has_v_url(); }) {
        PB2X_PARAM(packet, h, v_url);
        PB2X_PARAM(packet, h, v_time);
        PB2X_PARAM(packet, h, v_period);
        PB2X_PARAM(packet, h, v_code);
    }
    if constexpr (requires { h.has_is_cancel(); }) {
        PB2X_PARAM(packet, h, is_cancel);
    }
    PB2X_PARAM(packet, h, flag);
}

// The one procedure of the three message packets.
template <typename Payload>
int convertMessagePacket(const KRIMProtocol& envelope, const Payload& payload, int32_t kind,
                         const char* method, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, kFamily, kind, method, header, body);
    setMessageParams(packet, payload.header());
    TiXmlDocument document;
    if (payload.has_msg()) {
        int code = buildMessageDocument(payload.msg(), document);
        if (code != kInboundOk) {
            return code;
        }
    }
    packet.xmlBody(document, XmlPrintMode::CompactRestored);
    return packet.result();
}

int pb2xmpp_msg_msg_request_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    return convertMessagePacket(envelope, envelope.family_msg().msg_request_req(),
                                IMPacketHeader::kKindRequest, "msg_request", header, body);
}

int pb2xmpp_msg_msg_sync_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                           std::string& body) {
    return convertMessagePacket(envelope, envelope.family_msg().msg_sync_notify(),
                                IMPacketHeader::kKindNotification, "msg_sync", header, body);
}

int pb2xmpp_msg_msg_N(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    return convertMessagePacket(envelope, envelope.family_msg().msg_notify(),
                                IMPacketHeader::kKindNotification, "msg_notify", header, body);
}

int pb2xmpp_msg_msg_request_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    InboundPacket packet(envelope, kFamily, IMPacketHeader::kKindAcknowledge, "msg_request", header,
                         body);
    const auto& h = envelope.family_msg().msg_request_ack().header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, s_basemsgid);
    PB2X_PARAM(packet, h, s_msgid);
    PB2X_PARAM(packet, h, s_msgid2);
    PB2X_PARAM(packet, h, to);
    PB2X_PARAM(packet, h, type);
    return packet.result();
}

}  // namespace

void registerMsgBodyHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::MSG;
    addInboundHandler(map, family, FamilyMsg::MSG_REQUEST_REQ, pb2xmpp_msg_msg_request_R);
    addInboundHandler(map, family, FamilyMsg::MSG_REQUEST_ACK, pb2xmpp_msg_msg_request_A);
    addInboundHandler(map, family, FamilyMsg::MSG_SYNC_NOTIFY, pb2xmpp_msg_msg_sync_N);
    addInboundHandler(map, family, FamilyMsg::MSG_NOTIFY, pb2xmpp_msg_msg_N);
}

}  // namespace quenda::engine
