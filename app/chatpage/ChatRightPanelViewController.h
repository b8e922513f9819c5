#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/chat/ChatRightPanes.h"
#include "app/chat/ChatWindowSlots.h"

class QWidget;

namespace quenda::app {

// The panel at the right of the chat view: shows at most one of its three panes (1 history,
// 2 service account, 3 files; any other number none), each made when first shown, and
// computes the widths with which the chat view resizes the main window: history and files 320
// wide adding 120 to the window; a service account its panel's width, adding what exceeds 500.
// GUI thread only.
class ChatRightPanelViewController : public IChatRightPanel {
  public:
    static constexpr int32_t kListPanelWidth = 320;
    static constexpr int32_t kListPanelAddWidth = 120;
    static constexpr int32_t kPubPanelFreeWidth = 500;

    // `mainWindowRect` reads the main window's frame (by default the UI manager's; a zero frame
    // without one).
    ChatRightPanelViewController(const ChatSlotDeps& deps,
                                 const ChatRightPanes& panes = ChatRightPanes::shared(),
                                 std::function<QRect()> mainWindowRect = {});
    ~ChatRightPanelViewController() override;

    // IChatRightPanel.
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& context) override;
    void switchToPanel(int32_t panel) override;
    int32_t currentPanelSelect() const override { return currentPanelSelect_; }
    int32_t lastPanelSelect() const override { return lastPanelSelect_; }
    int32_t panelWidth() const override { return panelWidth_; }
    int32_t chatWidthInit() const override { return chatWidthInit_; }
    int32_t panelAddWidth() const override { return panelAddWidth_; }
    void setHistoryDelegate(IChatViewDelegate* delegate) override;

    const ChatUIContextPtr& context() const { return context_; }
    // Each pane is made the first time it is shown or asked for here.
    IMessageMgrPane& messageMgrViewController();
    IPublicAccountPanelPane& publicAccountPanelViewController();
    IFileTabPane& fileTabViewController();
    // The panes made so far.
    std::vector<IChatRightPane*> madePanes() const;

  private:
    template <class T>
    T& pane(std::unique_ptr<T>& made, const ChatSlotFactory<T>& factory, const char* name);

    QWidget* view_ = nullptr;
    std::function<QRect()> mainWindowRect_;
    ChatRightPanes panes_;
    ChatSlotDeps paneDeps_;
    IChatViewDelegate* historyDelegate_ = nullptr;
    ChatUIContextPtr context_;
    std::unique_ptr<IMessageMgrPane> messageMgr_;
    std::unique_ptr<IPublicAccountPanelPane> publicAccountPanel_;
    std::unique_ptr<IFileTabPane> fileTab_;
    int32_t panelWidth_ = 0;
    int32_t panelAddWidth_ = 0;
    int32_t chatWidthInit_ = 0;
    int32_t lastPanelSelect_ = kNone;
    int32_t currentPanelSelect_ = kNone;
};

// Puts the right panel into the chat window's slots.
void installChatRightPanel(ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

}  // namespace quenda::app
