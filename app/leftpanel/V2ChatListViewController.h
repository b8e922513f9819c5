#pragma once

#include <QTableView>
#include <functional>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatTableAdapter.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/leftpanel/ChatListCellViewRefreshLogic.h"
#include "app/leftpanel/LeftPanelServices.h"
#include "runtime/events/ResourceHost.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListViewController.h"

namespace quenda::app {

class ChatManager;

// A recent-chat row: the contact row with its close button shown under the mouse.
class ChatListRowView : public ContactListRowView, public IChatListRow {
  public:
    using ContactListRowView::ContactListRowView;
    QAbstractButton* closeChatButton() const override {
        return ContactListRowView::closeChatButton();
    }
    QWidget* mouseTrackingView() const override { return ContactListRowView::mouseTrackingView(); }
};

// The recent-chat table. It takes files dragged onto it only while a drop handler is set (none
// is set by the list), and a drop is always a copy, so the source of the files stays.
class ZuChatListView : public QTableView {
  public:
    explicit ZuChatListView(QWidget* parent = nullptr);
    // The files and the drop point in window coordinates.
    std::function<void(const QStringList& paths, QPoint at)> dragDropDelegate;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The first tab of the left panel: the chats of the chat manager's session in its order (pinned
// first). A click opens the chat and reports it read, the close button and the menu remove it,
// the menu pins and unpins it; rows follow the persons, groups, topics, service accounts and
// organisation members they show.
class V2ChatListViewController : public ContactListViewController, public IChatListPanel {
  public:
    V2ChatListViewController(std::shared_ptr<ChatManager> chatManager, LeftPanelServices services,
                             ContactMenuActions menuActions, QWidget* parent = nullptr);
    ~V2ChatListViewController() override;

    // IChatListPanel
    void setChatSelectionChangeBlock(std::function<void(ChatUIContextPtr)> block) override {
        chatSelectionChangeBlock_ = std::move(block);
    }
    bool isVisibleView() const override { return ContactListViewController::isVisibleView(); }
    void updateChat(const ChatUIContextPtr& context) override;
    ChatUIContextPtr selectedItem() const override { return selectedItem_; }
    void reloadTable() override;

    void updateChatList(const ChatUIContextPtr& chat, bool updateAll, bool updateSilent,
                        bool selectHighlight);
    void refreshChatList();
    void selectChat(const ChatUIContextPtr& chat, bool willRefreshUI);
    void selectChatScrollToVisible(const ChatUIContextPtr& chat);
    void selectNextChat(const ChatUIContextPtr& chat, int32_t direction) override;
    void removeChat(const ChatUIContextPtr& chat) override;
    void removeChat(const ChatUIContextPtr& chat, bool refreshRecentChats);
    void removeChatByCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character,
                               bool refreshRecentChats);
    void removeChatByCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character);
    void closeWindow();

    void onPersonChanged(const PersonChanged& change);
    void onGroupChanged(const GroupChanged& change);
    void onTopicChanged(const TopicChanged& change);
    // A service account's change (null: the whole list was loaded).
    void handlePubEvent(std::optional<int64_t> pubId, const std::string& type);
    void onNotFriendStaffLoaded(const std::shared_ptr<ZuBMBaseCharacter>& person);
    void onLogout();

    ChatTableAdapter& tableAdapter() { return *tableAdapter_; }
    ContactListMenuController& menuController() { return *menuController_; }
    ChatListCellViewRefreshLogic& rowLogic() { return *rowLogic_; }

  private:
    class Bridge;
    void onRowClick(const ChatUIContextPtr& chat);
    ChatUIContextPtr firstChatOf(ZuBMCharacterType type, int64_t uid) const;
    std::vector<ChatUIContextPtr> chatList() const;

    std::shared_ptr<ChatManager> chatManager_;
    LeftPanelServices services_;
    std::function<void(ChatUIContextPtr)> chatSelectionChangeBlock_;
    ChatUIContextPtr selectedItem_;
    std::shared_ptr<ChatListCellViewRefreshLogic> rowLogic_;
    std::shared_ptr<ChatTableAdapter> tableAdapter_;
    std::shared_ptr<IMenuControllerDelegate> menuDelegate_;
    std::unique_ptr<ContactListMenuController> menuController_;
    std::shared_ptr<Bridge> bridge_;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

}  // namespace quenda::app
