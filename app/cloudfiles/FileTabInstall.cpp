/*
 * Connects the chat window's files pane and the application's transfer hooks to the cloud-file
 * services through stored callbacks. The pane's callbacks fetch the chat core at the moment they
 * run and give a neutral answer while it is null. The transfer hooks fetch the cloud-file manager
 * from the facade in the same way, so neither needs its service to exist at installation.
 */
#include "app/cloudfiles/FileTabInstall.h"

#include "app/chat/ChatManager.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/V2ChatFileTabViewController.h"
#include "app/chat/ChatServices.h"
#include "app/services/ChatRoomService.h"
#include "app/shell/Facade.h"
#include "runtime/files/Environment.h"

namespace quenda::app {

void installFileTab(ChatRightPanes& panes) {
    panes.fileTab = [](const ChatSlotDeps& deps) -> std::unique_ptr<IFileTabPane> {
        auto chats = deps.chatManager;
        // A getter instead of a stored core: the links outlive this call, and the core may be
        // missing at one call and present at the next.
        auto core = [chats]() -> std::shared_ptr<const ChatServices> {
            return chats ? chats->core() : nullptr;
        };
        V2ChatFileTabViewController::Links links;
        links.list.currentUser = [core]() -> std::shared_ptr<ZuBMUser> {
            auto c = core();
            return c ? c->currentUser() : nullptr;
        };
        links.list.isOnLine = [core] {
            auto c = core();
            return c && c->isOnLine();
        };
        links.list.renewPassport = [core](Completion<void> done) {
            auto c = core();
            if (!c || !c->room) {
                // Without a room service the completion still runs, with an error, so the caller
                // is not left waiting for an answer.
                done(makeError("FileTab", -1, "not signed in"));
                return;
            }
            c->room->renewPassport(
                [done = std::move(done)](IChatRoomService::PassportAnswer, ErrorPtr error) mutable {
                    done(error);
                });
        };
        // Read once, when the pane is made, unlike the links around it.
        links.list.version = Environment::versionNameInServerFormat().value_or("");
        links.groupMaxFileSize = [core]() -> int64_t {
            auto c = core();
            return c && c->room ? c->room->groupMaxFileSize() : 0;
        };
        return std::make_unique<V2ChatFileTabViewController>(
            Facade::sharedInstance().cloudFileManager(), chats, std::move(links), deps.parent);
    };
}

void installCloudFiles(AppDelegate::Hooks& hooks) {
    installFileTab();
    hooks.hasFileTransferInProgress = [] {
        auto files = Facade::sharedInstance().cloudFileManager();
        return files && files->hasFileTransferInProgress();
    };
    hooks.clearAllFileRequest = [] {
        if (auto files = Facade::sharedInstance().cloudFileManager())
            files->clearAllFileRequest();
    };
}

}  // namespace quenda::app
