// Msg family, inbound: the packets that carry one chat message (request, sync notice, notice)
// and the request's acknowledgement. The message becomes a compact "msg" element whose parts
// stand in the order of their stored positions.

#include <algorithm>
#include <utility>
#include <vector>

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

constexpr const char* kMsgBodyFamily = "msg";

// The body is written straight into its text, part after part: a chat message is the most
// frequent packet, and building a document first costs more than all the rest of it.

// --- message parts ---------------------------------------------------------------------------

// The picture share, the text's share message and the text's share info have one form; the
// content's last attribute is "param" in the two share infos and "pubid" in the share message.
template <typename Share>
void writeShareBlock(XmlWriter& w, const char* name, const Share& share) {
    // The block's own attributes must all be written before the first child opens, because a child
    // ends the start tag. A share message with src "a" and a title whose c is "Hi" gives <sharemsg
    // src="a"><title c="Hi" /></sharemsg>.
    w.open(name);
    PB2X_ATTR(w, share, src);
    PB2X_ATTR(w, share, srcinfo);
    PB2X_ATTR(w, share, appkey);
    if (share.has_title()) {
        w.open("title");
        PB2X_ATTR(w, share.title(), c);
        w.close();
    }
    if (share.has_digest()) {
        w.open("digest");
        PB2X_ATTR(w, share.digest(), c);
        w.close();
    }
    if (share.has_thumb()) {
        w.open("thumb");
        PB2X_ATTR(w, share.thumb(), data);
        PB2X_ATTR(w, share.thumb(), url);
        w.close();
    }
    if (share.has_content()) {
        const auto& c = share.content();
        w.open("content");
        PB2X_ATTR(w, c, ctype);
        PB2X_ATTR(w, c, md5);
        PB2X_ATTR(w, c, t);
        PB2X_ATTR(w, c, url);
        // The choice is made at compile time from the schema type of the content. It works because
        // that type depends on the template parameter: the branch not taken is never instantiated,
        // so a type without pubid still compiles. A type that had both fields would write only
        // param.
        if constexpr (requires { c.has_param(); }) {
            PB2X_ATTR(w, c, param);
        } else {
            PB2X_ATTR(w, c, pubid);
        }
        w.close();
    }
    w.close();
}

template <typename Font>
void writeFont(XmlWriter& w, const Font& font) {
    w.open("font");
    // Presence decides and not the value, so a field explicitly set to false or 0 is still
    // written.
    PB2X_ATTR(w, font, c);
    PB2X_ATTR(w, font, b);
    PB2X_ATTR(w, font, i);
    PB2X_ATTR(w, font, n);
    PB2X_ATTR(w, font, ul);
    PB2X_ATTR(w, font, s);
    PB2X_ATTR(w, font, cs);
    w.close();
}

template <typename Img>
void writeImg(XmlWriter& w, const Img& img) {
    w.open("img");
    PB2X_ATTR(w, img, md5);
    PB2X_ATTR(w, img, t);
    PB2X_ATTR(w, img, n);
    PB2X_ATTR(w, img, o_md5);
    PB2X_ATTR(w, img, o_size);
    PB2X_ATTR(w, img, o_t);
    // The children follow in a fixed order of thumb, image and shareinfo, each only when its
    // message is present. A present but empty thumb still gives an element without attributes.
    if (img.has_thumb()) {
        w.open("thumb");
        PB2X_ATTR(w, img.thumb(), thumbdata);
        w.close();
    }
    if (img.has_image()) {
        w.open("image");
        PB2X_ATTR(w, img.image(), imagedata);
        w.close();
    }
    if (img.has_shareinfo()) {
        writeShareBlock(w, "shareinfo", img.shareinfo());
    }
    w.close();
}

template <typename File>
void writeFileAttributes(XmlWriter& w, const File& file) {
    // Only attributes are written here; the caller opens and closes the element. That lets one
    // caller add a thumb child afterwards, but the call has to come right after open, before any
    // child.
    PB2X_ATTR(w, file, fid);
    PB2X_ATTR(w, file, path);
    PB2X_ATTR(w, file, name);
    PB2X_ATTR(w, file, type);
    PB2X_ATTR(w, file, c_path);
    PB2X_ATTR(w, file, size);
    PB2X_ATTR(w, file, mode);
}

template <typename Voice>
void writeVoiceAttributes(XmlWriter& w, const Voice& voice) {
    // As with the file attributes, the element belongs to the caller, which may add further
    // attributes before closing it.
    PB2X_ATTR(w, voice, fid);
    PB2X_ATTR(w, voice, t);
    PB2X_ATTR(w, voice, md5);
    PB2X_ATTR(w, voice, d);
    PB2X_ATTR(w, voice, l);
}

