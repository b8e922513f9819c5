/*
 * Builds the request records of the image transfer protocol and reads the fields of its answers at
 * fixed offsets. Each request starts from the common header, is grown with zeros to its full size,
 * and then gets its service type and own fields. The readers check the length first and return a
 * fixed fallback for a record that is too short.
 */
#include "model/media/ImageTransferProtocol.h"

#include "model/media/WireBytes.h"
#include "runtime/base/HexCoding.h"
#include "runtime/crypto/Md5Stream.h"

namespace quenda {

ImageService ImageService::forTaskType(int32_t taskType) {
    // authentication, query, upload, download request types per image kind
    static constexpr int32_t kRows[3][4] = {{2, 32, 35, 38}, {4, 34, 37, 40}, {3, 33, 36, 39}};
    ImageService service;
    if (taskType < 0 || taskType > 5)
        return service;
    // Two neighbouring task types share a row: type 3 gives 3 / 2 = 1, hence 4, 34, 37 and 40, and
    // its authentication answer is 4 | 0x8000 = 32772.
    const auto& row = kRows[taskType / 2];
    service.authReq = row[0];
    service.queryReq = row[1];
    service.uploadReq = row[2];
    service.downloadReq = row[3];
    service.authResp = row[0] | 0x8000;
    service.queryResp = row[1] | 0x8000;
    service.uploadResp = row[2] | 0x8000;
    service.downloadResp = row[3] | 0x8000;
    return service;
}

std::vector<uint8_t> KRZuImagePacket::createImageProHeader(int64_t userId) {
    std::vector<uint8_t> header(kHeaderLength, 0);
    wire::put16(header, 0, 1);
    wire::put16(header, 4, 0x1000);
    // Higher bits are cut off: a user id of 4294967301 is written as 5.
    wire::put32(header, 8, static_cast<uint32_t>(static_cast<uint64_t>(userId)));
    return header;
}

uint16_t KRZuImagePacket::serviceType(const std::vector<uint8_t>& record) {
    // Zero is no service type of the table, so a short record cannot match an expected answer.
    return record.size() < kHeaderLength ? 0 : wire::get16(record, 2);
}

std::vector<uint8_t> ZUImageAuthPro::createAuthReqProWithToken(uint32_t token, int32_t servType,
                                                               int64_t userId) {
    auto record = createImageProHeader(userId);
    // Grows the 36-byte header by the four bytes that hold the token.
    record.resize(kLength, 0);
    wire::put16(record, 2, static_cast<uint16_t>(servType));
    wire::put32(record, 36, token);
    return record;
}

uint32_t ZUImageAuthPro::result(const std::vector<uint8_t>& record) {
    // The fallback is non-zero, so a short record reads as a failed one.
    return record.size() < kLength ? UINT32_MAX : wire::get32(record, 36);
}

// The record describes the image by its MD5 at bytes 36 to 51 and its size at 56. The image bytes
// are not part of it; the sender appends them.
std::vector<uint8_t> ZUImageTransferPro::createUploadReqProWithImageData(
    const std::vector<uint8_t>& image, int32_t servType, int64_t userId) {
    auto record = createImageProHeader(userId);
    record.resize(kRequestLength, 0);
    wire::put16(record, 2, static_cast<uint16_t>(servType));
    Md5Stream digest;
    digest.update(image.data(), image.size());
    const auto md5 = digest.finish();
    std::copy(md5.begin(), md5.end(), record.begin() + 36);
    wire::put32(record, 56, static_cast<uint32_t>(image.size()));
    return record;
}

std::vector<uint8_t> ZUImageTransferPro::createQueryReqPro(const std::vector<uint8_t>& image,
                                                           int32_t servType, int64_t userId) {
    // A query carries the same fields as an upload, so just the service type passed in differs.
    return createUploadReqProWithImageData(image, servType, userId);
}

std::optional<std::vector<uint8_t>> ZUImageTransferPro::createDownloadReqWithImageMd5(
    const std::string& md5, int32_t servType, int64_t userId, bool retina) {
    const auto bytes = dataFromMd5(md5);
    // A full MD5 takes 32 hexadecimal digits; shorter or longer text is refused here, since
    // decoding alone accepts other lengths.
    if (!bytes || bytes->size() != 16)
        return std::nullopt;
    auto record = createImageProHeader(userId);
    record.resize(kRequestLength, 0);
    wire::put16(record, 2, static_cast<uint16_t>(servType));
    std::copy(bytes->begin(), bytes->end(), record.begin() + 36);
    // For other image kinds bytes 60 to 62 stay zero. The 16-bit size sits at the odd offset 61
    // because records are packed.
    if (servType == kCustomFaceDownload) {
        record[60] = 1;
        wire::put16(record, 61, retina ? 220 : 120);
    }
    return record;
}

std::optional<std::vector<uint8_t>> ZUImageTransferPro::dataFromMd5(const std::string& md5) {
    return HexCoding::decode(md5);
}

std::array<uint8_t, 16> ZUImageTransferPro::md5(const std::vector<uint8_t>& record) {
    std::array<uint8_t, 16> out{};
    // 52 is the header's 36 bytes plus the 16 of the digest; a shorter record gives all zeros.
    if (record.size() >= 52)
        std::copy(record.begin() + 36, record.begin() + 52, out.begin());
    return out;
}

uint32_t ZUImageTransferPro::result(const std::vector<uint8_t>& record) {
    return record.size() < kResponseLength ? UINT32_MAX : wire::get32(record, 52);
}

uint32_t ZUImageTransferPro::length(const std::vector<uint8_t>& record) {
    // Zero for a short record, which the download path treats as a failure.
    return record.size() < kResponseLength ? 0 : wire::get32(record, 60);
}

std::string imageHex(const uint8_t* bytes, size_t length) {
    return wire::toHex(bytes, length, false);
}

}  // namespace quenda
