/*
 * Builds the messaging stack of one user and takes it down again. Server events go from the client
 * through an observer to the message service, and the conversation list follows that service. The
 * store lies beneath both, so it is opened before them and closed after them.
 */
#include "model/messaging/HeadlessMessagingSession.h"

#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessageServices.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

// What the store asks of the session: only the user's id here.
class HeadlessStoreServices : public IStoreServices {
  public:
    explicit HeadlessStoreServices(int64_t uid) : uid_(uid) {}
    int64_t currentUserId() const override { return uid_; }
    std::string loginId() const override { return ""; }
    void sendStatisticData(const std::string&, const std::string&) override {}
    void deleteLocalResource(ChatKey, const ZuBMDAOMessage&) override {}

  private:
    int64_t uid_;
};

}  // namespace

// Hands the client's server events to the message service, as the server manager does.
class HeadlessMessagingSession::Events : public ZUIMSObserver {
  public:
    std::weak_ptr<ZuBMMessageService> service;
    void onServerEvent(const ZUIMSEventPtr& event) override {
        if (auto s = service.lock()) {
            s->handleServerEvent(*event);
        }
    }
};

HeadlessMessagingSession::HeadlessMessagingSession(std::shared_ptr<ZUIMSClient> signedIn,
                                                   int64_t user, Options options)
    : client(std::move(signedIn)), userId(user), events_(std::make_shared<Events>()) {
    // Installed before the store is opened; the destructor puts null back after the store is gone.
    StoreServices::install(std::make_shared<HeadlessStoreServices>(userId));
    updater_ = std::make_unique<KRDatabaseUpdater>(userId);
    porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    services = std::make_shared<HeadlessMessageServices>(UserId(userId), client);
    MessagingEnvironment environment;
    environment.client = client;
    environment.porch = porch;
    environment.userId = userId;
    environment.services = services;
    environment.timer = std::move(options.timer);
    environment.now = std::move(options.now);
    service = ZuBMMessageService::create(environment);
    // The service is created with an environment that names services, so the link back can be set
    // only once the service exists.
    services->setMessageService(service);
    conversations = std::make_shared<ConversationManager>();
    conversations->attachMessageService(service);
    conversations->loadSession();
    // The client gets its observer last, so an event that comes at once finds the service in place
    // and the list attached to it.
    events_->service = service;
    if (client) {
        client->setObserver(events_);
    }
}

HeadlessMessagingSession::~HeadlessMessagingSession() {
    // Logout and clearSession come first because failing the queued work and writing the list
    // still need the open store; the owners are released after that, the database updater last.
    service->logout();
    conversations->clearSession();
    conversations.reset();
    service.reset();
    porch.reset();
    updater_.reset();
    StoreServices::install(nullptr);
}

}  // namespace quenda