template <typename Todo>
void writeTodo(XmlWriter& w, const Todo& todo) {
    w.open("todomsg");
    PB2X_ATTR(w, todo, src);
    PB2X_ATTR(w, todo, target);
    PB2X_ATTR(w, todo, tdid);
    if (todo.has_creator()) {
        w.open("creator");
        PB2X_ATTR(w, todo.creator(), uid);
        PB2X_ATTR(w, todo.creator(), name);
        w.close();
    }
    if (todo.has_info()) {
        w.open("info");
        PB2X_ATTR(w, todo.info(), create_time);
        PB2X_ATTR(w, todo.info(), title);
        PB2X_ATTR(w, todo.info(), content);
        PB2X_ATTR(w, todo.info(), deadline);
        w.close();
    }
    // The recipients element is always there, also for an empty list.
    w.open("recipients");
    for (const auto& recipient : todo.recipients()) {
        w.open("recipient");
        PB2X_ATTR(w, recipient, uid);
        w.close();
    }
    w.close();
    w.close();
}

template <typename Text>
void writeText(XmlWriter& w, const Text& text) {
    w.open("text");
    PB2X_ATTR(w, text, c);
    PB2X_ATTR(w, text, cf);
    PB2X_ATTR(w, text, cf2);
    PB2X_ATTR(w, text, cf3);
    PB2X_ATTR(w, text, cf4);
    PB2X_ATTR(w, text, cf5);
    PB2X_ATTR(w, text, cf6);
    PB2X_ATTR(w, text, cf7);
    PB2X_ATTR(w, text, cf8);
    PB2X_ATTR(w, text, cf9);
    PB2X_ATTR(w, text, cfn);
    // The children are independent of each other: a text may carry several of them, and they
    // always appear in the order of these checks, whatever order the fields had in the envelope.
    if (text.has_cloud_file()) {
        w.open("cloud_file");
        writeFileAttributes(w, text.cloud_file());
        w.close();
    }
    if (text.has_voice()) {
        w.open("voice");
        writeVoiceAttributes(w, text.voice());
        w.close();
    }
    if (text.has_hdvoice()) {
        w.open("hdvoice");
        writeVoiceAttributes(w, text.hdvoice());
        // This goes after the shared attributes and before close, while the start tag is still
        // open.
        PB2X_ATTR(w, text.hdvoice(), n);
        w.close();
    }
    if (text.has_sharemsg()) {
        writeShareBlock(w, "sharemsg", text.sharemsg());
    }
    if (text.has_at()) {
        w.open("at");
        PB2X_ATTR(w, text.at(), imid);
        w.close();
    }
    if (text.has_shareinfo()) {
        writeShareBlock(w, "shareinfo", text.shareinfo());
    }
    if (text.has_todomsg()) {
        writeTodo(w, text.todomsg());
    }
    if (text.has_share_file()) {
        w.open("share_file");
        writeFileAttributes(w, text.share_file());
        if (text.share_file().has_thumb()) {
            w.open("thumb");
            PB2X_ATTR(w, text.share_file().thumb(), thumbdata);
            w.close();
        }
        w.close();
    }
    if (text.has_video()) {
        const auto& v = text.video();
        w.open("video");
        PB2X_ATTR(w, v, fid);
        PB2X_ATTR(w, v, name);
        PB2X_ATTR(w, v, type);
        PB2X_ATTR(w, v, size);
        PB2X_ATTR(w, v, d);
        PB2X_ATTR(w, v, md5);
        if (v.has_thumb()) {
            w.open("thumb");
            PB2X_ATTR(w, v.thumb(), md5);
            // The last argument is only pasted into the attribute name and the accessor names,
            // giving "w", has_w() and w(), so it does not clash with the writer variable of the
            // same name.
            PB2X_ATTR(w, v.thumb(), w);
            PB2X_ATTR(w, v.thumb(), h);
            w.close();
        }
        w.close();
    }
    w.close();
}

// Faces and custom faces share their attributes; a custom face has "o" after "t".
template <typename Face>
void writeFaceElement(XmlWriter& w, const char* name, const Face& face) {
    w.open(name);
    PB2X_ATTR(w, face, n);
    PB2X_ATTR(w, face, id);
    PB2X_ATTR(w, face, md5);
    PB2X_ATTR(w, face, t);
    // Tested on the type and not on the value: a face type without this field compiles with the
    // line dropped, while a custom face still leaves the attribute out when the field is not set.
    if constexpr (requires { face.has_o(); }) {
        PB2X_ATTR(w, face, o);
    }
    PB2X_ATTR(w, face, cf);
    PB2X_ATTR(w, face, cf2);
    PB2X_ATTR(w, face, cf3);
    PB2X_ATTR(w, face, cf4);
    PB2X_ATTR(w, face, cf5);
    PB2X_ATTR(w, face, cf6);
    PB2X_ATTR(w, face, cf7);
    w.close();
}

