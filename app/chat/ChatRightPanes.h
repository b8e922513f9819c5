#pragma once

#include <cstdint>

#include "app/chat/ChatWindowSlots.h"

class QWidget;

namespace quenda::app {

// A pane of a chat's right panel.
class IChatRightPane {
  public:
    virtual ~IChatRightPane() = default;
    virtual QWidget* view() = 0;
    virtual void setContext(const ChatUIContextPtr& context) = 0;
};

// The message history of the chat.
class IMessageMgrPane : public IChatRightPane {
  public:
    // Told `clearMessageView` after the history was cleared.
    virtual void setDelegate(IChatViewDelegate* delegate) = 0;
    // Reloads the pane's page, which starts again from the latest history.
    virtual void refrushLastPage() = 0;
};

// The web panel of a service account.
class IPublicAccountPanelPane : public IChatRightPane {
  public:
    // Loads the panel's page unless it is already loaded for this chat.
    virtual void runRequest() = 0;
    // The panel's width, 0 when the chat's account has no panel.
    virtual int32_t getPubPanelWidth() = 0;
};

// The files of the chat.
class IFileTabPane : public IChatRightPane {
  public:
    virtual void openFileTabPanel() = 0;
};

// The factories of the three panes. A family that is not built yet leaves its factory empty;
// the panel then shows an empty pane there (a service-account pane without a family has no
// panel: width 0).
struct ChatRightPanes {
    ChatSlotFactory<IMessageMgrPane> messageMgr;
    ChatSlotFactory<IPublicAccountPanelPane> publicAccountPanel;
    ChatSlotFactory<IFileTabPane> fileTab;

    // The panes the application runs with: families register their factory at start-up.
    static ChatRightPanes& shared();
};

}  // namespace quenda::app
