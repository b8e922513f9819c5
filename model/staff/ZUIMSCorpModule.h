#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// A keyword search in the organisation's directory, naming this device by its binding pair.
struct ZuIMSSearchStaffsRequest {
    std::string keyword;
    std::string bindDeviceID;
    std::string bindKey;
};

// One hit of the search.
class ZuIMSSearchStaffsResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::string> zu;
    int64_t uid = 0;
    std::optional<std::string> name;
    std::optional<std::string> userName;
    std::optional<std::string> dept;
    std::optional<std::string> mobile;
    std::optional<std::string> email;
    std::optional<std::string> lync;
    std::optional<std::string> seatNumber;
    std::optional<std::string> completeTelNumber;
    std::optional<std::string> phone;

    // Fills the hit from a JSON object; anything else leaves it untouched.
    void getValue(const nlohmann::json& object);
};

// The search reply: its ack code and, for a 200 with a JSON array, the hits (none otherwise).
class ZuIMSSearchStaffsResult : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<std::shared_ptr<ZuIMSSearchStaffsResponse>>> data;
};

// The module of the "corp" namespace: the staff search over the messaging connection. It
// answers no notices.
class ZUIMSCorpModule : public ZUIMSMoudle {
  public:
    static constexpr const char* kErrorDomain = "search_staffs";

    using ZUIMSMoudle::ZUIMSMoudle;

    // The result block is called once: the transport error unchanged; for an ack code other
    // than 200 or an empty body, the reply without hits; for a JSON array, the hits; for a
    // body that is not JSON, or JSON that is not an array, no reply and an error.
    void cropSearchStaffs(const ZuIMSSearchStaffsRequest& request,
                          Completion<std::shared_ptr<ZuIMSSearchStaffsResult>> result);

    static std::pair<std::shared_ptr<ZuIMSSearchStaffsResult>, ErrorPtr> parseReply(
        const ZUIMSPacket& reply);
};

}  // namespace quenda
