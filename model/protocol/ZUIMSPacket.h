#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// One text packet of the protocol: a first line (namespace, version, kind, sequence number),
// "Name:Value" header lines, an empty line and an optional body of XML text or raw bytes.
// Every request the library sends is built with it and every packet the engine hands up is
// parsed by it. A packet is used by one thread at a time.
class ZUIMSPacket {
  public:
    // Each field of the first line and the Content-Length value are at most this long.
    static constexpr size_t kMaxFieldLength = 30;

    ZUIMSPacket();

    // Building. A refused call returns false and adds nothing.
    void addCmdLine(std::string_view cmd, uint32_t seq, bool isAck, uint32_t ver);
    // Refused for an empty name or value. CR, LF and NUL are removed from the value, so no
    // value can start a header line of its own; a name holding one of them is refused.
    bool addHeader(std::string_view name, std::string_view value);
    // As addHeader, but an empty value writes "Name:".
    bool addHeaderValueCanbeNull(std::string_view name, std::string_view value);
    bool addIntHeader(std::string_view name, uint32_t value);
    bool addLonglongHeader(std::string_view name, int64_t value);
    bool endHeader() { return true; }
    // Filters the text (filterXML), makes its UTF-8 bytes the body and appends
    // "Content-Length" (the byte count) and "Content-Type" "text".
    bool addTextContent(std::string_view text);

    // Serialising.
    std::string getPacketBuffer() const;
    std::string getPacketHeadBuffer() const;

    // Reading. On failure the fields set before the failing step keep their values.
    bool parseFromBuffer(const uint8_t* data, int64_t length);
    bool parseFromBuffer(std::string_view bytes) {
        return parseFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int64_t>(bytes.size()));
    }
    // Parses a first line without building a packet.
    static bool getKeyAttribute_NoParse(const uint8_t* data, int64_t length, int32_t& seq,
                                        std::string& version, std::string& cmd, bool& isAck);

    // The value of the first header whose name matches ignoring case, trimmed.
    std::optional<std::string> getHeader(std::string_view name) const;
    bool getHeader(std::string_view name, int32_t& value) const;
    int32_t getIntHeader(std::string_view name, int32_t defaultValue) const;
    int64_t getLonglongHeader(std::string_view name, int64_t defaultValue) const;
    bool getBoolHeader(std::string_view name, bool defaultValue) const;
    std::string getStringHeader(std::string_view name, std::string_view defaultValue) const;
    // The "Code" header, or -1 without one.
    int32_t getResponseCode() const;
    // The "From" header (0 when absent).
    int64_t getSourceI() const;
    std::optional<std::string> getCmd() const;
    std::optional<std::string> getVersion() const;
    uint32_t getSeqNum() const { return iSeq; }
    bool isAck() const { return bAck; }
    bool isBinaryPacket() const;
    const std::vector<uint8_t>& getContent() const { return pContent; }
    // The body as text; nothing without a body.
    std::optional<std::string> getTextContent() const;
    // Whether the header list holds exactly the line "name:value".
    bool hasHeaderLine(std::string_view line) const;

    // Keeps TAB, LF, CR, printable ASCII and the valid characters from U+00A0 on (surrogates
    // and U+FFFE/U+FFFF excepted); turns "&#x0a;" into a line feed and "&#x09;" into four
    // spaces and removes the other character references of 0x00 to 0x1F. Bytes that are not
    // UTF-8 are dropped.
    static std::string filterXML(std::string_view text);

    std::string wsFirstLine;
    std::string wsCmd;
    std::string wsVersion;
    bool bAck = false;
    uint32_t iSeq = 0;
    std::vector<std::string> headers;
    std::vector<uint8_t> pContent;
    std::optional<std::string> bodyContent;
    // 1: the public-account channel; 0: the messaging server.
    int32_t type = 0;

    int32_t iLenContent() const { return static_cast<int32_t>(pContent.size()); }

  private:
    bool buildHeaders(const uint8_t* data, size_t length);
};

using ZUIMSPacketPtr = std::shared_ptr<ZUIMSPacket>;

// Version text of a request: low 16 bits the major, high 16 bits the minor number.
std::string versionText(uint32_t version);

namespace PacketNumbers {
// Leading white space, an optional sign and the leading digits; 0 without digits.
int64_t leadingInteger(std::string_view text);
// True for a value starting with Y, y, T, t or a digit 1-9 after white space, sign and zeros.
bool boolValue(std::string_view text);
}  // namespace PacketNumbers

}  // namespace quenda