template <typename Url>
void writeUrl(XmlWriter& w, const Url& url) {
    w.open("url");
    // The writer puts attributes out in the order of these calls, which does not follow the
    // numbers in the names: cf comes after t, and cf5 after linkid. Sorting the lines would change
    // the text sent.
    PB2X_ATTR(w, url, ref);
    PB2X_ATTR(w, url, c);
    PB2X_ATTR(w, url, cf2);
    PB2X_ATTR(w, url, cf3);
    PB2X_ATTR(w, url, cf4);
    PB2X_ATTR(w, url, t);
    PB2X_ATTR(w, url, cf);
    PB2X_ATTR(w, url, linkid);
    PB2X_ATTR(w, url, cf5);
    PB2X_ATTR(w, url, cf6);
    PB2X_ATTR(w, url, cf7);
    PB2X_ATTR(w, url, cf8);
    PB2X_ATTR(w, url, cf9);
    PB2X_ATTR(w, url, cfn);
    w.close();
}

template <typename Reply>
void writeReply(XmlWriter& w, const Reply& reply) {
    w.open("reply");
    PB2X_ATTR(w, reply, t);
    PB2X_ATTR(w, reply, c);
    PB2X_ATTR(w, reply, n);
    w.close();
}

// --- the message ----------------------------------------------------------------------------

// One part of a message: its stored position, its place in its list and how it is written.
template <typename Msg>
struct Part {
    // Signed, and compared as such by the sort in writeMessage.
    int32_t position;
    // Counts within the part's own list, so it stays right after the sort has moved the part.
    int index;
    // A plain function pointer, so the lambdas stored here cannot capture; the message and the
    // index reach them as arguments.
    void (*write)(XmlWriter& w, const Msg& msg, int index);
};

template <typename Msg, typename Indexes>
void addParts(std::vector<Part<Msg>>& parts, int count, const Indexes& indexes,
              void (*write)(XmlWriter&, const Msg&, int)) {
    for (int i = 0; i < count; ++i) {
        // The index list runs parallel to the items but may be shorter, and an item without an
        // entry gets position 0. Three texts with the indexes 4 and 7 get the positions 4, 7 and
        // 0, so the third text is written before the other two. Surplus indexes are ignored. An
        // unsigned 4294967295 turns into -1 and sorts ahead of 0.
        int32_t position = i < indexes.size() ? static_cast<int32_t>(indexes.Get(i)) : 0;
        parts.push_back({position, i, write});
    }
}

