#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// The dynamic configuration: the general dictionary, then the object-storage one when it has
// entries.
class ZUIMSDynamicConfigResponse : public ZUIMSResponseObject {
  public:
    std::vector<std::map<std::string, std::string>> data;
};

// The module of the "config" and "log" namespaces: fetches the dynamic configuration and sends
// operation log lines. It answers no notices.
class ZUIMSConfigModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;

    void configGetDynamicConfig(Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>> result);
    void sendLog(const std::string& text);
    // "op=<operation> <detail> platform=4 account=… korvaer=… ver=… logtime=…".
    void sendLog(const std::string& operation, const std::string& detail);

    static std::shared_ptr<ZUIMSDynamicConfigResponse> parseDynamicConfig(const ZUIMSPacket& reply);
    static std::string logLine(const std::string& operation, const std::string& detail,
                               const std::string& account, bool korvaer, const std::string& version,
                               const std::string& localTime);
};

}  // namespace quenda
