#pragma once

#include <memory>

namespace quenda {
class ConversationManager;
class GroupManager;
class LoginManager;
class MessageManager;
class PersonManager;
class StaffManager;
class StatisticManager;
class PublicAccountManager;
class TopicManager;
class UtilityManager;
class ZuBMUser;
class ZuServerManager;
}  // namespace quenda

namespace quenda::app {

class ICloudFileService;
class IChatService;
class IContactsService;
class IHistoryService;
class INotifyBoxService;
class IProfileService;
class IStatisticsService;
class IVoiceService;

// The core's managers the application uses before and around a sign-in, typed: the login
// manager, the server manager and the public-account manager. Looked up afresh by `current()`,
// so it holds nothing before the core is loaded and after it was reset. With the session's
// services over the core (app/shell/CoreSessionServices.h), the one place where the application
// reaches the core's facade; only the root and the install functions call `current()`.
struct CoreAccess {
    std::shared_ptr<LoginManager> login;
    std::shared_ptr<ZuServerManager> server;
    std::shared_ptr<PublicAccountManager> publicAccounts;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<UtilityManager> utility;
    std::shared_ptr<PersonManager> persons;
    std::shared_ptr<StaffManager> staff;
    std::shared_ptr<StatisticManager> statistics;
    std::shared_ptr<GroupManager> groups;
    std::shared_ptr<TopicManager> topics;
    std::shared_ptr<MessageManager> messages;

    static CoreAccess current();
    // The signed-in user, or null.
    std::shared_ptr<ZuBMUser> currentUser() const;
};

// What the windows of a signed-in user are given: one typed service per window family. Built
// when a user has signed in (by the root, over the core) and dropped at the sign-out, so no
// window outlives the session's core objects through it; windows take the service they need in
// their constructors.
class SessionServices {
  public:
    struct Parts {
        std::shared_ptr<IChatService> chat;
        std::shared_ptr<IContactsService> contacts;
        std::shared_ptr<IProfileService> profile;
        std::shared_ptr<INotifyBoxService> notifyBox;
        std::shared_ptr<ICloudFileService> cloudFiles;
        std::shared_ptr<IHistoryService> history;
        std::shared_ptr<IVoiceService> voice;
        std::shared_ptr<IStatisticsService> statistics;
    };

    explicit SessionServices(Parts parts);

    const std::shared_ptr<IChatService>& chat() const { return parts_.chat; }
    const std::shared_ptr<IContactsService>& contacts() const { return parts_.contacts; }
    const std::shared_ptr<IProfileService>& profile() const { return parts_.profile; }
    const std::shared_ptr<INotifyBoxService>& notifyBox() const { return parts_.notifyBox; }
    const std::shared_ptr<ICloudFileService>& cloudFiles() const { return parts_.cloudFiles; }
    const std::shared_ptr<IHistoryService>& history() const { return parts_.history; }
    const std::shared_ptr<IVoiceService>& voice() const { return parts_.voice; }
    const std::shared_ptr<IStatisticsService>& statistics() const { return parts_.statistics; }

  private:
    Parts parts_;
};

}  // namespace quenda::app
