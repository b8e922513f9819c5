#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// The service types of one image kind, requests and their answers (answer = request | 0x8000).
struct ImageService {
    int32_t authReq = 0, authResp = 0;
    int32_t queryReq = 0, queryResp = 0;
    int32_t uploadReq = 0, uploadResp = 0;
    int32_t downloadReq = 0, downloadResp = 0;

    // The row of a task type (0/1 head image, 2/3 chat picture, 4/5 custom face); all zero for
    // any other type.
    static ImageService forTaskType(int32_t taskType);
};

// Records of the image transfer protocol. All integers little-endian, records packed.
class KRZuImagePacket {
  public:
    static constexpr size_t kHeaderLength = 36;
    // The common header with service type 0 and the low 32 bits of `userId`.
    static std::vector<uint8_t> createImageProHeader(int64_t userId);
    // The 16-bit service type of a received record (0 when shorter than a header).
    static uint16_t serviceType(const std::vector<uint8_t>& record);
};

class ZUImageAuthPro : public KRZuImagePacket {
  public:
    static constexpr size_t kLength = 40;
    static std::vector<uint8_t> createAuthReqProWithToken(uint32_t token, int32_t servType,
                                                          int64_t userId);
    // The result field of an authentication answer.
    static uint32_t result(const std::vector<uint8_t>& record);
};

class ZUImageTransferPro : public KRZuImagePacket {
  public:
    static constexpr size_t kRequestLength = 72;
    static constexpr size_t kResponseLength = 76;
    static constexpr int32_t kCustomFaceDownload = 39;
    // Largest image a download answer may announce; bigger lengths are refused unread.
    static constexpr uint32_t kMaxImageLength = 32u << 20;

    static std::vector<uint8_t> createUploadReqProWithImageData(const std::vector<uint8_t>& image,
                                                                int32_t servType, int64_t userId);
    static std::vector<uint8_t> createQueryReqPro(const std::vector<uint8_t>& image,
                                                  int32_t servType, int64_t userId);
    // Nothing when the MD5 text does not decode to exactly 16 bytes. `retina` picks the larger
    // custom-face thumbnail.
    static std::optional<std::vector<uint8_t>> createDownloadReqWithImageMd5(const std::string& md5,
                                                                             int32_t servType,
                                                                             int64_t userId,
                                                                             bool retina);

    // Pairs of hexadecimal digits from the start, either case; a trailing odd digit is ignored.
    // Nothing when a pair is not hexadecimal.
    static std::optional<std::vector<uint8_t>> dataFromMd5(const std::string& md5);

    // Fields of a transfer answer (76 bytes).
    static std::array<uint8_t, 16> md5(const std::vector<uint8_t>& record);
    static uint32_t result(const std::vector<uint8_t>& record);
    static uint32_t length(const std::vector<uint8_t>& record);
};

// Lower-case hexadecimal digits of bytes.
std::string imageHex(const uint8_t* bytes, size_t length);

}  // namespace quenda
