// The signed-in user's context makes its media managers here (emoticons, head images and chat
// pictures, voice clips, the web requests of the passport and the cloud-file gateway, cloud
// files), and the server manager its resource console over them at every sign-in. Web hosts
// come from the core configuration; an empty host leaves its feature failing with an error.
#include "model/entity/ZuBMUser.h"
#include "model/media/ResourceManager.h"
#include "model/media/ZuBMCloudManager.h"
#include "model/media/ZuBMEmontionManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMRequestManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/session/BizFacade.h"
#include "model/session/ConsoleServiceRegistry.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

namespace {

// A null context, or one without a user, gives 0, so the makers below need no check of their own
// for the id.
int64_t userIdOf(const std::shared_ptr<ZuBMContext>& context) {
    auto user = context ? context->zuUser() : nullptr;
    return user ? user->uid() : 0;
}

// Goes from the context to the facade to the server manager and stops at the first null link with
// default-constructed hosts, so a missing link is not an error at this point.
CoreServiceHosts hostsOf(const std::shared_ptr<ZuBMContext>& context) {
    auto facade = context ? context->bizFacadeImp() : nullptr;
    auto server = facade ? facade->zuServerManager() : nullptr;
    return server ? server->serviceHosts() : CoreServiceHosts{};
}

// The signed-in user's web session token (empty until the passport was fetched).
std::function<std::string()> krsidOf(const std::shared_ptr<ZuBMContext>& context) {
    // The user is captured weakly, so the returned function does not prolong its life. Each call
    // reads the token again, which lets a token fetched after a manager was made still reach it;
    // once the user is gone the call gives an empty string.
    std::weak_ptr<ZuBMUser> weak = context ? context->zuUser() : nullptr;
    return [weak]() -> std::string {
        auto user = weak.lock();
        return user ? user->passportKrsid().value_or("") : std::string();
    };
}

// Wraps an object under the name that heldManager later finds it by. A null object gives a null
// manager instead of a wrapper around nothing.
template <class T>
std::shared_ptr<ZuBMBaseManager> held(const char* name, std::shared_ptr<T> object) {
    return object ? std::make_shared<ZuBMHeldManager<T>>(name, std::move(object)) : nullptr;
}

// The held type is deduced from the pointer passed in, so the explicit conversion to the interface
// pointer decides what a look-up must ask for.
std::shared_ptr<ZuBMBaseManager> makeEmoticons(const std::shared_ptr<ZuBMContext>& context) {
    ZuBMEmontionManager::Dependencies deps;
    deps.userId = userIdOf(context);
    // Kept as the interface the utility console passes through to.
    return held("ZuBMEmontionManager", std::shared_ptr<IZuBMEmoticons>(
                                           std::make_shared<ZuBMEmontionManager>(std::move(deps))));
}

// The context must not be null here, although userIdOf and krsidOf would accept that. The module
// pointer is an aliasing shared_ptr: it points at the client's module but counts as an owner of
// the client. Without a client the module keeps its default.
std::shared_ptr<ZuBMBaseManager> makeImages(const std::shared_ptr<ZuBMContext>& context) {
    ZuBMImageManager::Dependencies deps;
    deps.userId = userIdOf(context);
    // The module lives as long as its client; the manager keeps the client with it.
    if (auto client = context->zuServer())
        deps.module = std::shared_ptr<ZUIMSImageSvrModule>(client, &client->imageSvrModule());
    deps.passportKrsid = krsidOf(context);
    deps.operatorDomain = ZUBMCookieHelper::webDomain();
    return held("ZuBMImageManager", ZuBMImageManager::create(std::move(deps)));
}

std::shared_ptr<ZuBMBaseManager> makeVoices(const std::shared_ptr<ZuBMContext>& context) {
    ZuBMVoiceManger::Dependencies deps;
    deps.userId = userIdOf(context);
    // Copied to a local so that the lambda captures the number itself and not deps, which is moved
    // away below. The id is therefore fixed when the manager is made.
    const int64_t userId = deps.userId;
    deps.resource.currentUserId = [userId] { return userId; };
    // Held weakly, unlike in makeImages: the client is kept alive just while a look-up is being
    // started.
    std::weak_ptr<ZUIMSClient> weakClient = context->zuServer();
    deps.resource.voiceServerLookup =
        [weakClient](Completion<std::shared_ptr<ZuIMSVoiceSvr>> done) {
            auto client = weakClient.lock();
            if (!client) {
                // The completion is failed and not dropped, because ResourceManager, which runs a
                // look-up of this shape, starts no second one until the first has answered.
                done.fail(makeError(kLibraryErrorDomain, -1, "not signed in"));
                return;
            }
            client->voiceSvrModule().voiceSvrWithResult(std::move(done));
        };
    return held("ZuBMVoiceManger", ZuBMVoiceManger::create(std::move(deps)));
}

std::shared_ptr<ZuBMBaseManager> makeRequests(const std::shared_ptr<ZuBMContext>& context) {
    // The hosts are read once, when the manager is made, while the token and the cookies below are
    // functions that read the user again at each call.
    const CoreServiceHosts hosts = hostsOf(context);
    ZuBMRequestManager::Dependencies deps;
    deps.passportBaseUrl = hosts.passportService;
    deps.gatewayBaseUrl = hosts.cloudService;
    deps.operatorDomain = ZUBMCookieHelper::webDomain();
    deps.passportKrsid = krsidOf(context);
    std::weak_ptr<ZuBMUser> weakUser = context->zuUser();
    // A value that is not there leaves its name with nothing after it, such as "KRSID=abc;
    // stoken=". When the user itself is gone the whole string is empty.
    deps.sessionCookies = [weakUser]() -> std::string {
        auto user = weakUser.lock();
        if (!user)
            return {};
        return "KRSID=" + user->passportKrsid().value_or("") +
               "; stoken=" + user->passportToken().value_or("");
    };
    return held("ZuBMRequestManager", ZuBMRequestManager::create(std::move(deps)));
}

std::shared_ptr<ZuBMBaseManager> makeClouds(const std::shared_ptr<ZuBMContext>& context) {
    ZuBMCloudManager::Dependencies deps;
    // Found by the name that makeRequests gave to held, so the two strings must stay equal.
    deps.requestManager = heldManager<ZuBMRequestManager>(context, "ZuBMRequestManager");
    return held("ZuBMCloudManager", ZuBMCloudManager::create(std::move(deps)));
}

}  // namespace

