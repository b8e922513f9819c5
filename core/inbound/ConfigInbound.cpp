// Config, cm and conntest families, inbound: the dynamic configuration of the client, the cm
// "typ" exchange and the connection test notice with its opaque payload.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyCm;
using schema::FamilyConfig;
using schema::FamilyConntest;
using schema::KRIMProtocol;

using namespace inbound_kinds;

// The pattern of the handlers below: the packet is built over the caller's header and body,
// parameters and body are added, and its result is returned. Getters of an absent protobuf
// submessage return a default instance, so the chain to header() needs no null checks.
int pb2xmpp_config_get_dynamic_config_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, "config", R, "get_dynamic_config", header, body);
    PB2X_PARAM(packet, envelope.family_config().get_dynamic_config_req().header(), uid);
    return packet.result();
}

// Each section depends on its own has_ check and each attribute on its field being set, so a
// reader can tell "not configured" from a zero value. The exceptions are the holders, which may be
// empty.
void addConfig(TiXmlDocument& document, const FamilyConfig::GetDynamicConfigAck::Config& config) {
    TiXmlElement& root = *addElement(document, "config");
    if (config.has_file_forward()) {
        const auto& f = config.file_forward();
        TiXmlElement& element = *addElement(root, "file_forward");
        PB2X_ATTR(element, f, active_band_width);
        PB2X_ATTR(element, f, inactive_band_width);
        PB2X_ATTR(element, f, max_count);
        // The name is written out because protobuf lowercases accessors: the XML keeps nAPGapTime
        // while the getter is napgaptime. Readers match XML names by case, so changing the
        // spelling breaks them.
        setAttributeIf(element, "nAPGapTime", f.has_napgaptime(), f.napgaptime());
        setAttributeIf(element, "file_SvRdir_mspeed", f.has_file_svrdir_mspeed(),
                       f.file_svrdir_mspeed());
    }
    // "media" and "menuConfig" are holders written whenever the configuration is.
    TiXmlElement& media = *addElement(root, "media");
    // Without media settings the holder stays in place with no forward element inside.
    if (config.has_media()) {
        const auto& m = config.media();
        TiXmlElement& forward = *addElement(media, "forward");
        PB2X_ATTR(forward, m, max_band_width);
        PB2X_ATTR(forward, m, max_count);
    }
    if (config.has_imghead()) {
        const auto& i = config.imghead();
        TiXmlElement& element = *addElement(root, "ImgHead");
        setAttributeIf(element, "Upload_MaxSpeed", i.has_upload_maxspeed(), i.upload_maxspeed());
        setAttributeIf(element, "Download_MaxSpeed", i.has_download_maxspeed(),
                       i.download_maxspeed());
        setAttributeIf(element, "Upload_Conti", i.has_upload_conti(), i.upload_conti());
        setAttributeIf(element, "Download_Conti", i.has_download_conti(), i.download_conti());
    }
    if (config.has_nnatdirtcongap()) {
        const auto& gap = config.nnatdirtcongap();
        // The element and its single attribute share one name; the value sits in the attribute,
        // not in the element's text.
        TiXmlElement& element = *addElement(root, "nNatDirtConGap");
        setAttributeIf(element, "nNatDirtConGap", gap.has_nnatdirtcongap(), gap.nnatdirtcongap());
    }
    // Same shape as media: the holder is always there, and the menu inside it only if the message
    // has one. At most one menu is written.
    TiXmlElement& menuConfig = *addElement(root, "menuConfig");
    if (config.has_menuconfig()) {
        const auto& m = config.menuconfig();
        TiXmlElement& menu = *addElement(menuConfig, "menu");
        PB2X_ATTR(menu, m, id);
        PB2X_ATTR(menu, m, visibility);
        PB2X_ATTR(menu, m, url);
    }
    if (config.has_voiceconfig()) {
        const auto& v = config.voiceconfig();
        TiXmlElement& element = *addElement(root, "voiceconfig");
        PB2X_ATTR(element, v, type);
        PB2X_ATTR(element, v, visible);
        PB2X_ATTR(element, v, version);
    }
    if (config.has_mchat()) {
        const auto& m = config.mchat();
        TiXmlElement& element = *addElement(root, "mchat");
        // The generated accessor ends in an underscore because switch is a C++ keyword; the XML
        // attribute has the plain name.
        setAttributeIf(element, "switch", m.has_switch_(), m.switch_());
    }
    if (config.has_windowhandle()) {
        const auto& w = config.windowhandle();
        TiXmlElement& element = *addElement(root, "windowhandle");
        PB2X_ATTR(element, w, report_limit);
        PB2X_ATTR(element, w, reboot_limit);
    }
    if (config.has_groupfile()) {
        const auto& g = config.groupfile();
        TiXmlElement& element = *addElement(root, "groupfile");
        setAttributeIf(element, "switch", g.has_switch_(), g.switch_());
        // The cast settles the argument type as unsigned 64-bit, so the value is written as an
        // unsigned number and sizes above 4 GiB keep all their digits.
        setAttributeIf(element, "max_file_size", g.has_max_file_size(),
                       static_cast<uint64_t>(g.max_file_size()));
    }
}

