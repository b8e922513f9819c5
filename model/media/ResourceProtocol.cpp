/*
 * Turns requests into the bytes sent to the resource server and parses the bodies of its answers.
 * A request sets resourceServType in its constructor, and ResourceNetServer passes that value to
 * resourceHeader() and appends createDataFromProtocol(). Bodies start zero-filled at their fixed
 * size, so offsets not written go out as zero; the session takes the first eight bytes. The
 * parsers get the body without its header, check its size before reading fields, and return
 * nullopt when it is too short.
 */
#include "model/media/ResourceProtocol.h"

#include "model/media/WireBytes.h"
#include "runtime/base/HexCoding.h"

namespace quenda {

std::vector<uint8_t> resourceHeader(uint16_t servType, int64_t sender, int64_t target) {
    std::vector<uint8_t> header(kResourceHeaderLength, 0);
    wire::put16(header, 0, 2);
    wire::put16(header, 2, servType);
    wire::put16(header, 4, 0x1000);
    // The sender field has 32 bits and keeps the low half of the id, so 4294967301 goes out as 5;
    // the target below is written with its full 64 bits.
    wire::put32(header, 8, static_cast<uint32_t>(static_cast<uint64_t>(sender)));
    wire::put32(header, 20, 0x2800);
    wire::put64(header, 24, static_cast<uint64_t>(target));
    return header;
}

ResourceAuthReqProtocol::ResourceAuthReqProtocol(uint64_t session, uint32_t token)
    : ResourceProtocolReqBase(session), token(token) {
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_AUTH;
}

std::vector<uint8_t> ResourceAuthReqProtocol::createDataFromProtocol() const {
    std::vector<uint8_t> body(25, 0);
    wire::put64(body, 0, session);
    wire::put32(body, 8, token);
    body[12] = 1;
    return body;
}

ResourceHeartbeatReqProtocol::ResourceHeartbeatReqProtocol(uint64_t session)
    : ResourceProtocolReqBase(session) {
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_HEARTBEAT;
}

std::vector<uint8_t> ResourceHeartbeatReqProtocol::createDataFromProtocol() const {
    std::vector<uint8_t> body(8, 0);
    wire::put64(body, 0, session);
    return body;
}

ResourceUploadReqProtocol::ResourceUploadReqProtocol(uint64_t session)
    : ResourceProtocolReqBase(session) {
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_UPLOAD;
}

// Replaces the whole segment description, while the session from the constructor stays. Type and
// flag are cut to one byte, so 0x101 becomes 1.
void ResourceUploadReqProtocol::insertData(std::vector<uint8_t> bytes, uint32_t seq_,
                                           uint16_t segN_, uint32_t type_, uint32_t flag_,
                                           uint32_t nPos_, bool isEnd_) {
    data = std::move(bytes);
    seq = seq_;
    segN = segN_;
    type = static_cast<uint8_t>(type_);
    flag = static_cast<uint8_t>(flag_);
    nPos = nPos_;
    isEnd = isEnd_;
}

std::vector<uint8_t> ResourceUploadReqProtocol::createDataFromProtocol() const {
    // Bytes 25 to 36 of the fixed part stay zero and the segment follows at 37. Its length at
    // offset 20 is taken from data itself, so it matches what is appended: a 1536-byte segment
    // gives a body of 1573 bytes.
    std::vector<uint8_t> body(37, 0);
    wire::put64(body, 0, session);
    wire::put32(body, 8, seq);
    wire::put16(body, 12, segN);
    body[14] = type;
    body[15] = flag;
    wire::put32(body, 16, nPos);
    wire::put32(body, 20, static_cast<uint32_t>(data.size()));
    body[24] = isEnd ? 1 : 0;
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

ResourceUploadQueryReqProtocol::ResourceUploadQueryReqProtocol(uint64_t session, uint32_t seq)
    : ResourceProtocolReqBase(session), seq(seq) {
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_QUERY;
}

std::vector<uint8_t> ResourceUploadQueryReqProtocol::createDataFromProtocol() const {
    std::vector<uint8_t> body(12, 0);
    wire::put64(body, 0, session);
    wire::put32(body, 8, seq);
    return body;
}

ResourceUploadCancelReqProtocol::ResourceUploadCancelReqProtocol(uint64_t session, uint32_t seq)
    : ResourceUploadQueryReqProtocol(session, seq) {
    // The base constructor has just set the query type; this overwrites it, and the inherited
    // 12-byte body is used unchanged.
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_CANCEL;
}

ResourceDownloadReqProtocol::ResourceDownloadReqProtocol(uint64_t session, std::vector<uint8_t> md5,
                                                         uint64_t fid, uint16_t size,
                                                         std::vector<uint32_t> ranges)
    : ResourceProtocolReqBase(session),
      md5(std::move(md5)),
      fid(fid),
      size(size),
      ranges(std::move(ranges)) {
    resourceServType = RESOURCE_PROTOCOL_SERVTYPE_DOWNLOAD;
    // createDataFromProtocol() copies 16 bytes without checking, so the length is fixed here. The
    // this-> is needed because the parameters have the same names and were moved from.
    this->md5.resize(16, 0);
    // Ranges are pairs of first and last segment, so a trailing unpaired value is dropped.
    if (this->ranges.size() % 2)
        this->ranges.pop_back();
}

std::optional<ResourceDownloadReqProtocol> ResourceDownloadReqProtocol::create(
    uint64_t session, const std::string& md5, uint64_t fid, uint16_t size,
    std::vector<uint32_t> ranges) {
    auto bytes = HexCoding::decode(md5);
    // Text that does not decode to exactly 16 bytes yields no request at all.
    if (!bytes || bytes->size() != 16)
        return std::nullopt;
    return ResourceDownloadReqProtocol(session, std::move(*bytes), fid, size, std::move(ranges));
}

std::vector<uint8_t> ResourceDownloadReqProtocol::createDataFromProtocol() const {
    // Two bytes per range value follow the 48 fixed ones. The values 2, 4, 7, 7 ask for segments 2
    // to 4 and 7: the count at offset 34 is 2 and the body has 56 bytes. Values are cut to 16
    // bits.
    std::vector<uint8_t> body(48 + ranges.size() * 2, 0);
    wire::put64(body, 0, session);
    std::copy(md5.begin(), md5.begin() + 16, body.begin() + 8);
    wire::put64(body, 24, fid);
    wire::put16(body, 32, size);
    wire::put16(body, 34, static_cast<uint16_t>(ranges.size() / 2));
    for (size_t i = 0; i < ranges.size(); ++i) {
        wire::put16(body, 48 + 2 * i, static_cast<uint16_t>(ranges[i]));
    }
    return body;
}

std::optional<ResourceAuthRespProtocol> ResourceAuthRespProtocol::initProtocolFromData(
    const std::vector<uint8_t>& body) {
    if (body.size() < kResourceAuthRespLength)
        return std::nullopt;
    ResourceAuthRespProtocol r;
    r.session = wire::get64(body, 0);
    r.hbTime = wire::get32(body, 8);
    r.Encrip = body[12];
    r.result = body[13];
    return r;
}

std::optional<ResourceUploadQueryRespProtocol>
ResourceUploadQueryRespProtocol::initProtocolFromData(const std::vector<uint8_t>& body) {
    if (body.size() < kResourceUploadQueryRespLength)
        return std::nullopt;
    ResourceUploadQueryRespProtocol r;
    r.session = wire::get64(body, 0);
    r.seq = wire::get32(body, 8);
    r.MD5 = wire::toHex(body.data() + 12, 16, true);
    r.fid = wire::get64(body, 28);
    r.nStatus = static_cast<int16_t>(wire::get16(body, 36));
    r.succR = static_cast<int16_t>(wire::get16(body, 38));
    // A negative count is refused before the cast to size_t could turn it into a huge length; the
    // size test then keeps the loop below inside the body.
    if (r.succR < 0 ||
        body.size() < kResourceUploadQueryRespLength + static_cast<size_t>(r.succR) * 4) {
        return std::nullopt;
    }
    // Ranges are collected for status 1 alone, flattened in wire order, so two ranges give four
    // entries. With another status succR keeps its value while the array stays empty.
    if (r.nStatus == 1) {
        for (int i = 0; i < r.succR; ++i) {
            const size_t at = kResourceUploadQueryRespLength + static_cast<size_t>(i) * 4;
            r.succRangeArray.push_back(static_cast<int16_t>(wire::get16(body, at)));
            r.succRangeArray.push_back(static_cast<int16_t>(wire::get16(body, at + 2)));
        }
    }
    return r;
}

std::optional<ResourceDownloadRespProtocol> ResourceDownloadRespProtocol::initProtocolFromData(
    const std::vector<uint8_t>& body) {
    if (body.size() < kResourceDownloadRespLength)
        return std::nullopt;
    ResourceDownloadRespProtocol r;
    r.session = wire::get64(body, 0);
    r.MD5 = wire::toHex(body.data() + 8, 16, true);
    r.fid = wire::get64(body, 24);
    r.nStatus = static_cast<int16_t>(wire::get16(body, 32));
    r.seqN = static_cast<int16_t>(wire::get16(body, 34));
    r.nPos = static_cast<int32_t>(wire::get32(body, 36));
    r.nLen = static_cast<int32_t>(wire::get32(body, 40));
    r.nSize = static_cast<int32_t>(wire::get32(body, 44));
    // A negative length counts as no data, since casting it directly would give a huge size. Bytes
    // after the segment are ignored, and seqN, nPos and nSize are passed on as received.
    const size_t tail = r.nLen > 0 ? static_cast<size_t>(r.nLen) : 0;
    if (body.size() < kResourceDownloadRespLength + tail)
        return std::nullopt;
    r.data.assign(body.begin() + kResourceDownloadRespLength,
                  body.begin() + static_cast<long>(kResourceDownloadRespLength + tail));
    return r;
}

}  // namespace quenda
