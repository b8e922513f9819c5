// Msg family, outbound: read acknowledgements (request, ack, notice) and the ack notice.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

// The read-ack request and notice: every "msg_read_ack" root, every "ack" in it one item.
// Their header has no fields. The notice's items also name the two parties.
template <typename MakePayload>
int convertReadAcks(const IMPacketHeader& header, const char* body, int32_t length, bool strict,
                    MakePayload payload) {
    // The document is a local of this function because TinyXML elements belong to their document:
    // the references handed to both lambdas below stay valid only while it lives, so no element
    // pointer may be kept past the return.
    TiXmlDocument document;
    // Any result other than kXmlParsed goes back to the caller unchanged. Both callers have run
    // startMsgEnvelope by then, so the envelope has already been started although no item was
    // added.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "msg_read_ack", [&](const TiXmlElement& root) {
        ElementReader acks(root);
        X2PB_TRY(forEachChild(acks, "ack", [&](const TiXmlElement& element) {
            // This is the one place where payload() is called, so the request or notice payload is
            // reached only once an "ack" turns up. Two roots with two and one acks give three
            // items in one list, and the grouping by root is not kept.
            auto* ack = payload()->add_msg_read_ack();
            ElementReader reader(element);
            X2PB_ATTR(reader, ack, type);
            X2PB_ATTR(reader, ack, chat_id);
            X2PB_ATTR(reader, ack, s_msgid2);
            X2PB_ATTR(reader, ack, s_basemsgid);
            // The test is settled at compile time for each payload type. Since the type of ack
            // depends on MakePayload, an item without set_from just drops the branch instead of
            // failing to compile. Only set_from is probed, so an item type that has it must have
            // "to" as well.
            if constexpr (requires { ack->set_from(0); }) {
                X2PB_ATTR(reader, ack, from);
                X2PB_ATTR(reader, ack, to);
            }
            return reader.finish(strict);
        }));
        return acks.finish(strict);
    }));
    // No header parameter is read, yet the header still goes through finish(strict) like that of
    // the other packets. It comes last, so a failure in the body is reported before one in the
    // header.
    return ParamReader(header).finish(strict);
}

int xmpp2pb_msg_msg_read_ack_R(const IMPacketHeader& header, const char* body, int32_t length,
                               KRIMProtocol& envelope, bool strict) {
    // The message type given here and the payload picked by the lambda below must name the same
    // packet, since nothing in convertReadAcks compares them.
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_READ_ACK_REQ);
    return convertReadAcks(header, body, length, strict,
                           [family] { return family->mutable_msg_read_ack_req(); });
}

int xmpp2pb_msg_msg_read_ack_N(const IMPacketHeader& header, const char* body, int32_t length,
                               KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_READ_ACK_NOTIFY);
    return convertReadAcks(header, body, length, strict,
                           [family] { return family->mutable_msg_read_ack_notify(); });
}

// Header only; the body is never looked at.
int xmpp2pb_msg_msg_read_ack_A(const IMPacketHeader& header, const char*, int32_t,
                               KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_READ_ACK_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_msg_read_ack_ack()->mutable_header(), code);
    return params.finish(strict);
}

int xmpp2pb_msg_msg_ack_notify_N(const IMPacketHeader& header, const char* body, int32_t length,
                                 KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_ACK_NOTIFY_NOTIFY);
    // A protobuf mutable accessor returns the same submessage on each call, so calling notice()
    // again for every field and item keeps adding to one payload.
    auto notice = [family] { return family->mutable_msg_ack_notify_notify(); };
    ParamReader params(header);
    X2PB_PARAM(params, notice()->mutable_header(), from);
    X2PB_PARAM(params, notice()->mutable_header(), from_sub);
    X2PB_PARAM(params, notice()->mutable_header(), sys_sess);
    X2PB_PARAM(params, notice()->mutable_header(), to);
    X2PB_PARAM(params, notice()->mutable_header(), to_sub);
    X2PB_PARAM(params, notice()->mutable_header(), type);
    X2PB_PARAM(params, notice()->mutable_header(), s_msgid2);
    X2PB_PARAM(params, notice()->mutable_header(), s_basemsgid);

    TiXmlDocument document;
    // The header parameters have been read by now, so a return from here can leave a partly filled
    // notice in the envelope. Callers have to go by the code, not by the envelope's content.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "acks", [&](const TiXmlElement& root) {
        ElementReader acks(root);
        X2PB_TRY(forEachChild(acks, "ack", [&](const TiXmlElement& element) {
            auto* ack = notice()->add_acks();
            ElementReader reader(element);
            X2PB_ATTR(reader, ack, id);
            X2PB_ATTR(reader, ack, s_basemsgid);
            X2PB_ATTR(reader, ack, s_msgid2);
            return reader.finish(strict);
        }));
        return acks.finish(strict);
    }));
    return params.finish(strict);
}

}  // namespace

// The handlers have internal linkage, so these map entries are how code outside gets to them. The
// keys are lower case, and both notices are entered under "notify_n" although the read-ack
// function's name has no "notify" in it.
void registerMsgAckOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "msg_msg_read_ack_r", xmpp2pb_msg_msg_read_ack_R);
    addOutboundHandler(map, "msg_msg_read_ack_a", xmpp2pb_msg_msg_read_ack_A);
    addOutboundHandler(map, "msg_msg_read_ack_notify_n", xmpp2pb_msg_msg_read_ack_N);
    addOutboundHandler(map, "msg_msg_ack_notify_n", xmpp2pb_msg_msg_ack_notify_N);
}

}  // namespace quenda::engine
