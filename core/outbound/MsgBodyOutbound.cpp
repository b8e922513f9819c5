// Msg family, outbound: the packets that carry one chat message (request, sync notice, notice)
// and the request's acknowledgement. The parts of the "msg" element become the message's lists;
// each part's place among the element's children is kept in the list's index field, so the
// message reads back in the same order.

#include <cstring>
#include <vector>

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

// --- message parts -----------------------------------------------------------------------------

// The picture share, the text's share message and the text's share info have one form; the
// content's last attribute is "param" in the two share infos and "pubid" in the share message.
template <typename Share>
int readShareBlock(const TiXmlElement& element, Share* share, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, share, src);
    X2PB_ATTR(reader, share, srcinfo);
    X2PB_ATTR(reader, share, appkey);
    // Each nested block below is optional and follows one pattern: the submessage is made only
    // when its element exists. An empty "title" element therefore still yields a title that is
    // present, while a missing one leaves it unset. Each block has its own reader, finished before
    // the next block starts.
    if (const TiXmlElement* child = reader.child("title")) {
        auto* title = share->mutable_title();
        ElementReader r(*child);
        X2PB_ATTR(r, title, c);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("digest")) {
        auto* digest = share->mutable_digest();
        ElementReader r(*child);
        X2PB_ATTR(r, digest, c);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("thumb")) {
        auto* thumb = share->mutable_thumb();
        ElementReader r(*child);
        X2PB_ATTR(r, thumb, data);
        X2PB_ATTR(r, thumb, url);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("content")) {
        auto* content = share->mutable_content();
        ElementReader r(*child);
        X2PB_ATTR(r, content, ctype);
        X2PB_ATTR(r, content, md5);
        X2PB_ATTR(r, content, t);
        X2PB_ATTR(r, content, url);
        // The choice is made at compile time from the content type's own setters, so one template
        // serves both forms. A content type with neither set_param nor set_pubid would not
        // compile, which shows up a schema mismatch at build time.
        if constexpr (requires { content->set_param(""); }) {
            X2PB_ATTR(r, content, param);
        } else {
            X2PB_ATTR(r, content, pubid);
        }
        X2PB_TRY(r.finish(strict));
    }
    return reader.finish(strict);
}

// The field types are template parameters throughout these helpers, so the nested schema types
// never have to be spelled out and a helper can serve several messages with the same field names.
template <typename Font>
int readFont(const TiXmlElement& element, Font* font, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, font, c);
    X2PB_ATTR(reader, font, b);
    X2PB_ATTR(reader, font, i);
    X2PB_ATTR(reader, font, n);
    X2PB_ATTR(reader, font, ul);
    X2PB_ATTR(reader, font, s);
    X2PB_ATTR(reader, font, cs);
    return reader.finish(strict);
}

template <typename Img>
int readImg(const TiXmlElement& element, Img* img, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, img, md5);
    X2PB_ATTR(reader, img, t);
    X2PB_ATTR(reader, img, n);
    if (const TiXmlElement* child = reader.child("thumb")) {
        auto* thumb = img->mutable_thumb();
        ElementReader r(*child);
        X2PB_ATTR(r, thumb, thumbdata);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("image")) {
        auto* image = img->mutable_image();
        ElementReader r(*child);
        X2PB_ATTR(r, image, imagedata);
        X2PB_TRY(r.finish(strict));
    }
    // The nested block is handed over whole: readShareBlock makes and finishes its own reader for
    // the child, so nothing of it is left to finish here. The reader of the picture itself is
    // finished only after the three o_ attributes below.
    if (const TiXmlElement* child = reader.child("shareinfo")) {
        X2PB_TRY(readShareBlock(*child, img->mutable_shareinfo(), strict));
    }
    X2PB_ATTR(reader, img, o_md5);
    X2PB_ATTR(reader, img, o_size);
    X2PB_ATTR(reader, img, o_t);
    return reader.finish(strict);
}

// Cloud files and shared files carry the same file attributes.
template <typename File>
void readFileAttributes(ElementReader& reader, File* file) {
    // The reader belongs to the caller and is deliberately not finished here, because a caller may
    // have more to read from the same element: "share_file" goes on to its "thumb". Whoever calls
    // this must call finish(strict) afterwards.
    X2PB_ATTR(reader, file, fid);
    X2PB_ATTR(reader, file, path);
    X2PB_ATTR(reader, file, name);
    X2PB_ATTR(reader, file, type);
    X2PB_ATTR(reader, file, c_path);
    X2PB_ATTR(reader, file, size);
    X2PB_ATTR(reader, file, mode);
}

