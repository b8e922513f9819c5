// Config family, outbound: the request for the client's dynamic configuration and its answer.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyConfig;
using schema::KRIMProtocol;
using Config = FamilyConfig::GetDynamicConfigAck::Config;

// Shared opening of both config converters. The envelope is started for the CONFIG family first,
// then the family message is created inside it and tagged with the method. The returned pointer
// belongs to the envelope and must not be used after it is gone.
FamilyConfig* startConfig(const IMPacketHeader& header, KRIMProtocol& envelope,
                          FamilyConfig::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::CONFIG);
    FamilyConfig* family = envelope.mutable_family_config();
    family->set_method_type(method);
    return family;
}

// The body arguments are unnamed because this request is made from header parameters alone; a body
// that comes with it is never parsed.
int xmpp2pb_config_get_dynamic_config_R(const IMPacketHeader& header, const char*, int32_t,
                                        KRIMProtocol& envelope, bool strict) {
    FamilyConfig* family = startConfig(header, envelope, FamilyConfig::GET_DYNAMIC_CONFIG_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_get_dynamic_config_req()->mutable_header(), uid);
    return params.finish(strict);
}

// One setting element under "config": read by `read` from its reader, then checked.
template <typename Read>
int readSetting(ElementReader& config, const char* name, bool strict, Read read) {
    if (const TiXmlElement* element = config.child(name)) {
        ElementReader reader(*element);
        read(reader);
        // The check comes after the callback because strict mode objects to what was not read; run
        // earlier, it would count the attributes the callback is about to ask for.
        return reader.finish(strict);
    }
    // An absent element is no error. The callback has not run, so the setting's message stays
    // unset in the result.
    return kOutboundOk;
}

// A holder element ("media", "menuConfig") whose only child carries the setting; the setting's
// message is made only when that child is there.
template <typename Read>
int readHeldSetting(ElementReader& config, const char* holder, const char* name, bool strict,
                    Read read) {
    if (const TiXmlElement* element = config.child(holder)) {
        ElementReader holderReader(*element);
        // The holder has its own reader, so strict mode covers two levels: the inner setting is
        // checked here, the holder's own content on the next line. A holder without the named
        // child passes this step and creates no message.
        X2PB_TRY(readSetting(holderReader, name, strict, read));
        return holderReader.finish(strict);
    }
    return kOutboundOk;
}

// Every setting is optional and independent of the others. All lookups go through the one reader,
// which lets the final finish judge the whole element. The first failing setting ends the reading
// and leaves the earlier ones in the message; the callers then drop the envelope.
int readConfig(const TiXmlElement& element, Config* config, bool strict) {
    ElementReader reader(element);
    X2PB_TRY(readSetting(reader, "file_forward", strict, [config](ElementReader& r) {
        auto* f = config->mutable_file_forward();
        X2PB_ATTR(r, f, active_band_width);
        X2PB_ATTR(r, f, inactive_band_width);
        X2PB_ATTR(r, f, max_count);
        // The NAMED form gives the attribute's text spelling apart from the schema field, needed
        // wherever the two differ, here in letter case.
        X2PB_ATTR_NAMED(r, f, "nAPGapTime", napgaptime);
        X2PB_ATTR_NAMED(r, f, "file_SvRdir_mspeed", file_svrdir_mspeed);
    }));
    // The "forward" level exists only in the text: its attributes land directly on the media
    // message.
    X2PB_TRY(readHeldSetting(reader, "media", "forward", strict, [config](ElementReader& r) {
        auto* m = config->mutable_media();
        X2PB_ATTR(r, m, max_band_width);
        X2PB_ATTR(r, m, max_count);
    }));
    X2PB_TRY(readSetting(reader, "ImgHead", strict, [config](ElementReader& r) {
        auto* i = config->mutable_imghead();
        X2PB_ATTR_NAMED(r, i, "Upload_MaxSpeed", upload_maxspeed);
        X2PB_ATTR_NAMED(r, i, "Download_MaxSpeed", download_maxspeed);
        X2PB_ATTR_NAMED(r, i, "Upload_Conti", upload_conti);
        X2PB_ATTR_NAMED(r, i, "Download_Conti", download_conti);
    }));
    X2PB_TRY(readSetting(reader, "nNatDirtConGap", strict, [config](ElementReader& r) {
        auto* gap = config->mutable_nnatdirtcongap();
        X2PB_ATTR_NAMED(r, gap, "nNatDirtConGap", nnatdirtcongap);
    }));
    X2PB_TRY(readHeldSetting(reader, "menuConfig", "menu", strict, [config](ElementReader& r) {
        auto* m = config->mutable_menuconfig();
        X2PB_ATTR(r, m, id);
        X2PB_ATTR(r, m, visibility);
        X2PB_ATTR(r, m, url);
    }));
    X2PB_TRY(readSetting(reader, "voiceconfig", strict, [config](ElementReader& r) {
        auto* v = config->mutable_voiceconfig();
        X2PB_ATTR(r, v, type);
        X2PB_ATTR(r, v, visible);
        X2PB_ATTR(r, v, version);
    }));
    X2PB_TRY(readSetting(reader, "mchat", strict, [config](ElementReader& r) {
        auto* m = config->mutable_mchat();
        // "switch" is a C++ keyword, so protobuf generates the accessor with a trailing underscore
        // and the text name has to be given separately.
        X2PB_ATTR_NAMED(r, m, "switch", switch_);
    }));
    X2PB_TRY(readSetting(reader, "windowhandle", strict, [config](ElementReader& r) {
        auto* w = config->mutable_windowhandle();
        X2PB_ATTR(r, w, report_limit);
        X2PB_ATTR(r, w, reboot_limit);
    }));
    X2PB_TRY(readSetting(reader, "groupfile", strict, [config](ElementReader& r) {
        auto* g = config->mutable_groupfile();
        X2PB_ATTR_NAMED(r, g, "switch", switch_);
        X2PB_ATTR(r, g, max_file_size);
    }));
    return reader.finish(strict);
}

int xmpp2pb_config_get_dynamic_config_A(const IMPacketHeader& header, const char* body,
                                        int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyConfig* family = startConfig(header, envelope, FamilyConfig::GET_DYNAMIC_CONFIG_ACK);
    // A mutable_ accessor creates the message on first use and returns the same one afterwards, so
    // the lambda can be called repeatedly.
    auto ack = [family] { return family->mutable_get_dynamic_config_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first "config", and in it the first element of each name, is read.
    if (const TiXmlElement* root = document.FirstChildElement("config")) {
        X2PB_TRY(readConfig(*root, ack()->mutable_config(), strict));
    }
    // Parameters are judged after the body, so an error in the body is the one reported when both
    // are wrong.
    return params.finish(strict);
}

}  // namespace

// Keys have the form family, method and kind joined by underscores, as convertOutbound builds them
// from the header.
void registerConfigOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "config_get_dynamic_config_r", xmpp2pb_config_get_dynamic_config_R);
    addOutboundHandler(map, "config_get_dynamic_config_a", xmpp2pb_config_get_dynamic_config_A);
}

}  // namespace quenda::engine
