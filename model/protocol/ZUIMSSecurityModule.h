/*
 * Declares the request, the answer and the call for asking about a verification code. The caller
 * fills the request object, which can turn itself into a packet, and passes it to the module
 * together with a completion. A static converter makes the shared result from a reply packet.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// Whether a guarded operation needs a verification code.
class ZUIMSSecurityObject : public ZUIMSObject {
  public:
    explicit ZUIMSSecurityObject(int32_t verifyCodeType = 0) : verifyCodeType(verifyCodeType) {}
    static ZUIMSSecurityObject securityObjectWithVerifyCodeType(int32_t type) {
        return ZUIMSSecurityObject(type);
    }
    // Does not store the uid in the object.
    ZUIMSPacketPtr toPacketWithSeq(uint32_t seq, int64_t uid) override;

    int32_t verifyCodeType = 0;
    std::optional<std::string> lid;
    int64_t friendUID = 0;
    int64_t uid2 = 0;
};

class ZUIMSSecurityResult : public ZUIMSResponseObject {
  public:
    // All four values are optional, so a value that was not set can be told apart from an empty
    // one; check each before reading it.
    std::optional<std::string> url;
    std::optional<std::string> time;
    std::optional<std::string> period;
    std::optional<std::string> code;
};

// The module of the "security" namespace.
class ZUIMSSecurityModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    void securityVerifyWithParam(ZUIMSSecurityObject& param,
                                 Completion<std::shared_ptr<ZUIMSSecurityResult>> result);
    static std::shared_ptr<ZUIMSSecurityResult> verifyResult(const ZUIMSPacket& reply);
};

}  // namespace quenda