// Any missing link on the way to the signed-in user's context leaves the context null. The service
// is still created then, without a database porch or a picture loader.
std::shared_ptr<ZuBMBasicConsoleService> ZuBMResourceConsoleService::createConsoleService(
    const ConsoleServiceContext& made) {
    auto facade = made.bizFacadeImp.lock();
    auto server = facade ? facade->zuServerManager() : nullptr;
    auto context = server ? server->loginUserContext() : nullptr;
    Dependencies deps;
    auto images = heldManager<ZuBMImageManager>(context, "ZuBMImageManager");
    deps.imageManager = images;
    deps.voiceManager = heldManager<ZuBMVoiceManger>(context, "ZuBMVoiceManger");
    deps.cloudManager = heldManager<ZuBMCloudManager>(context, "ZuBMCloudManager");
    if (context)
        deps.dbPorch = context->dbPorch();
    if (context && images) {
        // The console holds its loader weakly; the context keeps it for the user's session.
        auto loader = heldManager<ZuBMSharePictureLoader>(context, "ZuBMSharePictureLoader");
        // The loader is made once per context: a console created later for the same context finds
        // the one already added.
        if (!loader) {
            ZuBMSharePictureLoader::Dependencies loaderDeps;
            loaderDeps.imageManager = images;
            loaderDeps.passportKrsid = krsidOf(context);
            loaderDeps.operatorDomain = ZUBMCookieHelper::webDomain();
            context->addManager("ZuBMSharePictureLoader",
                                held("ZuBMSharePictureLoader",
                                     ZuBMSharePictureLoader::create(std::move(loaderDeps))));
            // Fetched again by name, since ownership of the new loader went into the context with
            // addManager.
            loader = heldManager<ZuBMSharePictureLoader>(context, "ZuBMSharePictureLoader");
        }
        deps.sharePictureLoader = loader;
    }
    return create(std::move(deps));
}

// These class names are spelled like the strings given to held and heldManager above.
// ZuBMSharePictureLoader is not registered, because the console factory makes it on demand.
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMEmontionManager, makeEmoticons);
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMImageManager, makeImages);
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMVoiceManger, makeVoices);
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMRequestManager, makeRequests);
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMCloudManager, makeClouds);
QUENDA_REGISTER_CONSOLE_SERVICE(ZuBMResourceConsoleService);

}  // namespace quenda
