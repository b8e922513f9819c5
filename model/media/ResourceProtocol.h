#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// Service types of the resource transfer protocol.
enum : uint16_t {
    RESOURCE_PROTOCOL_SERVTYPE_AUTH = 6,
    RESOURCE_PROTOCOL_SERVTYPE_AUTH_RESP = 0x8006,
    RESOURCE_PROTOCOL_SERVTYPE_UPLOAD = 41,
    RESOURCE_PROTOCOL_SERVTYPE_DOWNLOAD = 42,
    RESOURCE_PROTOCOL_SERVTYPE_QUERY = 43,
    RESOURCE_PROTOCOL_SERVTYPE_QUERY_RESP = 44,
    RESOURCE_PROTOCOL_SERVTYPE_CANCEL = 45,
    RESOURCE_PROTOCOL_SERVTYPE_HEARTBEAT = 46,
    RESOURCE_PROTOCOL_SERVTYPE_DOWNLOAD_RESP = 0x8029,
};

inline constexpr size_t kResourceHeaderLength = 36;
inline constexpr size_t kResourceAuthRespLength = 26;
inline constexpr size_t kResourceUploadQueryRespLength = 54;
inline constexpr size_t kResourceDownloadRespLength = 60;
inline constexpr uint16_t kResourceSegmentSize = 1536;

// The 36-byte header written before every request.
std::vector<uint8_t> resourceHeader(uint16_t servType, int64_t sender, int64_t target);

// A request: its service type and the session it carries; the body follows the header.
class ResourceProtocolReqBase {
  public:
    explicit ResourceProtocolReqBase(uint64_t session = 0) : session(session) {}
    virtual ~ResourceProtocolReqBase() = default;
    virtual std::vector<uint8_t> createDataFromProtocol() const { return {}; }

    uint16_t resourceServType = 0;
    uint64_t session = 0;
};

class ResourceAuthReqProtocol : public ResourceProtocolReqBase {
  public:
    ResourceAuthReqProtocol(uint64_t session, uint32_t token);
    std::vector<uint8_t> createDataFromProtocol() const override;
    uint32_t token = 0;
};

class ResourceHeartbeatReqProtocol : public ResourceProtocolReqBase {
  public:
    explicit ResourceHeartbeatReqProtocol(uint64_t session);
    std::vector<uint8_t> createDataFromProtocol() const override;
};

class ResourceUploadReqProtocol : public ResourceProtocolReqBase {
  public:
    explicit ResourceUploadReqProtocol(uint64_t session);
    void insertData(std::vector<uint8_t> bytes, uint32_t seq, uint16_t segN, uint32_t type,
                    uint32_t flag, uint32_t nPos, bool isEnd);
    std::vector<uint8_t> createDataFromProtocol() const override;

    std::vector<uint8_t> data;
    uint32_t seq = 0;
    uint16_t segN = 0;
    uint8_t type = 0, flag = 0;
    uint32_t nPos = 0;
    bool isEnd = false;
};

// The query (43) and cancel (45) of an upload: session and the upload's number.
class ResourceUploadQueryReqProtocol : public ResourceProtocolReqBase {
  public:
    ResourceUploadQueryReqProtocol(uint64_t session, uint32_t seq);
    std::vector<uint8_t> createDataFromProtocol() const override;
    uint32_t seq = 0;
};

class ResourceUploadCancelReqProtocol : public ResourceUploadQueryReqProtocol {
  public:
    ResourceUploadCancelReqProtocol(uint64_t session, uint32_t seq);
};

class ResourceDownloadReqProtocol : public ResourceProtocolReqBase {
  public:
    // `ranges` is the flat list first, last, first, last ...; an odd last entry is dropped.
    ResourceDownloadReqProtocol(uint64_t session, std::vector<uint8_t> md5, uint64_t fid,
                                uint16_t size, std::vector<uint32_t> ranges);
    // Nothing when the MD5 text does not give exactly 16 bytes.
    static std::optional<ResourceDownloadReqProtocol> create(uint64_t session,
                                                             const std::string& md5, uint64_t fid,
                                                             uint16_t size,
                                                             std::vector<uint32_t> ranges);
    std::vector<uint8_t> createDataFromProtocol() const override;

    std::vector<uint8_t> md5;
    uint64_t fid = 0;
    uint16_t size = 0;
    std::vector<uint32_t> ranges;
};

struct ResourceAuthRespProtocol {
    uint64_t session = 0;
    uint32_t hbTime = 0;
    uint8_t Encrip = 0;
    uint8_t result = 0;
    // From the 26 body bytes; nothing for a shorter body.
    static std::optional<ResourceAuthRespProtocol> initProtocolFromData(
        const std::vector<uint8_t>& body);
};

struct ResourceUploadQueryRespProtocol {
    uint64_t session = 0;
    uint32_t seq = 0;
    std::string MD5;  // 32 upper-case hexadecimal digits
    uint64_t fid = 0;
    int16_t nStatus = 0;
    int16_t succR = 0;
    std::vector<int16_t> succRangeArray;  // first, last, ... (state 1 only)
    // From the fixed part and the ranges; nothing when the body is shorter than they need.
    static std::optional<ResourceUploadQueryRespProtocol> initProtocolFromData(
        const std::vector<uint8_t>& body);
};

struct ResourceDownloadRespProtocol {
    uint64_t session = 0;
    std::string MD5;  // 32 upper-case hexadecimal digits
    uint64_t fid = 0;
    int16_t nStatus = 0;
    int16_t seqN = 0;
    int32_t nPos = 0;
    int32_t nLen = 0;
    int32_t nSize = 0;
    std::vector<uint8_t> data;  // the nLen bytes after the fixed part
    static std::optional<ResourceDownloadRespProtocol> initProtocolFromData(
        const std::vector<uint8_t>& body);
};

}  // namespace quenda
