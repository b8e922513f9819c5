/*
 * Checks after sign-in that the links joining the session's managers are filled, and logs the
 * names of those that are not. The SlotsOf specialisations list, for each struct of links, its
 * members and which of them may be empty. sessionSlots() finds the managers through the facade,
 * the server and the user context, and walks their structs into one report; emptySessionLinks()
 * reduces that to names and logEmptyLinks() writes them out. The link from sign-in to this code is
 * the loginReady hook that auditLinks() sets. The managers should be wired before the hook runs,
 * or links still to be set are logged as empty.
 */
#include "model/assembly/SessionLinkAudit.h"

#include "model/assembly/LinkHelpers.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendManager.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/SessionLinks.h"
#include "model/session/ZuBMContext.h"
#include "model/staff/StaffManager.h"
#include "runtime/log/LogHelper.h"

namespace quenda::slotwalk {

// Each entry pairs a printed name with a member pointer. Renaming a member breaks the build here,
// but the string beside it has to be changed by hand, and a new link has to be added to the list
// to be reported. All twelve entries are plain slots, so none of them is excused when empty. The
// specialisation must come before the code in sessionSlots() that walks the struct.
template <>
struct SlotsOf<PersonManagerLinks> {
    using S = PersonManagerLinks;
    static constexpr const char* name = "PersonManager";
    static constexpr auto list = std::tuple{
        slot("client", &S::client),
        slot("porch", &S::porch),
        slot("entityServices", &S::entityServices),
        slot("messageServices", &S::messageServices),
        slot("currentUserId", &S::currentUserId),
        slot("currentUser", &S::currentUser),
        slot("addStaff", &S::addStaff),
        slot("getCacheStaffById", &S::getCacheStaffById),
        slot("removeStaff", &S::removeStaff),
        slot("loadStaffsAfterTeamlisted", &S::loadStaffsAfterTeamlisted),
        slot("dispatchSysMessage", &S::dispatchSysMessage),
        slot("getVerifyCode", &S::getVerifyCode),
    };
};

// The five mayBeEmpty entries carry the reason why an empty one is acceptable: three have a
// built-in default and two are configuration settings. Changing a plain slot to mayBeEmpty is
// right only if the manager copes without it.
template <>
struct SlotsOf<StaffManagerLinks> {
    using S = StaffManagerLinks;
    static constexpr const char* name = "StaffManager";
    static constexpr auto list = std::tuple{
        slot("porch", &S::porch),
        slot("currentUser", &S::currentUser),
        slot("currentUserId", &S::currentUserId),
        mayBeEmpty("isBindDevice", &S::isBindDevice,
                   "a test seam; the user's own authorisation by default"),
        mayBeEmpty("serverTime", &S::serverTime, "a test seam; the local clock by default"),
        slot("personById", &S::personById),
        slot("cachedPersonById", &S::cachedPersonById),
        slot("personForDisplay", &S::personForDisplay),
        slot("retrievePersons", &S::retrievePersons),
        slot("friendTeams", &S::friendTeams),
        slot("topicMemberIds", &S::topicMemberIds),
        slot("groupMemberIds", &S::groupMemberIds),
        slot("signURL", &S::signURL),
        slot("getLoginPassport", &S::getLoginPassport),
        slot("sendStatistic", &S::sendStatistic),
        slot("client", &S::client),
        mayBeEmpty("scheduleAfter", &S::scheduleAfter,
                   "a test seam; a timer on the manager's queue by default"),
        mayBeEmpty("directoryBaseURL", &S::directoryBaseURL, "a setting of the configuration"),
        mayBeEmpty("searchURL", &S::searchURL, "a setting of the configuration"),
    };
};

// Empty has two meanings among the optional entries. For the three logUpload settings it means the
// command is switched off, while for scheduleAfter, uploadLog, setLogLevel and macAddress it means
// a default takes over.
template <>
struct SlotsOf<PublicAccountManager::Links> {
    using S = PublicAccountManager::Links;
    static constexpr const char* name = "PublicAccountManager";
    static constexpr auto list = std::tuple{
        slot("client", &S::client),
        slot("currentUser", &S::currentUser),
        slot("porch", &S::porch),
        slot("renewPassport", &S::renewPassport),
        slot("refreshStaffInfo", &S::refreshStaffInfo),
        slot("loadStaffDirectory", &S::loadStaffDirectory),
        slot("mailWhitelist", &S::mailWhitelist),
        slot("messageSink", &S::messageSink),
        slot("entityServices", &S::entityServices),
        slot("markPublicChatRead", &S::markPublicChatRead),
        slot("searchLimitTime", &S::searchLimitTime),
        slot("refreshCorpGroups", &S::refreshCorpGroups),
        mayBeEmpty("scheduleAfter", &S::scheduleAfter,
                   "a test seam; the process's timers by default"),
        slot("downloadHomePage", &S::downloadHomePage),
        slot("homePageUrl", &S::homePageUrl),
        slot("deletePreviewPage", &S::deletePreviewPage),
        mayBeEmpty("logUploadSenderUid", &S::logUploadSenderUid,
                   "the log-upload command is off until a deployment configures it"),
        mayBeEmpty("logUploadHosts", &S::logUploadHosts,
                   "the log-upload command is off until a deployment configures it"),
        mayBeEmpty("logUploadToken", &S::logUploadToken,
                   "the log-upload command is off until a deployment configures it"),
        mayBeEmpty("uploadLog", &S::uploadLog, "a test seam; the log's own upload by default"),
        mayBeEmpty("setLogLevel", &S::setLogLevel,
                   "a test seam; the log's own setting by default"),
        mayBeEmpty("macAddress", &S::macAddress,
                   "a test seam; the primary Ethernet address by default"),
    };
};

// SessionEntityServices falls back to its base class when one of these operations is empty, so a
// forgotten one would show up merely as a neutral answer. Listing all four as required makes the
// gap visible in the log.
template <>
struct SlotsOf<TopicContactOperations> {
    using S = TopicContactOperations;
    // Names the place the struct is reached from, not its type, so a log reader is led to the
    // topic manager.
    static constexpr const char* name = "TopicManager.contactOperations";
    static constexpr auto list = std::tuple{
        slot("modifyTopic", &S::modifyTopic),
        slot("addMembers", &S::addMembers),
        slot("deleteMembers", &S::deleteMembers),
        slot("quitTopic", &S::quitTopic),
    };
};

// No entry is optional here, so an empty one is a wiring gap and not a choice.
template <>
struct SlotsOf<FriendStoreSession> {
    using S = FriendStoreSession;
    static constexpr const char* name = "FriendStoreSession";
    static constexpr auto list = std::tuple{
        slot("selfId", &S::selfId),
        slot("statusOf", &S::statusOf),
        slot("onlineCountOfTeam", &S::onlineCountOfTeam),
        slot("ownProfile", &S::ownProfile),
    };
};

template <>
struct SlotsOf<FriendManagerLinks> {
    using S = FriendManagerLinks;
    // The manager's name is used instead of the struct's, matching the name sessionSlots() reports
    // when the manager itself is absent.
    static constexpr const char* name = "ZuBMFriendManager";
    static constexpr auto list = std::tuple{
        slot("client", &S::client),
        slot("porch", &S::porch),
        slot("mechanism", &S::mechanism),
        slot("dtoContext", &S::dtoContext),
        slot("session", &S::session),
    };
};

template <>
struct SlotsOf<ContactSession> {
    using S = ContactSession;
    static constexpr const char* name = "ContactSession";
    static constexpr auto list = std::tuple{
        slot("selfId", &S::selfId),
        slot("ownProfile", &S::ownProfile),
        slot("now", &S::now),
    };
};

// The reverse of the other lists: savedTokens is the one required entry, and the other nine have a
// default or serve diagnostics. A client built with savedTokens alone therefore has everything
// this list asks for.
template <>
struct SlotsOf<ZUIMSClientOptions> {
    using S = ZUIMSClientOptions;
    static constexpr const char* name = "ZUIMSClientOptions";
    static constexpr auto list = std::tuple{
        mayBeEmpty("timer", &S::timer, "a test seam; the dispatch timer by default"),
        mayBeEmpty("requestTimeout", &S::requestTimeout, "a setting with its default"),
        mayBeEmpty("monotonicMillis", &S::monotonicMillis,
                   "a test seam; the steady clock by default"),
        mayBeEmpty("wallSeconds", &S::wallSeconds, "a test seam; the system clock by default"),
        mayBeEmpty("lastReturnedMillis", &S::lastReturnedMillis,
                   "a test seam; the process-wide one by default"),
        mayBeEmpty("reachability", &S::reachability,
                   "a test seam; the machine's reachability by default"),
        slot("savedTokens", &S::savedTokens),
        mayBeEmpty("computerName", &S::computerName, "a test seam; the host name by default"),
        mayBeEmpty("packetTap", &S::packetTap, "diagnostics only"),
        mayBeEmpty("networkChangeTap", &S::networkChangeTap, "diagnostics only"),
    };
};

}  // namespace quenda::slotwalk

