// What the signed-in session makes over the web service hosts of the core configuration: the
// web passport sign-in (through the user's request manager), the media managers' resource
// console and local-file removal, the enterprise home page, the message cloud search, the
// staff directory and the corporate base of the groups. A host left empty in the
// configuration leaves its feature failing cleanly with an error.
#include <nlohmann/json.hpp>

#include "model/assembly/HomePageLink.h"
#include "model/assembly/LinkHelpers.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/media/MediaManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMRequestManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/messaging/MessageManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/files/Environment.h"
#include "model/session/LoginManager.h"
#include "model/session/SessionLinks.h"
#include "model/session/ZuBMContext.h"
#include "model/staff/HomePageManager.h"
#include "model/staff/StaffManager.h"

namespace quenda {

namespace {

using assembly::managerOf;
using assembly::passportRenewal;

constexpr const char* kHomePageManagerName = "HomePageManager";

// The passport answer as the server manager reads it: numbers as 64-bit integers, texts as
// text; other values are left out.
std::shared_ptr<const Dictionary> passportDictionary(const nlohmann::json& answer) {
    auto dictionary = std::make_shared<Dictionary>();
    if (!answer.is_object())
        return dictionary;
    for (const auto& [key, value] : answer.items()) {
        if (value.is_number_integer())
            (*dictionary)[key] = value.get<int64_t>();
        else if (value.is_string())
            (*dictionary)[key] = value.get<std::string>();
    }
    return dictionary;
}

std::shared_ptr<ZuBMContext> contextOf(const std::weak_ptr<ZuServerManager>& weak) {
    auto server = weak.lock();
    return server ? server->loginUserContext() : nullptr;
}

std::shared_ptr<ZuBMUser> userOf(const std::weak_ptr<ZuServerManager>& weak) {
    auto server = weak.lock();
    return server ? server->loginUser() : nullptr;
}

std::function<std::string()> krsidSource(std::weak_ptr<ZuServerManager> weak) {
    return [weak]() -> std::string {
        auto user = userOf(weak);
        return user ? user->passportKrsid().value_or("") : std::string();
    };
}

// The web passport sign-in of the stored sign-in, through the user's request manager (no
// verification code).
ZuServerManager::PassportSignIn passportSignIn(std::weak_ptr<ZuServerManager> weak) {
    return [weak](const LoginInfo& info, Completion<ZuServerManager::PassportAnswer> done) {
        auto requests = heldManager<ZuBMRequestManager>(contextOf(weak), "ZuBMRequestManager");
        if (!requests) {
            done(nullptr, makeError("getLoginPassport", -1, "no web request manager"));
            return;
        }
        requests->asyncloginWithUserName(
            info.loginName, info.loginPassword, info.lidType, info.countryCode, std::nullopt,
            std::nullopt,
            [done = std::move(done)](std::optional<nlohmann::json> answer, ErrorPtr error) mutable {
                if (error || !answer) {
                    done(nullptr,
                         error ? error : makeError("getLoginPassport", -1, "no passport answer"));
                    return;
                }
                done(passportDictionary(*answer), nullptr);
            });
    };
}

// The enterprise home page of the user, made once per context with the corporate hosts.
std::shared_ptr<HomePageManager> homePageOf(const std::shared_ptr<ZuBMContext>& context,
                                            const std::weak_ptr<ZuServerManager>& weakServer,
                                            const CoreServiceHosts& hosts) {
    if (!context)
        return nullptr;
    if (auto made = heldManager<HomePageManager>(context, kHomePageManagerName))
        return made;
    HomePageLinks links;
    links.currentUserId = [weakServer]() -> int64_t {
        auto user = userOf(weakServer);
        return user ? user->uid() : 0;
    };
    links.passportKrsid = krsidSource(weakServer);
    links.getLoginPassport = passportRenewal(weakServer);
    links.corporateBaseURL = hosts.corpService;
    // The default page is a file of the application's own resource folder.
    links.resourceFolderURL =
        Environment::fileUrlOfFolder(Environment::applicationResourceFolder());
    auto made = HomePageManager::initHomePageInfo(std::move(links));
    context->addManager(kHomePageManagerName, std::make_shared<ZuBMHeldManager<HomePageManager>>(
                                                  kHomePageManagerName, made));
    return heldManager<HomePageManager>(context, kHomePageManagerName);
}

// The cached character of a chat, for the cloud search's answers.
std::function<std::shared_ptr<ZuBMBaseCharacter>(ZUBMChatType, int64_t)> cachedCharacter(
    const std::shared_ptr<BizFacadeImp>& facade) {
    std::weak_ptr<PersonManager> weakPersons = managerOf<PersonManager>(facade, "PersonManager");
    std::weak_ptr<GroupManager> weakGroups = managerOf<GroupManager>(facade, "GroupManager");
    std::weak_ptr<TopicManager> weakTopics = managerOf<TopicManager>(facade, "TopicManager");
    return [weakPersons, weakGroups, weakTopics](ZUBMChatType type,
                                                 int64_t id) -> std::shared_ptr<ZuBMBaseCharacter> {
        switch (type) {
            case ZUBMChatType::Person:
                if (auto persons = weakPersons.lock())
                    return persons->getCachedPersonById(UserId(id));
                break;
            case ZUBMChatType::Group:
                if (auto groups = weakGroups.lock())
                    return groups->getCachedGroupById(GroupId(id));
                break;
            case ZUBMChatType::Topic:
                if (auto topics = weakTopics.lock())
                    return topics->getCachedTopicById(TopicId(id));
                break;
            default:
                break;
        }
        return nullptr;
    };
}

void linkServiceHosts(const std::shared_ptr<BizFacadeImp>& facade,
                      const std::shared_ptr<ZuServerManager>& server) {
    if (!server)
        return;
    const CoreServiceHosts hosts = server->serviceHosts();
    std::weak_ptr<ZuServerManager> weakServer = server;
    server->setPassportSignIn(passportSignIn(weakServer));

    auto accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
    const auto signURL = assembly::urlSigner(accounts);

    // Media: the resource console of this sign-in, and local copies of deleted or recalled
    // messages removed through it.
    if (auto media = managerOf<MediaManager>(facade, "MediaManager")) {
        media->setResourceConsoleProvider(
            [weakServer]() -> std::shared_ptr<ZuBMResourceConsoleService> {
                auto s = weakServer.lock();
                return s ? std::dynamic_pointer_cast<ZuBMResourceConsoleService>(s->resource())
                         : nullptr;
            });
        std::weak_ptr<MediaManager> weakMedia = media;
        server->setLocalResourceRemover([weakMedia](ChatKey chat, const ZuBMDAOMessage& message) {
            if (auto media = weakMedia.lock())
                media->deleteLocalResource(chat, message);
        });
    }

    // The saved account's head image follows the user's portrait, from the user's head cache.
    if (auto login =
            std::dynamic_pointer_cast<LoginManager>(facade ? facade->loginManager() : nullptr)) {
        login->setHeadImagePathSource(
            [weakServer](const std::string& portrait) -> std::optional<std::string> {
                auto images =
                    heldManager<ZuBMImageManager>(contextOf(weakServer), "ZuBMImageManager");
                return images ? images->getHeadResourcePath(portrait) : std::nullopt;
            });
    }

    // The message cloud search.
    auto messages = managerOf<MessageManager>(facade, "MessageManager");
    if (messages) {
        MessageSearchLinks links;
        if (!hosts.searchService.empty())
            links.searchBaseURL = hosts.searchService + "/";
        links.signURL = signURL;
        links.passportKrsid = krsidSource(weakServer);
        links.getLoginPassport = passportRenewal(weakServer);
        links.cachedCharacter = cachedCharacter(facade);
        messages->setSearchLinks(std::move(links));
    }

    // The enterprise home page; the server's "loadpage" command downloads it again. After the
    // public-account login the search allowance is asked again.
    auto home = homePageOf(server->loginUserContext(), weakServer, hosts);
    if (accounts) {
        auto links = accounts->links();
        if (messages) {
            std::weak_ptr<MessageManager> weakMessages = messages;
            links.searchLimitTime = [weakMessages] {
                if (auto messages = weakMessages.lock())
                    messages->searchLimitTime(
                        Completion<SearchAnswer>([](SearchAnswer, ErrorPtr) {}));
            };
        }
        accounts->setLinks(std::move(links));
        if (home)
            linkHomePage(*accounts, home);
    }

    // The staff directory and its search.
    if (auto staff = managerOf<StaffManager>(facade, "StaffManager");
        staff && !hosts.staffService.empty()) {
        auto links = staff->links();
        links.directoryBaseURL = hosts.staffService + "/";
        links.searchURL = hosts.staffService + "/search/query";
        staff->setLinks(std::move(links));
    }

    // The groups' corporate information lives under the corporate service.
    if (auto groups = managerOf<GroupManager>(facade, "GroupManager");
        groups && !hosts.corpService.empty()) {
        groups->setCorporateBaseURL(hosts.corpService + "/corporate/");
    }
}

SessionLinks serviceHostLinks() {
    SessionLinks links;
    links.consolesMade = linkServiceHosts;
    return links;
}

}  // namespace

QUENDA_REGISTER_SESSION_LINKS(serviceHosts, serviceHostLinks);

}  // namespace quenda
