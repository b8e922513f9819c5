/*
 * Fills the chat window's user-info slot with a factory that makes a UserInfoController, gives it
 * the portrait label and status button, refreshes it and returns it to the caller.
 */
#include "app/profiles/ProfileWindows.h"

#include <QAbstractButton>
#include <QLabel>

#include "app/chat/ChatWindowSlots.h"
#include "app/profiles/UserInfoController.h"
#include "app/shell/SessionServices.h"

namespace quenda::app {

void installProfileWindows() {
    auto& chatSlots = ChatWindowSlots::shared();
    chatSlots.userInfo = [](const ChatSlotDeps& deps, QLabel* portrait,
                            QAbstractButton* status) -> std::shared_ptr<QObject> {
        // Without services the controller is made with a null profile service.
        auto controller = std::make_shared<UserInfoController>(
            deps.services ? deps.services->profile() : nullptr);
        controller->setPortraitView(portrait);
        controller->setStatusButton(status);
        controller->refresh();
        return controller;
    };
}

}  // namespace quenda::app