// Used for both "voice" and "hdvoice". Like readFileAttributes it leaves finishing to the caller,
// since "hdvoice" still has its own attribute n to read after these five.
template <typename Voice>
void readVoiceAttributes(ElementReader& reader, Voice* voice) {
    X2PB_ATTR(reader, voice, fid);
    X2PB_ATTR(reader, voice, t);
    X2PB_ATTR(reader, voice, md5);
    X2PB_ATTR(reader, voice, d);
    X2PB_ATTR(reader, voice, l);
}

template <typename Todo>
int readTodo(const TiXmlElement& element, Todo* todo, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, todo, src);
    X2PB_ATTR(reader, todo, target);
    X2PB_ATTR(reader, todo, tdid);
    if (const TiXmlElement* child = reader.child("creator")) {
        auto* creator = todo->mutable_creator();
        ElementReader r(*child);
        X2PB_ATTR(r, creator, uid);
        X2PB_ATTR(r, creator, name);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("info")) {
        auto* info = todo->mutable_info();
        ElementReader r(*child);
        X2PB_ATTR(r, info, create_time);
        X2PB_ATTR(r, info, title);
        X2PB_ATTR(r, info, content);
        X2PB_ATTR(r, info, deadline);
        X2PB_TRY(r.finish(strict));
    }
    // Every "recipients" element feeds the one list.
    X2PB_TRY(forEachChild(reader, "recipients", [&](const TiXmlElement& recipientsElement) {
        ElementReader recipients(recipientsElement);
        X2PB_TRY(forEachChild(recipients, "recipient", [&](const TiXmlElement& recipientElement) {
            auto* recipient = todo->add_recipients();
            ElementReader r(recipientElement);
            X2PB_ATTR(r, recipient, uid);
            return r.finish(strict);
        }));
        return recipients.finish(strict);
    }));
    return reader.finish(strict);
}

// Fills one text item from its own attributes and from a set of optional children, each looked up
// by name and stored in its own submessage. The lookups are independent, so one text may carry
// several of them at once. If a nested block fails, the item keeps what was read before it, as it
// was already added to the message.
template <typename Text>
int readText(const TiXmlElement& element, Text* text, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, text, c);
    X2PB_ATTR(reader, text, cf);
    X2PB_ATTR(reader, text, cf2);
    X2PB_ATTR(reader, text, cf3);
    X2PB_ATTR(reader, text, cf4);
    X2PB_ATTR(reader, text, cf5);
    X2PB_ATTR(reader, text, cf6);
    X2PB_ATTR(reader, text, cf7);
    X2PB_ATTR(reader, text, cf8);
    X2PB_ATTR(reader, text, cf9);
    X2PB_ATTR(reader, text, cfn);
    if (const TiXmlElement* child = reader.child("cloud_file")) {
        ElementReader r(*child);
        readFileAttributes(r, text->mutable_cloud_file());
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("voice")) {
        ElementReader r(*child);
        readVoiceAttributes(r, text->mutable_voice());
        X2PB_TRY(r.finish(strict));
    }
    // This is the voice form with one more attribute. The submessage pointer is kept in a variable
    // here because it is needed twice, by the shared helper and for n.
    if (const TiXmlElement* child = reader.child("hdvoice")) {
        auto* hdvoice = text->mutable_hdvoice();
        ElementReader r(*child);
        readVoiceAttributes(r, hdvoice);
        X2PB_ATTR(r, hdvoice, n);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("sharemsg")) {
        X2PB_TRY(readShareBlock(*child, text->mutable_sharemsg(), strict));
    }
    if (const TiXmlElement* child = reader.child("at")) {
        auto* at = text->mutable_at();
        ElementReader r(*child);
        X2PB_ATTR(r, at, imid);
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("shareinfo")) {
        X2PB_TRY(readShareBlock(*child, text->mutable_shareinfo(), strict));
    }
    if (const TiXmlElement* child = reader.child("todomsg")) {
        X2PB_TRY(readTodo(*child, text->mutable_todomsg(), strict));
    }
    if (const TiXmlElement* child = reader.child("share_file")) {
        auto* shareFile = text->mutable_share_file();
        ElementReader r(*child);
        readFileAttributes(r, shareFile);
        // The thumb is looked up through r, the reader of "share_file", and not through the reader
        // of the text, because it is a child of that inner element. The three readers are finished
        // from the inside out: t, then r, then the text's own.
        if (const TiXmlElement* thumbElement = r.child("thumb")) {
            auto* thumb = shareFile->mutable_thumb();
            ElementReader t(*thumbElement);
            X2PB_ATTR(t, thumb, thumbdata);
            X2PB_TRY(t.finish(strict));
        }
        X2PB_TRY(r.finish(strict));
    }
    if (const TiXmlElement* child = reader.child("video")) {
        auto* video = text->mutable_video();
        ElementReader r(*child);
        X2PB_ATTR(r, video, fid);
        X2PB_ATTR(r, video, name);
        X2PB_ATTR(r, video, type);
        X2PB_ATTR(r, video, size);
        X2PB_ATTR(r, video, d);
        X2PB_ATTR(r, video, md5);
        // Although it has the same element name, this thumb is not the one of "share_file": it
        // carries md5, w and h where the other carries thumbdata, so the two blocks cannot share a
        // helper as they stand.
        if (const TiXmlElement* thumbElement = r.child("thumb")) {
            auto* thumb = video->mutable_thumb();
            ElementReader t(*thumbElement);
            X2PB_ATTR(t, thumb, md5);
            X2PB_ATTR(t, thumb, w);
            X2PB_ATTR(t, thumb, h);
            X2PB_TRY(t.finish(strict));
        }
        X2PB_TRY(r.finish(strict));
    }
    return reader.finish(strict);
}

