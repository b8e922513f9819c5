#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/session/BaseManager.h"
#include "model/session/LoginInfo.h"

namespace quenda {

class EventPort;
class IEventSource;
class ZuBMContext;
class ZuBMUser;
class ZuServerIPlistManager;

// Connection status shown by the application.
enum class ZuConnectionStatus : int32_t { SignedOut = 0, Offline = 1, Connecting = 2, Online = 3 };

// The business layer's owner of the connection: the server address list, the signed-in user,
// the saved account and the connection status with its event.
class ZuServerManager : public BaseManager {
  public:
    ZuServerManager();
    ~ZuServerManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    // The core configuration text: the "zucore.cfg" resource with "%IM_VERSION%" replaced by
    // the version in server format. The resource's path is a setting (see setCoreConfigPath).
    std::string zuCoreConfigs() const;
    static void setCoreConfigPath(std::string path);

    std::shared_ptr<ZuServerIPlistManager> serverIPlistManager() const;
    std::shared_ptr<ZuBMUser> loginUser() const;
    std::shared_ptr<ZuBMContext> loginUserContext() const;
    std::optional<LoginInfo> loginInfo() const;
    void setLoginInfo(LoginInfo info);

    // --- the server address list ----------------------------------------------------------
    // Where an applied list goes (the protocol client's relocation setting).
    void setRelocationSink(std::function<void(const std::string&)> sink);
    // Applies one answer of the address list manager.
    void doActionForReponsegetCode(const std::string& caller, const std::string& jsonIPlists,
                                   int64_t statusCode);
    // The compact JSON of the first "login" entry's "addrs", or nothing.
    static std::optional<std::string> getLoginIplistFromServerIPlistJson(const std::string& json);

    // --- connection status ------------------------------------------------------------------
    ZuConnectionStatus connectionStatus() const;
    // Fires {"newStatus", "previousStatus"} before storing the new value; the same value
    // changes nothing.
    void setConnectionStatus(ZuConnectionStatus status);
    std::shared_ptr<IEventSource> onUserCurrentConnectStatusChange() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ZuServerIPlistManager> serverIPlistManager_;
    std::shared_ptr<ZuBMUser> loginUser_;
    std::shared_ptr<ZuBMContext> context_;
    std::optional<LoginInfo> loginInfo_;
    std::function<void(const std::string&)> relocationSink_;
    std::shared_ptr<EventPort> statusPort_;
    std::atomic<int32_t> innerConnectionStatus_{0};
};

}  // namespace quenda
