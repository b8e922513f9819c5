/*
 * Turns a request object into a packet by looking its properties up by name. toPacketWithSeq
 * stores the user id, then asks operator[] for each listed header; operator[] splits the filedMap
 * entry into type and property, reads the property through the virtual valueForKey and formats it.
 * A header whose lookup yields nothing is left out.
 */
#include "model/protocol/ZUIMSObject.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quenda {

namespace {

std::optional<int64_t> asInteger(const ZUIMSObject::Value& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // Infinity and NaN read as 0, since casting them to an integer is undefined.
        return std::isfinite(*d) ? static_cast<int64_t>(*d) : 0;
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        return PacketNumbers::leadingInteger(*s);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const ZUIMSObject::Value& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        return std::strtod(s->c_str(), nullptr);
    }
    return std::nullopt;
}

}  // namespace

ErrorPtr replyBodyError(const std::string& operation, const std::string& reason) {
    return makeError(kLibraryErrorDomain, -1, operation + " " + reason);
}

ZUIMSObject::Value ZUIMSObject::valueForKey(const std::string& key) const {
    if (key == "uid") {
        return uid;
    }
    return {};
}

std::optional<std::string> ZUIMSObject::operator[](const std::string& headerName) const {
    const auto entry = filedMap.find(headerName);
    if (entry == filedMap.end()) {
        return std::nullopt;
    }
    const std::string& mapping = entry->second;
    const size_t colon = mapping.find(':');
    // Exactly one colon is accepted: "s:name" passes, while "name" and "s:a:b" yield nothing.
    if (colon == std::string::npos || mapping.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    const std::string type = mapping.substr(0, colon);
    const Value value = valueForKey(mapping.substr(colon + 1));
    if (type == "s") {
        if (const auto* s = std::get_if<std::string>(&value)) {
            return *s;
        }
        return std::nullopt;
    }
    if (type == "ll" || type == "l" || type == "i") {
        const auto i = asInteger(value);
        if (!i) {
            return std::nullopt;
        }
        // An "i" entry keeps the low 32 bits as a signed number, so 4294967297 is written as 1.
        return std::to_string(type == "i" ? static_cast<int64_t>(static_cast<int32_t>(*i)) : *i);
    }
    if (type == "d") {
        const auto d = asDouble(value);
        if (!d) {
            return std::nullopt;
        }
        char text[64];
        // 1.5 is written as "1.500000".
        std::snprintf(text, sizeof text, "%f", *d);
        return std::string(text);
    }
    return std::nullopt;
}

ZUIMSPacketPtr ZUIMSObject::toPacketWithSeq(uint32_t seq, int64_t userId) {
    // Must come before the lookups: the base valueForKey answers "uid" from this field.
    uid = userId;
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(cmd, seq, ack != 0, ver);
    packet->addHeader("method", method);
    for (const auto& name : fileds) {
        if (const auto value = (*this)[name]) {
            packet->addHeader(name, *value);
        }
    }
    packet->endHeader();
    // The body needs its own filedMap entry under "body". It goes last because addTextContent
    // appends Content-Length and Content-Type to the headers.
    if (const auto body = (*this)["body"]) {
        packet->addTextContent(*body);
    }
    return packet;
}

}  // namespace quenda
