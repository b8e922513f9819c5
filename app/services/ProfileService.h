#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Completion.h"

namespace quenda {
class PersonManager;
class ZuBMPerson;
class ZuBMUser;
class ZuServerManager;
}  // namespace quenda

namespace quenda::app {

// The signed-in user and the people whose profiles the windows show.
class IProfileService {
  public:
    virtual ~IProfileService() = default;
    // The signed-in user, or null.
    virtual std::shared_ptr<ZuBMUser> myself() = 0;
    // A person by uid: from the cache, else the store, else the server. Any thread.
    virtual void person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) = 0;
};

// The profiles through the core's server manager (the signed-in user) and person manager; a
// look-up that may read the store or ask the server runs on the default operation queue.
class CoreProfileService : public IProfileService {
  public:
    CoreProfileService(std::shared_ptr<ZuServerManager> server,
                       std::shared_ptr<PersonManager> persons);
    std::shared_ptr<ZuBMUser> myself() override;
    void person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) override;

  private:
    std::shared_ptr<ZuServerManager> server_;
    std::shared_ptr<PersonManager> persons_;
};

}  // namespace quenda::app
