#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quenda {

class ConversationManager;
class HeadlessMessageServices;
class KRDatabaseUpdater;
class RequestTimer;
class ZUIMSClient;
class ZuBMDbPorch;
class ZuBMMessageService;

// The messaging side of one signed-in user without the application's per-user context: the
// user's encrypted store, the facade side that messages ask, the message service hearing the
// protocol client's server events, and the conversation list (registered before any other
// listener). For the headless client, tools, benchmarks and tests. It installs the store's
// session services for the user, so one of these lives in a process at a time.
class HeadlessMessagingSession {
  public:
    struct Options {
        std::shared_ptr<RequestTimer> timer;  // the messaging services' timer (null: dispatch)
        std::function<double()> now;          // their clock (null: the client's server time)
    };

    // `client` is signed in (or null, for the store alone); `userId` is the signed-in user.
    HeadlessMessagingSession(std::shared_ptr<ZUIMSClient> client, int64_t userId,
                             Options options = {});
    // Fails what is queued, writes the list and leaves the client as it is.
    ~HeadlessMessagingSession();
    HeadlessMessagingSession(const HeadlessMessagingSession&) = delete;
    HeadlessMessagingSession& operator=(const HeadlessMessagingSession&) = delete;

    const std::shared_ptr<ZUIMSClient> client;
    const int64_t userId;
    std::shared_ptr<ZuBMDbPorch> porch;
    std::shared_ptr<HeadlessMessageServices> services;
    std::shared_ptr<ZuBMMessageService> service;
    std::shared_ptr<ConversationManager> conversations;

  private:
    class Events;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<Events> events_;
};

}  // namespace quenda
