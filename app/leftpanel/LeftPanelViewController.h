#pragma once

#include <QWidget>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/leftpanel/LeftPanelServices.h"
#include "runtime/events/ResourceHost.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ISettingVisibleView.h"

namespace quenda::app {

class ChatManager;
class FriendListViewController;
class SearchContainerViewController;
struct SearchContainerParts;
class V2ChatListViewController;
class V2TopicGroupListViewController;

// What the left panel is built from: the chat manager, the typed services of the lists, what
// the menus do and what the search container needs.
struct LeftPanelParts {
    std::shared_ptr<ChatManager> chatManager;
    LeftPanelServices services;
    std::function<ContactMenuActions()> menuActions;
    std::function<std::unique_ptr<SearchContainerParts>()> searchParts;
};

// The main window's left panel: the search container filled with the recent chats, the
// contacts panel and the group list, one of them shown and marked visible at a time; every
// switch refreshes the list that comes into view.
class LeftPanelViewController : public QWidget, public ILeftPanel {
  public:
    explicit LeftPanelViewController(LeftPanelParts parts, QWidget* parent = nullptr);
    const LeftPanelParts& parts() const { return parts_; }
    ~LeftPanelViewController() override;

    QWidget* view() override { return this; }
    void switchToChatList() override;
    void switchToFriendList() override;
    void switchToGroupList() override;
    void switchToAppcenter() override;
    IChatListPanel& chatlistViewController() override;
    IFriendListPanel& friendListViewController() override;
    IGroupListPanel& topicGroupListViewController() override;

    void setCurrentViewControllerVisible(bool visible);
    void searchFieldBecomeFirstResponder() override;
    bool isChatListSelected() const override;

    SearchContainerViewController* searchContainerViewController() const { return search_; }
    V2ChatListViewController* chatList() const { return chatList_; }
    FriendListViewController* friendList() const { return friendList_; }
    V2TopicGroupListViewController* groupList() const { return groupList_; }
    ISettingVisibleView* currentVisibleViewController() const { return current_; }

  private:
    class FriendPanel;
    class GroupPanel;
    class SessionWatcher;
    void switchTo(ISettingVisibleView* list, QWidget* view, const std::function<void()>& refresh);
    void bindChatEvents();

    LeftPanelParts parts_;
    SearchContainerViewController* search_ = nullptr;
    V2ChatListViewController* chatList_ = nullptr;
    FriendListViewController* friendList_ = nullptr;
    V2TopicGroupListViewController* groupList_ = nullptr;
    ISettingVisibleView* current_ = nullptr;
    std::unique_ptr<FriendPanel> friendPanel_;
    std::unique_ptr<GroupPanel> groupPanel_;
    std::shared_ptr<SessionWatcher> watcher_;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

// Registers the left panel's factory in the chat window's slots: built from the session's
// services when the main window is made.
void installLeftPanel();

}  // namespace quenda::app