int pb2xmpp_config_get_dynamic_config_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, "config", A, "get_dynamic_config", header, body);
    const auto& ack = envelope.family_config().get_dynamic_config_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // An answer without a configuration skips even the config root, but the empty document is
    // still handed to xmlBody. An answer with an empty configuration differs: it has the root and
    // both holders.
    if (ack.has_config()) {
        addConfig(document, ack.config());
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_cm_typ_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "cm", R, "typ", header, body);
    // A reference into the envelope, valid as long as the envelope is; the parameters are all read
    // from this one request header, and no body is set.
    const auto& h = envelope.family_cm().typ_req().header();
    PB2X_PARAM(packet, h, from);
    PB2X_PARAM(packet, h, sub_id);
    PB2X_PARAM(packet, h, sys_sess);
    PB2X_PARAM(packet, h, to);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_cm_typ_A(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "cm", A, "typ", header, body);
    // The answer carries only the result code, in contrast to the request's six parameters.
    PB2X_PARAM(packet, envelope.family_cm().typ_ack().header(), code);
    return packet.result();
}

int pb2xmpp_conntest_tu_N(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "conntest", N, "TU", header, body);
    const auto& notice = envelope.family_conntest().tu_notify();
    PB2X_PARAM(packet, notice.header(), sys_sess);
    // The payload goes through rawBody, without an XML document in between, because binary data
    // may hold bytes that XML text cannot represent, zero bytes among them.
    packet.rawBody(notice.binary_data());
    return packet.result();
}

}  // namespace

// The handlers above have internal linkage, so this function is the only way to reach them: a new
// one does nothing until it is added here. Family and message type together select the handler,
// which is why request and answer are registered separately.
void registerConfigHandlers(InboundHandlerMap& map) {
    addInboundHandler(map, KRIMProtocol::CONFIG, FamilyConfig::GET_DYNAMIC_CONFIG_REQ,
                      pb2xmpp_config_get_dynamic_config_R);
    addInboundHandler(map, KRIMProtocol::CONFIG, FamilyConfig::GET_DYNAMIC_CONFIG_ACK,
                      pb2xmpp_config_get_dynamic_config_A);
    addInboundHandler(map, KRIMProtocol::CM, FamilyCm::TYP_REQ, pb2xmpp_cm_typ_R);
    addInboundHandler(map, KRIMProtocol::CM, FamilyCm::TYP_ACK, pb2xmpp_cm_typ_A);
    addInboundHandler(map, KRIMProtocol::CONNTEST, FamilyConntest::TU_NOTIFY,
                      pb2xmpp_conntest_tu_N);
}

}  // namespace quenda::engine
