#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/protocol/ZUIMSContactModule.h"
#include "model/session/ZuBMBizConsoleService.h"
#include "model/session/ZuServerEventHandler.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZUIMSClient;
class ZUIMSResponseObject;
struct ZuIMSUserKickoutResponse;

// Notifications of the user's other devices. The online and offline ones carry the device
// record (ZuIMSConDeviceResouce) under kMultiClientDeviceKey and are posted on the shared
// queue "ZuBMMultiClientConsoleService"; the kick-out one carries the pushing platform.
inline constexpr const char* kMultiClientOnlineNotification = "ZuMultiClientOnlineNofitication";
inline constexpr const char* kMultiClientOfflineNotification = "ZuMultiClientOfflineNofitication";
inline constexpr const char* kMultiClientKickoutNotification = "ZuMultiClientKickoutNofitication";
inline constexpr const char* kMultiClientKickoutPlatformKey = "ZuMultiClientKickoutPlatform";
inline constexpr const char* kMultiClientDeviceKey = "device";

// Keeps track of the other devices on which the user is online and offers the multi-device
// requests. Made by the server manager at every sign-in; handles the "user" and
// "zumulitclient" notices.
class ZuBMMultiClientConsoleService : public ZuBMBizConsoleService, public IZuServerEventHandler {
  public:
    // The console-service factory (registered under the class name).
    static std::shared_ptr<ZuBMBasicConsoleService> createConsoleService(
        const ConsoleServiceContext& context) {
        return make<ZuBMMultiClientConsoleService>(context);
    }
    using Reply = Completion<std::shared_ptr<ZUIMSResponseObject>>;

    ZuBMMultiClientConsoleService();
    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    bool respondsToNotice(const std::string& selector) const override;
    void handleNotice(const std::string& selector, const std::any& data) override;

    // The full list of the devices online now.
    void multi_client_notify(const ZuIMSConDeviceResponse& notice);
    void kickout(const ZuIMSUserKickoutResponse& notice);

    void getOnlineDeviceList(Completion<std::vector<ZuIMSConDeviceResouce>> completion);
    void kickDevice(int32_t platform, Reply completion);
    void setMultiOnline(bool on, Reply completion);
    // (switch, error); the completion's lost error when the console is gone before the answer.
    void getMultiOnline(Completion<std::optional<bool>> completion);
    std::vector<ZuIMSConDeviceResouce> getOnlineDevice() const;
    // MD5 of the device id and the signed-in user's saved login name and password.
    std::string bindDeviceID() const;

  private:
    std::shared_ptr<ZUIMSClient> client() const;
    void post(const char* name, const ZuIMSConDeviceResouce& device);

    mutable std::mutex mutex_;
    std::map<int32_t, ZuIMSConDeviceResouce> onlinePlatforms_;
};

}  // namespace quenda
