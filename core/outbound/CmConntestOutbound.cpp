// Cm and conntest families, outbound: the typed request and its ack (header only), and the
// connection-test notice with its opaque payload.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyCm;
using schema::FamilyConntest;
using schema::KRIMProtocol;

FamilyCm* startCm(const IMPacketHeader& header, KRIMProtocol& envelope,
                  FamilyCm::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::CM);
    FamilyCm* family = envelope.mutable_family_cm();
    family->set_method_type(method);
    return family;
}

int xmpp2pb_cm_typ_R(const IMPacketHeader& header, const char*, int32_t, KRIMProtocol& envelope,
                     bool strict) {
    FamilyCm* family = startCm(header, envelope, FamilyCm::TYP_REQ);
    auto h = [family] { return family->mutable_typ_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), from);
    X2PB_PARAM(params, h(), sub_id);
    X2PB_PARAM(params, h(), sys_sess);
    X2PB_PARAM(params, h(), to);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

int xmpp2pb_cm_typ_A(const IMPacketHeader& header, const char*, int32_t, KRIMProtocol& envelope,
                     bool strict) {
    FamilyCm* family = startCm(header, envelope, FamilyCm::TYP_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_typ_ack()->mutable_header(), code);
    return params.finish(strict);
}

// The body is carried byte for byte, never parsed; the notice always has its payload.
int xmpp2pb_conntest_tu_N(const IMPacketHeader& header, const char* body, int32_t length,
                          KRIMProtocol& envelope, bool strict) {
    startEnvelope(header, envelope, KRIMProtocol::CONNTEST);
    FamilyConntest* family = envelope.mutable_family_conntest();
    family->set_method_type(FamilyConntest::TU_NOTIFY);
    auto* notice = family->mutable_tu_notify();
    ParamReader params(header);
    X2PB_PARAM(params, notice->mutable_header(), sys_sess);
    // A negative count would be read as a huge size.
    if (length < 0) {
        return kOutboundNegativeLength;
    }
    notice->set_binary_data(body != nullptr ? body : "", static_cast<size_t>(length));
    return params.finish(strict);
}

}  // namespace

void registerCmConntestOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "cm_typ_r", xmpp2pb_cm_typ_R);
    addOutboundHandler(map, "cm_typ_a", xmpp2pb_cm_typ_A);
    addOutboundHandler(map, "conntest_tu_n", xmpp2pb_conntest_tu_N);
}

}  // namespace quenda::engine
