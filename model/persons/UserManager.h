#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "model/persons/PersonServiceAgents.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/session/BaseManager.h"

namespace quenda {

class EventPort;
class IEventSource;
class ZuBMBaseCharacter;

// What the application sees of the user manager.
class IUserManagerForUI {
  public:
    virtual ~IUserManagerForUI() = default;
    // Nothing in the core fires it.
    virtual std::shared_ptr<IEventSource> onUserInfoChanged() const = 0;
};

// Carries conversation pins ("stick": a setting of the account that the server keeps and
// shares with the user's other devices) to the server, and the server's pin notice back to the
// conversation list.
class UserManager : public BaseManager, public IUserManagerForUI {
  public:
    using PinNotice = std::optional<ZuIMSSetStickNotifyResponse>;
    using AckCallback = UserServiceAgent::Ack;

    UserManager();
    ~UserManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    // Replaces where the agent finds the protocol client (the facade's by default).
    void setClientSource(ClientSource source);
    // Where pin notices go: the conversation manager's handler. Until one is set they are
    // dropped.
    void setConversionStickNotifyHandler(std::function<void(const PinNotice&)> handler);

    std::shared_ptr<IEventSource> onUserInfoChanged() const override;
    std::shared_ptr<UserServiceAgent> serviceAgent() const { return serviceAgent_; }

    // Pins or unpins the conversation with that character; `result` gets the server's
    // (reply, error) unchanged (a refusal is a reply whose ack code is not 200).
    void setConversionStick(const ZuBMBaseCharacter& character, bool isStick, AckCallback result);
    // The server's pin notice (also one without data), on the delivering thread.
    void set_vip_notify(const PinNotice& notice);

  private:
    mutable std::mutex mutex_;
    ClientSource clientSource_;
    std::function<void(const PinNotice&)> stickHandler_;
    std::shared_ptr<EventPort> onUserInfoChanged_;
    std::shared_ptr<UserServiceAgent> serviceAgent_;
};

}  // namespace quenda
