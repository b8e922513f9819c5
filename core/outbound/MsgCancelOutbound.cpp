// Msg family, outbound: recall. The request names the messages to take back, the ack carries
// the server's code, and the notice names the recalled messages and carries them as nested
// packets.

#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

template <typename Cancel>
void readCancelAttributes(ElementReader& reader, Cancel* cancel) {
    X2PB_ATTR(reader, cancel, type);
    X2PB_ATTR(reader, cancel, chat_id);
    X2PB_ATTR(reader, cancel, s_msgid2);
    X2PB_ATTR(reader, cancel, s_basemsgid);
}

int xmpp2pb_msg_msg_cancel_R(const IMPacketHeader& header, const char* body, int32_t length,
                             KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_CANCEL_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_msg_cancel_req()->mutable_header(), platform);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "msg_cancel", [&](const TiXmlElement& root) {
        ElementReader cancels(root);
        X2PB_TRY(forEachChild(cancels, "cancel", [&](const TiXmlElement& element) {
            ElementReader reader(element);
            readCancelAttributes(reader, family->mutable_msg_cancel_req()->add_msg_cancel());
            return reader.finish(strict);
        }));
        return cancels.finish(strict);
    }));
    return params.finish(strict);
}

// Header only; the body is never looked at.
int xmpp2pb_msg_msg_cancel_A(const IMPacketHeader& header, const char*, int32_t,
                             KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_CANCEL_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_msg_cancel_ack()->mutable_header(), code);
    return params.finish(strict);
}

int xmpp2pb_msg_msg_cancel_N(const IMPacketHeader& header, const char* body, int32_t length,
                             KRIMProtocol& envelope, bool strict) {
    FamilyMsg* family = startMsgEnvelope(header, envelope, FamilyMsg::MSG_CANCEL_NOTIFY);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_msg_cancel_notify()->mutable_header(), from);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "msg_cancel", [&](const TiXmlElement& root) {
        ElementReader cancels(root);
        X2PB_TRY(forEachChild(cancels, "cancel", [&](const TiXmlElement& element) {
            auto* cancel = family->mutable_msg_cancel_notify()->add_msg_cancel();
            ElementReader reader(element);
            readCancelAttributes(reader, cancel);
            // A recalled message is a whole packet, Base64 text in the attribute; it goes back
            // as an envelope when it converts, else as its own text. Its failure never fails
            // the notice.
            X2PB_TRY(forEachChild(reader, "canceled_msg", [&](const TiXmlElement& msgElement) {
                auto* canceled = cancel->add_canceled_msg();
                ElementReader msgReader(msgElement);
                if (const char* nested = msgReader.attribute("body")) {
                    canceled->set_body(base64_protocol_to_bytes(nested));
                }
                return msgReader.finish(strict);
            }));
            return reader.finish(strict);
        }));
        return cancels.finish(strict);
    }));
    return params.finish(strict);
}

}  // namespace

void registerMsgCancelOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "msg_msg_cancel_r", xmpp2pb_msg_msg_cancel_R);
    addOutboundHandler(map, "msg_msg_cancel_a", xmpp2pb_msg_msg_cancel_A);
    addOutboundHandler(map, "msg_msg_cancel_notify_n", xmpp2pb_msg_msg_cancel_N);
}

}  // namespace quenda::engine