namespace quenda {

namespace {

using assembly::managerOf;

// Writes one log line per empty link, so three gaps give three lines, and a fully wired session
// gives none. It only reports: nothing is filled in and sign-in is not stopped.
void logEmptyLinks(const std::shared_ptr<BizFacadeImp>& facade,
                   const std::shared_ptr<ZuServerManager>& server) {
    for (const std::string& name : emptySessionLinks(facade, server))
        LogHelper::logWithLevel(2, "SessionLinks", "empty link after sign-in: " + name);
}

SessionLinks auditLinks() {
    SessionLinks links;
    // Only this hook is set; the other members of SessionLinks keep their initial values.
    links.loginReady = logEmptyLinks;
    return links;
}

}  // namespace

// Reads the managers without changing them. A missing facade or server ends the walk at once,
// since the lookups below go through both; with both null, only BizFacadeImp is reported.
slotwalk::SlotReport sessionSlots(const std::shared_ptr<BizFacadeImp>& facade,
                               const std::shared_ptr<ZuServerManager>& server) {
    slotwalk::SlotReport report;
    if (!facade) {
        report.missing("BizFacadeImp");
        return report;
    }
    if (!server) {
        report.missing("ZuServerManager");
        return report;
    }
    // A manager that is not there at all counts as one empty link.
    const auto present = [&report](const auto& manager, const char* name) {
        if (!manager)
            report.missing(name);
        // Returning the outcome lets the call stand as the condition of an if with initialiser, so
        // the body runs only with a live pointer, which is held until the walk is over.
        return manager != nullptr;
    };
    // An absent person manager adds the single name PersonManager, not its twelve links, and the
    // walk goes on with the next manager.
    if (auto persons = managerOf<PersonManager>(facade, "PersonManager");
        present(persons, "PersonManager"))
        report.walk(persons->links());
    if (auto staff = managerOf<StaffManager>(facade, "StaffManager"); present(staff, "StaffManager"))
        report.walk(staff->links());
    if (auto accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
        present(accounts, "PublicAccountManager"))
        report.walk(accounts->links());
    // The group manager is asked a yes-or-no question instead of being walked, so the name to
    // report is spelled out here.
    if (auto groups = managerOf<GroupManager>(facade, "GroupManager");
        present(groups, "GroupManager"))
        report.check("GroupManager.entityServices", groups->hasEntityServices());
    if (auto topics = managerOf<TopicManager>(facade, "TopicManager");
        present(topics, "TopicManager")) {
        report.check("TopicManager.entityServices", topics->hasEntityServices());
        report.walk(topics->contactOperations());
    }
    // The conversation manager hands out a weak pointer, and expired() is true both when it was
    // never set and when the services have since been destroyed.
    if (auto conversations = managerOf<ConversationManager>(facade, "ConversationManager");
        present(conversations, "ConversationManager"))
        report.check("ConversationManager.entityServices",
                     !conversations->entityServices().expired());
    // The login manager has its own accessor on the facade and comes back under a more general
    // type; a failed cast is reported as a missing LoginManager.
    if (auto login = std::dynamic_pointer_cast<LoginManager>(facade->loginManager());
        present(login, "LoginManager"))
        report.check("LoginManager.headImagePathSource", login->hasHeadImagePathSource());
    if (auto client = server->zuIMSServer(); present(client, "ZUIMSClient"))
        report.walk(client->options());
    // The contact model of the signed-in user's context.
    auto context = server->loginUserContext();
    // The friend and contact managers are looked up in this context, so without it they cannot be
    // reached. The report then names ZuBMContext alone for this part and keeps what was gathered
    // before.
    if (!present(context, "ZuBMContext"))
        return report;
    if (auto friends =
            std::dynamic_pointer_cast<ZuBMFriendManager>(context->manager("ZuBMFriendManager"));
        present(friends, "ZuBMFriendManager"))
        report.walk(friends->links());
    auto contacts =
        std::dynamic_pointer_cast<ZuBMContactManager>(context->manager("ZuBMContactManager"));
    if (present(contacts, "ZuBMContactManager")) {
        // The records object is one step further in, so it gets its own presence check before its
        // session is walked. Its absence is reported under a dotted name, apart from that of the
        // contact manager.
        if (auto records = contacts->dtoContext(); present(records, "ZuBMContactManager.dtoContext"))
            report.walk(records->session());
    }
    return report;
}

std::vector<std::string> emptySessionLinks(const std::shared_ptr<BizFacadeImp>& facade,
                                           const std::shared_ptr<ZuServerManager>& server) {
    // empty() here is not a yes-or-no test: it returns the names of the empty links.
    return sessionSlots(facade, server).empty();
}

// Nothing else here calls auditLinks(), so without this registration the check after sign-in would
// not run.
QUENDA_REGISTER_SESSION_LINKS(audit, auditLinks);

}  // namespace quenda
