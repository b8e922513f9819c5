#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/ChatKey.h"

namespace quenda {

struct ZuBMDAOMessage;

// The little that the store needs of the session core and the media manager: who is signed in,
// where statistics go, and how a message's downloaded files are removed. The session core
// installs its implementation at sign-in; without one, the user is 0 and nothing is sent.
class IStoreServices {
  public:
    virtual ~IStoreServices() = default;
    // The signed-in user's id; 0 when nobody is signed in.
    virtual int64_t currentUserId() const = 0;
    // The login name of the signed-in user ("" before sign-in).
    virtual std::string loginId() const = 0;
    // One statistics record to the server; no answer is awaited.
    virtual void sendStatisticData(const std::string& event, const std::string& detail) = 0;
    // Removes the local copies of the downloaded files of a stored message of `chat`.
    virtual void deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) = 0;
};

namespace StoreServices {
// The installed services (nothing when none is installed).
std::shared_ptr<IStoreServices> current();
void install(std::shared_ptr<IStoreServices> services);
int64_t currentUserId();
void sendStatisticData(const std::string& event, const std::string& detail);
}  // namespace StoreServices

}  // namespace quenda