// The trailing attributes common to "face" and "cface". It works on the caller's reader and does
// not finish it; both callers do so right after this call.
template <typename Face>
void readFaceTail(ElementReader& reader, Face* face) {
    X2PB_ATTR(reader, face, cf);
    X2PB_ATTR(reader, face, cf2);
    X2PB_ATTR(reader, face, cf3);
    X2PB_ATTR(reader, face, cf4);
    X2PB_ATTR(reader, face, cf5);
    X2PB_ATTR(reader, face, cf6);
    X2PB_ATTR(reader, face, cf7);
}

template <typename Face>
int readFace(const TiXmlElement& element, Face* face, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, face, n);
    X2PB_ATTR(reader, face, id);
    X2PB_ATTR(reader, face, md5);
    X2PB_ATTR(reader, face, t);
    readFaceTail(reader, face);
    return reader.finish(strict);
}

// Differs from readFace by the attribute o alone. A field added to both kinds has to be added in
// both functions, or in readFaceTail.
template <typename Cface>
int readCface(const TiXmlElement& element, Cface* cface, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, cface, n);
    X2PB_ATTR(reader, cface, id);
    X2PB_ATTR(reader, cface, md5);
    X2PB_ATTR(reader, cface, t);
    X2PB_ATTR(reader, cface, o);
    readFaceTail(reader, cface);
    return reader.finish(strict);
}

template <typename Url>
int readUrl(const TiXmlElement& element, Url* url, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, url, ref);
    X2PB_ATTR(reader, url, c);
    X2PB_ATTR(reader, url, cf2);
    X2PB_ATTR(reader, url, cf3);
    X2PB_ATTR(reader, url, cf4);
    X2PB_ATTR(reader, url, t);
    X2PB_ATTR(reader, url, cf);
    X2PB_ATTR(reader, url, linkid);
    X2PB_ATTR(reader, url, cf5);
    X2PB_ATTR(reader, url, cf6);
    X2PB_ATTR(reader, url, cf7);
    X2PB_ATTR(reader, url, cf8);
    X2PB_ATTR(reader, url, cf9);
    X2PB_ATTR(reader, url, cfn);
    return reader.finish(strict);
}

template <typename Reply>
int readReply(const TiXmlElement& element, Reply* reply, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, reply, t);
    X2PB_ATTR(reader, reply, c);
    X2PB_ATTR(reader, reply, n);
    return reader.finish(strict);
}

// --- the message -------------------------------------------------------------------------------

// The child elements of "msg" in document order; an element's place here is its position.
using Parts = std::vector<const TiXmlElement*>;

// Every part of one name, in document order: a new item and its position for each.
template <typename Add, typename AddIndex, typename Read>
int readParts(const Parts& parts, const char* name, ElementReader& msg, Add add, AddIndex addIndex,
              Read read) {
    // The position runs over all children of "msg", not over the matches. For the children text,
    // img, text, the call for "text" records 0 and 2 and the call for "img" records 1, which is
    // what lets the separate lists be merged back into one sequence.
    for (size_t position = 0; position < parts.size(); ++position) {
        if (std::strcmp(parts[position]->Value(), name) != 0) {
            continue;
        }
        // The part comes from the collected list and not from a lookup through the msg reader, so
        // the reader has to be told that one of its children was dealt with. This must happen
        // before readMessage calls finish on that reader.
        msg.countChild();
        // The item and its index are appended together, before the item is read. The two lists
        // thus stay equally long, and entry n of one belongs to entry n of the other, even when
        // the read below fails and leaves a half-filled last item.
        auto* item = add();
        addIndex(static_cast<uint32_t>(position));
        X2PB_TRY(read(*parts[position], item));
    }
    return kOutboundOk;
}