// The "msg" element with its parts in the order of their stored positions. Positions are read
// as signed, so a position of 2^31 or more sorts first; equal positions keep the order of the
// lists: font, pictures, texts, faces, custom faces, links, replies.
template <typename Msg>
int writeMessage(const Msg& msg, XmlWriter& w) {
    std::vector<Part<Msg>> parts;
    // One place for the font plus one for each list item, so the vector never grows while it is
    // filled; two texts and one face reserve 4, with or without a font.
    parts.reserve(static_cast<size_t>(1 + msg.img_size() + msg.text_size() + msg.face_size() +
                                      msg.cface_size() + msg.url_size() + msg.reply_size()));
    if (msg.has_font()) {
        // A font is treated more strictly than the list items, whose missing index counts as 0.
        // The return comes before anything is written, so the text is still empty.
        if (!msg.has_font_index()) {
            return kInboundFontWithoutIndex;
        }
        parts.push_back({static_cast<int32_t>(msg.font_index()), 0,
                         [](XmlWriter& w, const Msg& m, int) { writeFont(w, m.font()); }});
    }
    // The message type is named explicitly because a lambda converts to the function pointer
    // parameter only when that type need not be deduced from it.
    addParts<Msg>(parts, msg.img_size(), msg.img_index(),
                  [](XmlWriter& w, const Msg& m, int i) { writeImg(w, m.img(i)); });
    addParts<Msg>(parts, msg.text_size(), msg.text_index(),
                  [](XmlWriter& w, const Msg& m, int i) { writeText(w, m.text(i)); });
    addParts<Msg>(parts, msg.face_size(), msg.face_index(), [](XmlWriter& w, const Msg& m, int i) {
        writeFaceElement(w, "face", m.face(i));
    });
    addParts<Msg>(
        parts, msg.cface_size(), msg.cface_index(),
        [](XmlWriter& w, const Msg& m, int i) { writeFaceElement(w, "cface", m.cface(i)); });
    addParts<Msg>(parts, msg.url_size(), msg.url_index(),
                  [](XmlWriter& w, const Msg& m, int i) { writeUrl(w, m.url(i)); });
    addParts<Msg>(parts, msg.reply_size(), msg.reply_index(),
                  [](XmlWriter& w, const Msg& m, int i) { writeReply(w, m.reply(i)); });
    // With the font at 0, a picture at 2 and texts at 1 and 3, the output is font, first text,
    // picture, second text. The sort has to be stable, since items without an index all share
    // position 0 and would otherwise come out in an unspecified order.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });

    // The element is written even when there are no parts, as "<msg />".
    w.open("msg");
    for (const Part<Msg>& part : parts) {
        part.write(w, msg, part.index);
    }
    w.close();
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
    // Repeated fields have no presence flag, so a non-empty list stands in for it. The joined text
    // is built before paramIf looks at the condition, and for an empty list it is simply dropped.
    // The values 3 and 15 become "3;15" here and "3,15" in at_uids.
    packet.paramIf("ack2", !h.ack2().empty(), joinDecimal(h.ack2(), ';'));
    packet.paramIf("at_uids", !h.at_uids().empty(), joinDecimal(h.at_uids(), ','));
    PB2X_PARAM(packet, h, korvaid);
    // One field answers for the group: a header type that has v_url must also have the other
    // three, or the instantiation does not compile.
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
    // Construction clears the old header parameters, so it has to come before the parameters are
    // set.
    InboundPacket packet(envelope, kMsgBodyFamily, kind, method, header, body);
    setMessageParams(packet, payload.header());
    std::string text;
    // Without a message the text stays empty and no content parameters are set, which differs from
    // a message without parts, whose "<msg />" counts as a body.
    if (payload.has_msg()) {
        // Room for a usual chat message; a longer one grows the text as it goes.
        text.reserve(512);
        // The writer keeps a reference to the text and ends with this block, before the text is
        // moved away. Its mode prints a line feed typed in a chat text as the byte itself.
        XmlWriter writer(text, XmlPrintMode::CompactRestored);
        int code = writeMessage(payload.msg(), writer);
        if (code != kInboundOk) {
            // The header has already been rewritten at this point but the new text has not reached
            // the body, so the caller must drop both on a nonzero result. This code takes
            // precedence over a failure recorded while the parameters were set.
            return code;
        }
    }
    packet.textBody(std::move(text));
    return packet.result();
}

int pb2xmpp_msg_msg_request_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    // An absent request reads as the default message, which gives a header with the method alone
    // and no body.
    return convertMessagePacket(envelope, envelope.family_msg().msg_request_req(),
                                IMPacketHeader::kKindRequest, "msg_request", header, body);
}

int pb2xmpp_msg_msg_sync_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                           std::string& body) {
    // The method is "msg_sync" without a "_notify" ending, although the kind is a notification.
    return convertMessagePacket(envelope, envelope.family_msg().msg_sync_notify(),
                                IMPacketHeader::kKindNotification, "msg_sync", header, body);
}

int pb2xmpp_msg_msg_N(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    return convertMessagePacket(envelope, envelope.family_msg().msg_notify(),
                                IMPacketHeader::kKindNotification, "msg_notify", header, body);
}

int pb2xmpp_msg_msg_request_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    InboundPacket packet(envelope, kMsgBodyFamily, IMPacketHeader::kKindAcknowledge, "msg_request",
                         header, body);
    const auto& h = envelope.family_msg().msg_request_ack().header();
    // The acknowledgement writes its own short set of parameters, not the common message ones, and
    // sets no body.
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
    // These rows share the family half of the key with the acknowledgement and recall handlers,
    // which are registered first, so a method type used in both groups would keep the handler from
    // there.
    addInboundHandler(map, family, FamilyMsg::MSG_REQUEST_REQ, pb2xmpp_msg_msg_request_R);
    addInboundHandler(map, family, FamilyMsg::MSG_REQUEST_ACK, pb2xmpp_msg_msg_request_A);
    addInboundHandler(map, family, FamilyMsg::MSG_SYNC_NOTIFY, pb2xmpp_msg_msg_sync_N);
    addInboundHandler(map, family, FamilyMsg::MSG_NOTIFY, pb2xmpp_msg_msg_N);
}

}  // namespace quenda::engine
