/*
 * Converts a frame header to and from its fixed byte layout, field by field, so neither host byte
 * order nor struct padding affects it. Both directions must use the same offsets.
 */
#include "core/engine/WireFrame.h"

#include <cstring>

namespace quenda::engine {

void FrameHeader::encode(uint8_t* out) const {
    // Low byte first: 0x00010000 is written as 00 00 01 00.
    putLE32(out, version);
    putLE32(out + 4, tag);
    putLE32(out + 8, flags);
    putLE32(out + 12, plainLength);
    putLE32(out + 16, zippedLength);
    putLE32(out + 20, bodyLength);
    putLE32(out + 24, destination);
    putLE32(out + 28, payloadType);
    std::memset(out + 32, 0, 8);
}

FrameHeader FrameHeader::decode(const uint8_t* in) {
    // Values are taken as they come; the tag and lengths are not checked here.
    FrameHeader header;
    header.version = getLE32(in);
    header.tag = getLE32(in + 4);
    header.flags = getLE32(in + 8);
    header.plainLength = getLE32(in + 12);
    header.zippedLength = getLE32(in + 16);
    header.bodyLength = getLE32(in + 20);
    header.destination = getLE32(in + 24);
    header.payloadType = getLE32(in + 28);
    return header;
}

}  // namespace quenda::engine