template <typename Msg>
int readMessage(const TiXmlElement& element, Msg* msg, bool strict) {
    ElementReader reader(element);
    // The children are gathered once, because the passes below go over them again for each part
    // name. The vector holds bare pointers into the document owned by convertMessagePacket, which
    // outlives this call.
    Parts parts;
    // FirstChildElement and NextSiblingElement step over text and comment nodes, so a comment
    // between two parts does not shift the positions after it.
    for (const TiXmlElement* e = element.FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        parts.push_back(e);
    }
    // Only the first font is read.
    for (size_t position = 0; position < parts.size(); ++position) {
        if (std::strcmp(parts[position]->Value(), "font") == 0) {
            // A later "font" is neither counted on the reader nor read, but it keeps its place in
            // parts. For font, text, font, text the font index is 0 and the text indexes are 1 and
            // 3, so a gap in the indexes is possible and must not be taken for a lost item.
            reader.countChild();
            msg->set_font_index(static_cast<uint32_t>(position));
            X2PB_TRY(readFont(*parts[position], msg->mutable_font(), strict));
            break;
        }
    }
    // From here the parts are read kind by kind, not in document order: all pictures, then all
    // texts, and so on. With a bad text ahead of a bad picture, the picture's failure is met
    // first. The generic lambda takes the item as auto*, which spares naming its schema type. A
    // new kind of part needs its own call here, with its own item list and index list.
    X2PB_TRY(readParts(
        parts, "img", reader, [msg] { return msg->add_img(); },
        [msg](uint32_t p) { msg->add_img_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readImg(e, item, strict); }));
    X2PB_TRY(readParts(
        parts, "text", reader, [msg] { return msg->add_text(); },
        [msg](uint32_t p) { msg->add_text_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readText(e, item, strict); }));
    X2PB_TRY(readParts(
        parts, "face", reader, [msg] { return msg->add_face(); },
        [msg](uint32_t p) { msg->add_face_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readFace(e, item, strict); }));
    X2PB_TRY(readParts(
        parts, "cface", reader, [msg] { return msg->add_cface(); },
        [msg](uint32_t p) { msg->add_cface_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readCface(e, item, strict); }));
    X2PB_TRY(readParts(
        parts, "url", reader, [msg] { return msg->add_url(); },
        [msg](uint32_t p) { msg->add_url_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readUrl(e, item, strict); }));
    X2PB_TRY(readParts(
        parts, "reply", reader, [msg] { return msg->add_reply(); },
        [msg](uint32_t p) { msg->add_reply_index(p); },
        [strict](const TiXmlElement& e, auto* item) { return readReply(e, item, strict); }));
    // This has to follow the font loop and all the readParts calls, because each of them reports
    // the children it handled through countChild.
    return reader.finish(strict);
}

// The header parameters the three message packets share, and those only some of them have.
template <typename MakeHeader>
void readMessageParams(ParamReader& params, MakeHeader h) {
    // The function h is called afresh for each parameter instead of once up front. All calls reach
    // the same header, as the mutable accessors return the existing submessage once it has been
    // made.
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), from);
    X2PB_PARAM(params, h(), to);
    X2PB_PARAM(params, h(), time);
    X2PB_PARAM(params, h(), subid);
    X2PB_PARAM(params, h(), nextsubid);
    X2PB_PARAM(params, h(), basemsgid);
    X2PB_PARAM(params, h(), s_basemsgid);
    X2PB_PARAM(params, h(), s_msgid);
    X2PB_PARAM(params, h(), s_msgid2);
    X2PB_PARAM(params, h(), msgid);
    X2PB_PARAM(params, h(), from_sub);
    X2PB_PARAM(params, h(), waitack);
    X2PB_PARAM(params, h(), addon);
    X2PB_PARAM(params, h(), sys_sess);
    // The lists count as read whatever they hold; the header is made only for an item.
    if (const std::string* ack2 = params.take("ack2")) {
        // The value is split at semicolons and each piece becomes a 64-bit id: "5001;5002" calls
        // h() twice and adds 5001 and then 5002. When the parameter is absent, take gives a null
        // pointer and the list is left alone.
        forEachPiece(*ack2, ';',
                     [&](std::string_view id) { h()->add_ack2(string_to_value<uint64_t>(id)); });
    }
    if (const std::string* atUids = params.take("at_uids")) {
        // This list is separated by commas, unlike ack2, and its entries are 32-bit: "7,8" adds 7
        // and then 8. Swapping the separators or the widths would still compile, so keep each pair
        // together.
        forEachPiece(*atUids, ',', [&](std::string_view uid) {
            h()->add_at_uids(string_to_value<uint32_t>(uid));
        });
    }
    X2PB_PARAM(params, h(), korvaid);
    using Header = std::remove_pointer_t<decltype(h())>;
    // The function h returns a pointer, hence the stripped Header type for the probe. One setter
    // stands for the whole group of four: a header that has v_url but lacks v_time, v_period or
    // v_code would stop the build here.
    if constexpr (requires(Header & header) { header.set_v_url(""); }) {
        X2PB_PARAM(params, h(), v_url);
        X2PB_PARAM(params, h(), v_time);
        X2PB_PARAM(params, h(), v_period);
        X2PB_PARAM(params, h(), v_code);
    }
    // Probed apart from the v_ group, so a header type may have either, both or neither.
    if constexpr (requires(Header & header) { header.set_is_cancel(0); }) {
        X2PB_PARAM(params, h(), is_cancel);
    }
    X2PB_PARAM(params, h(), flag);
}

