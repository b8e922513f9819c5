#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "model/message/IMessageServices.h"
#include "runtime/base/Ids.h"

namespace quenda {

class ZUIMSClient;
class ZuBMMessageService;

// The facade side that messages and chat contexts ask, for a signed-in user without the
// desktop application (the headless client, tools and tests): the user's id, the server time
// of the protocol client and the message service. Characters are left bare.
class HeadlessMessageServices : public IMessageServices {
  public:
    HeadlessMessageServices(UserId userId, std::shared_ptr<ZUIMSClient> client);

    void setMessageService(const std::shared_ptr<ZuBMMessageService>& service);

    int64_t currentUserId() override { return userId_.value(); }
    Date serverTime() override;
    std::shared_ptr<IChatMessageService> messageService() override;

  private:
    const UserId userId_;
    std::shared_ptr<ZUIMSClient> client_;
    std::mutex mutex_;
    std::weak_ptr<ZuBMMessageService> service_;
};

}  // namespace quenda
