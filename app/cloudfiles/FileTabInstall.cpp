#include "app/cloudfiles/V2ChatFileTabViewController.h"

#include "app/chat/ChatCore.h"
#include "app/chat/ChatManager.h"
#include "app/shell/Facade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "runtime/files/Environment.h"

namespace quenda::app {

void installFileTab(ChatRightPanes& panes) {
    panes.fileTab = [](const ChatSlotDeps& deps) -> std::unique_ptr<IFileTabPane> {
        auto chats = deps.chatManager;
        auto core = [chats]() -> std::shared_ptr<const ChatCore> {
            return chats ? chats->core() : nullptr;
        };
        V2ChatFileTabViewController::Links links;
        links.list.currentUser = [core]() -> std::shared_ptr<ZuBMUser> {
            auto c = core();
            return c && c->login ? c->login->currentUser() : nullptr;
        };
        links.list.isOnLine = [core] {
            auto c = core();
            return c && c->isOnLine();
        };
        links.list.renewPassport = [core](Completion<void> done) {
            auto c = core();
            if (!c || !c->login) {
                done(makeError("FileTab", -1, "not signed in"));
                return;
            }
            c->login->getLoginPassport(
                [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                    done(error);
                });
        };
        links.list.version = Environment::versionNameInServerFormat().value_or("");
        links.groupMaxFileSize = [core]() -> int64_t {
            auto c = core();
            return c && c->utility ? c->utility->groupMaxFileSize() : 0;
        };
        return std::make_unique<V2ChatFileTabViewController>(
            Facade::sharedInstance().cloudFileManager(), chats, std::move(links), deps.parent);
    };
}

}  // namespace quenda::app
