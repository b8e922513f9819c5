#pragma once

// Small pieces the assembly layer's link files share.
#include <functional>
#include <memory>

#include "model/protocol/ZUIMSObject.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/BizFacade.h"
#include "model/session/PassportRenewal.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/Error.h"

namespace quenda::assembly {

template <class T>
std::shared_ptr<T> managerOf(const std::shared_ptr<BizFacadeImp>& facade, const char* name) {
    return facade ? std::dynamic_pointer_cast<T>(facade->managerNamed(name)) : nullptr;
}

// Renews the web passport through the server manager; answers the renewal's error.
inline PassportRenewal passportRenewal(std::weak_ptr<ZuServerManager> weak) {
    return [weak](Completion<void> done) {
        auto server = weak.lock();
        if (!server) {
            if (done)
                done(makeError(kLibraryErrorDomain, -1, "not signed in"));
            return;
        }
        server->getLoginPassport(
            [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                if (done)
                    done(std::move(error));
            });
    };
}

// Web requests are signed for the "zusign" header by the public-account manager.
inline std::function<std::string(const std::string&)> urlSigner(
    std::weak_ptr<PublicAccountManager> weakAccounts) {
    return [weakAccounts](const std::string& url) -> std::string {
        auto accounts = weakAccounts.lock();
        return accounts ? accounts->zuSignURLString(url) : std::string();
    };
}

}  // namespace quenda::assembly