// The one procedure of the three message packets; `payload` makes the packet's payload.
template <typename MakePayload>
int convertMessagePacket(const IMPacketHeader& header, const char* body, int32_t length,
                         bool strict, MakePayload payload) {
    ParamReader params(header);
    // The lambda captures payload by reference, which is fine because readMessageParams uses it
    // only during this call and does not store it.
    readMessageParams(params, [&payload] { return payload()->mutable_header(); });

    TiXmlDocument document;
    // The header is read before the body is parsed, so on a return from here the payload may
    // already hold header fields but no message.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first "msg" root is read. A body that parses but has no such root leaves the
    // message unset and is not an error at this point; the result then depends on the header's
    // finish alone.
    if (const TiXmlElement* root = document.FirstChildElement("msg")) {
        X2PB_TRY(readMessage(*root, payload()->mutable_msg(), strict));
    }
    // The parameter reader is finished after the body, so a failure inside the message is returned
    // in preference to one from the header.
    return params.finish(strict);
}

// Like the two notices below, this handler adds just two things to the common procedure: the
// message type for the envelope and the accessor for the payload. They must name the same packet,
// because convertMessagePacket cannot tell if they differ. The lambda copies the family pointer,
// so it does not depend on the handler's local variable.
int xmpp2pb_msg_msg_request_R(const IMPacketHeader& header, const char* body, int32_t length,
                              KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_REQUEST_REQ);
    return convertMessagePacket(header, body, length, strict,
                                [family] { return family->mutable_msg_request_req(); });
}

int xmpp2pb_msg_msg_sync_N(const IMPacketHeader& header, const char* body, int32_t length,
                           KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_SYNC_NOTIFY);
    return convertMessagePacket(header, body, length, strict,
                                [family] { return family->mutable_msg_sync_notify(); });
}

int xmpp2pb_msg_msg_N(const IMPacketHeader& header, const char* body, int32_t length,
                      KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_NOTIFY);
    return convertMessagePacket(header, body, length, strict,
                                [family] { return family->mutable_msg_notify(); });
}

// The acknowledgement has header parameters only; its body is never looked at.
int xmpp2pb_msg_msg_request_A(const IMPacketHeader& header, const char*, int32_t,
                              KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_REQUEST_ACK);
    // Goes straight to the header, as the acknowledgement fills nothing else in its payload.
    auto h = [family] { return family->mutable_msg_request_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), s_basemsgid);
    X2PB_PARAM(params, h(), s_msgid);
    X2PB_PARAM(params, h(), s_msgid2);
    X2PB_PARAM(params, h(), to);
    X2PB_PARAM(params, h(), type);
    return params.finish(strict);
}

}  // namespace

// Enters the four handlers under their lower-case packet keys. Request and acknowledgement share a
// stem and differ in the last letter, r or a, while the two notices end in n. The plain notice is
// entered under "msg_msg_notify_n" though its function is called xmpp2pb_msg_msg_N, so search by
// key and not by function name.
void registerMsgBodyOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "msg_msg_request_r", xmpp2pb_msg_msg_request_R);
    addOutboundHandler(map, "msg_msg_request_a", xmpp2pb_msg_msg_request_A);
    addOutboundHandler(map, "msg_msg_sync_n", xmpp2pb_msg_msg_sync_N);
    addOutboundHandler(map, "msg_msg_notify_n", xmpp2pb_msg_msg_N);
}

}  // namespace quenda::engine
