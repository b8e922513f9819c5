#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/protocol/ZUIMSPacket.h"
#include "platform/foundation/Error.h"

namespace quenda {

// The base of every request object: namespace, method, version and the ordered header names,
// each mapped to "type:property" ("s", "ll", "l", "i" or "d"). toPacketWithSeq writes the
// headers that have a value, in order, then the "body" property as the text body.
class ZUIMSObject {
  public:
    // A property value read by name: nothing, text, integer or floating point.
    using Value = std::variant<std::monostate, std::string, int64_t, double>;

    virtual ~ZUIMSObject() = default;

    virtual ZUIMSPacketPtr toPacketWithSeq(uint32_t seq, int64_t uid);

    // The header value of a mapped header name, converted as its map entry says; nothing
    // when the name is not mapped, the entry is malformed or the property has no value.
    std::optional<std::string> operator[](const std::string& headerName) const;

    // The property of that name; subclasses answer their own and defer to the base, which
    // knows "uid" only. Unknown names read as nothing.
    virtual Value valueForKey(const std::string& key) const;

    std::string cmd;
    std::string method;
    std::vector<std::string> fileds;
    std::map<std::string, std::string> filedMap;
    uint32_t ver = 1;
    int8_t ack = 0;
    int64_t uid = 0;
};

// The base of every reply and notice object. `error` is set when the XML body is missing or
// unreadable; the response is delivered all the same and the caller judges `ackCode`.
class ZUIMSResponseObject {
  public:
    virtual ~ZUIMSResponseObject() = default;
    int32_t ackCode = -1;
    ErrorPtr error;
    int64_t timestamp = 0;
};

// Error domains. The library's own, the connection's (the same without its last label), and
// the domain of a send the client refused.
inline constexpr const char* kLibraryErrorDomain = "org.quenda.core";
inline constexpr const char* kConnectionErrorDomain = "org.quenda";
inline constexpr const char* kServerErrorDomain = "Server";
// A send refused in the server domain because the connection was not up: the request never left
// this client (it may have gone while the client still took the connection for up). Any other
// refusal reads -1.
inline constexpr int64_t kSendRefusedNotConnectedCode = -2;
inline bool isNotConnectedRefusal(const ErrorPtr& error) {
    return error && error->domain == kServerErrorDomain &&
           error->code == kSendRefusedNotConnectedCode;
}

// The reply-body failure of an operation: "<operation> <reason>" in the library's domain.
ErrorPtr replyBodyError(const std::string& operation, const std::string& reason);

}  // namespace quenda
