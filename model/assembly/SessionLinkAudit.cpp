#include "model/assembly/SessionLinkAudit.h"

#include "model/assembly/LinkHelpers.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/log/LogHelper.h"
#include "model/session/LoginManager.h"
#include "model/session/SessionLinks.h"
#include "model/staff/StaffManager.h"

namespace quenda {

namespace {

using assembly::managerOf;

class Audit {
  public:
    explicit Audit(std::vector<std::string>& empty) : empty_(empty) {}
    // A manager that is not there at all counts as one empty link.
    template <class M>
    bool present(const std::shared_ptr<M>& manager, const char* name) {
        if (!manager)
            empty_.push_back(name);
        return manager != nullptr;
    }
    template <class F>
    void check(const char* owner, const char* link, const F& value) {
        if (!isSet(value))
            empty_.push_back(std::string(owner) + "." + link);
    }

  private:
    template <class T>
    static bool isSet(const std::function<T>& f) {
        return f != nullptr;
    }
    template <class T>
    static bool isSet(const std::weak_ptr<T>& p) {
        return !p.expired();
    }
    template <class T>
    static bool isSet(const std::shared_ptr<T>& p) {
        return p != nullptr;
    }
    static bool isSet(bool b) { return b; }
    std::vector<std::string>& empty_;
};

void logEmptyLinks(const std::shared_ptr<BizFacadeImp>& facade,
                   const std::shared_ptr<ZuServerManager>& server) {
    for (const std::string& name : emptySessionLinks(facade, server))
        LogHelper::logWithLevel(2, "SessionLinks", "empty link after sign-in: " + name);
}

SessionLinks auditLinks() {
    SessionLinks links;
    links.loginReady = logEmptyLinks;
    return links;
}

}  // namespace

std::vector<std::string> emptySessionLinks(const std::shared_ptr<BizFacadeImp>& facade,
                                           const std::shared_ptr<ZuServerManager>& server) {
    std::vector<std::string> empty;
    Audit audit(empty);
    if (!audit.present(facade, "BizFacadeImp") || !audit.present(server, "ZuServerManager"))
        return empty;

    if (auto persons = managerOf<PersonManager>(facade, "PersonManager");
        audit.present(persons, "PersonManager")) {
        const auto l = persons->links();
        audit.check("PersonManager", "client", l.client);
        audit.check("PersonManager", "porch", l.porch);
        audit.check("PersonManager", "entityServices", l.entityServices);
        audit.check("PersonManager", "messageServices", l.messageServices);
        audit.check("PersonManager", "currentUserId", l.currentUserId);
        audit.check("PersonManager", "currentUser", l.currentUser);
        audit.check("PersonManager", "addStaff", l.addStaff);
        audit.check("PersonManager", "getCacheStaffById", l.getCacheStaffById);
        audit.check("PersonManager", "removeStaff", l.removeStaff);
        audit.check("PersonManager", "loadStaffsAfterTeamlisted", l.loadStaffsAfterTeamlisted);
        audit.check("PersonManager", "dispatchSysMessage", l.dispatchSysMessage);
        audit.check("PersonManager", "getVerifyCode", l.getVerifyCode);
    }
    if (auto staff = managerOf<StaffManager>(facade, "StaffManager");
        audit.present(staff, "StaffManager")) {
        const auto l = staff->links();
        audit.check("StaffManager", "porch", l.porch);
        audit.check("StaffManager", "currentUser", l.currentUser);
        audit.check("StaffManager", "currentUserId", l.currentUserId);
        audit.check("StaffManager", "personById", l.personById);
        audit.check("StaffManager", "cachedPersonById", l.cachedPersonById);
        audit.check("StaffManager", "personForDisplay", l.personForDisplay);
        audit.check("StaffManager", "retrievePersons", l.retrievePersons);
        audit.check("StaffManager", "friendTeams", l.friendTeams);
        audit.check("StaffManager", "topicMemberIds", l.topicMemberIds);
        audit.check("StaffManager", "groupMemberIds", l.groupMemberIds);
        audit.check("StaffManager", "signURL", l.signURL);
        audit.check("StaffManager", "getLoginPassport", l.getLoginPassport);
        audit.check("StaffManager", "client", l.client);
    }
    if (auto accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
        audit.present(accounts, "PublicAccountManager")) {
        const auto l = accounts->links();
        audit.check("PublicAccountManager", "client", l.client);
        audit.check("PublicAccountManager", "currentUser", l.currentUser);
        audit.check("PublicAccountManager", "porch", l.porch);
        audit.check("PublicAccountManager", "renewPassport", l.renewPassport);
        audit.check("PublicAccountManager", "refreshStaffInfo", l.refreshStaffInfo);
        audit.check("PublicAccountManager", "loadStaffDirectory", l.loadStaffDirectory);
        audit.check("PublicAccountManager", "mailWhitelist", l.mailWhitelist);
        audit.check("PublicAccountManager", "messageSink", l.messageSink);
        audit.check("PublicAccountManager", "entityServices", l.entityServices);
        audit.check("PublicAccountManager", "markPublicChatRead", l.markPublicChatRead);
        audit.check("PublicAccountManager", "searchLimitTime", l.searchLimitTime);
        audit.check("PublicAccountManager", "refreshCorpGroups", l.refreshCorpGroups);
        audit.check("PublicAccountManager", "downloadHomePage", l.downloadHomePage);
        audit.check("PublicAccountManager", "homePageUrl", l.homePageUrl);
        audit.check("PublicAccountManager", "deletePreviewPage", l.deletePreviewPage);
    }
    if (auto groups = managerOf<GroupManager>(facade, "GroupManager");
        audit.present(groups, "GroupManager")) {
        audit.check("GroupManager", "entityServices", groups->hasEntityServices());
    }
    if (auto topics = managerOf<TopicManager>(facade, "TopicManager");
        audit.present(topics, "TopicManager")) {
        audit.check("TopicManager", "entityServices", topics->hasEntityServices());
        const auto ops = topics->contactOperations();
        audit.check("TopicManager", "contactOperations", ops.modifyTopic);
    }
    if (auto conversations = managerOf<ConversationManager>(facade, "ConversationManager");
        audit.present(conversations, "ConversationManager")) {
        audit.check("ConversationManager", "entityServices", conversations->entityServices());
    }
    if (auto login = std::dynamic_pointer_cast<LoginManager>(facade->loginManager());
        audit.present(login, "LoginManager")) {
        audit.check("LoginManager", "headImagePathSource", login->hasHeadImagePathSource());
    }
    return empty;
}

QUENDA_REGISTER_SESSION_LINKS(audit, auditLinks);

}  // namespace quenda
