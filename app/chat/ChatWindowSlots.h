#pragma once

// The controllers the main chat window and its chat view host, each behind the interface of
// the calls the window and the chat view make of it, and one factory per controller. The window
// takes its slots when it is made; the application installs every family before it is, so the
// window finds each factory it needs filled.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/chat/ChatTableAdapter.h"
#include "app/chat/ChatUIContext.h"
#include "app/kernel/SessionEvents.h"
#include "model/message/ZuBMMessage.h"
#include "platform/foundation/Dictionary.h"

class QAbstractButton;
class QLabel;
class QObject;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class ChatManager;
class CustomPopover;
class INavigator;
class MessageUIObj;
class SessionServices;

// What every hosted controller is made with: the chat manager, the signed-in user's services,
// the widget its view goes into and the window operations (the navigator).
struct ChatSlotDeps {
    std::shared_ptr<ChatManager> chatManager;
    std::shared_ptr<SessionServices> services;
    QWidget* parent = nullptr;
    std::shared_ptr<INavigator> navigator;
};

// ---- The chat view's children

// What the chat page and the history panel ask of the chat view.
class IChatViewDelegate {
  public:
    virtual ~IChatViewDelegate() = default;
    virtual void focusEditor() = 0;
    virtual void clearMessageView() = 0;
};

// The chat page (the message history of the shown chat).
class IChatPage {
  public:
    virtual ~IChatPage() = default;
    virtual QWidget* view() = 0;
    virtual void setDelegate(IChatViewDelegate* delegate) = 0;
    virtual void setContext(const ChatUIContextPtr& context) = 0;
    // The chat was (re)selected: the page shows its newest messages.
    virtual void initChat() = 0;
    virtual void setDragDropFileEnable(bool enabled) = 0;
    // Loads the newest page again from the server (after a reconnection).
    virtual void loadMessagesFromServer(int32_t way) = 0;
    // A new message of the shown chat, already turned into local text.
    virtual void addMessage(const ZuBMMessagePtr& message) = 0;
    // A line of the shown chat that lives only on the page.
    virtual void addMessageUIObj(const std::shared_ptr<MessageUIObj>& message, bool isMe) = 0;
    virtual void executeJavaScript(const QString& script) = 0;
};

// What the compose area asks of the chat view.
class IChatEditorDelegate {
  public:
    virtual ~IChatEditorDelegate() = default;
    // Shows or hides the history panel.
    virtual void onShowMessageMgrClick() = 0;
};

// The compose area's editor as the main window uses it (inserting a screen capture).
class IChatEditor {
  public:
    virtual ~IChatEditor() = default;
    virtual bool isEditable() const = 0;
    // "user_stranger" for a stranger's chat.
    virtual QString friendType() const = 0;
    virtual void appendImageByPath(const QString& path, const QString& description) = 0;
};

// The compose area.
class IChatCompose {
  public:
    virtual ~IChatCompose() = default;
    virtual QWidget* view() = 0;
    virtual void setDelegate(IChatEditorDelegate* delegate) = 0;
    virtual void setContext(const ChatUIContextPtr& context) = 0;
    virtual void refreshLayout() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void focus() = 0;
    // Null while there is no editor.
    virtual IChatEditor* editor() = 0;
};

// The chat's right panel: 0 none, 1 message history, 2 service-account panel, 3 file list.
class IChatRightPanel {
  public:
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kHistory = 1;
    static constexpr int32_t kServicePanel = 2;
    static constexpr int32_t kFileList = 3;

    virtual ~IChatRightPanel() = default;
    virtual QWidget* view() = 0;
    virtual void setContext(const ChatUIContextPtr& context) = 0;
    virtual void switchToPanel(int32_t panel) = 0;
    virtual int32_t currentPanelSelect() const = 0;
    virtual int32_t lastPanelSelect() const = 0;
    // Widths in points: the panel, the chat area without it, and what the panel adds.
    virtual int32_t panelWidth() const = 0;
    virtual int32_t chatWidthInit() const = 0;
    virtual int32_t panelAddWidth() const = 0;
    // The history panel's delegate is the chat view.
    virtual void setHistoryDelegate(IChatViewDelegate* delegate) = 0;
};

// A member list of the chat view (a group's or a discussion group's), shown in a popover on the
// members button.
class IMemberPanel {
  public:
    virtual ~IMemberPanel() = default;
    virtual QWidget* view() = 0;
    // The popover that shows the panel; the panel closes it after its actions.
    virtual void setPopover(CustomPopover* popover) = 0;
    // The chat's group (group panel) or discussion group (discussion-group panel), on every
    // click of the members button.
    virtual void setTarget(const std::shared_ptr<ZuBMBaseCharacter>& target) = 0;
};

// ---- The left panel

// A section of the contacts list: kind 0 a friends' team, 1 the service accounts, 2 others
// (treated like 0).
struct ContactListSection {
    int32_t kind = 0;
    std::shared_ptr<ZuBMBaseCharacter> teamCharacter;
};

class IChatListPanel {
  public:
    virtual ~IChatListPanel() = default;
    virtual void setChatSelectionChangeBlock(std::function<void(ChatUIContextPtr)> block) = 0;
    virtual bool isVisibleView() const = 0;
    // Redraws the chat's row.
    virtual void updateChat(const ChatUIContextPtr& context) = 0;
    virtual ChatUIContextPtr selectedItem() const = 0;
    virtual void reloadTable() = 0;
    // Removes the chat from the list (and the recent chats).
    virtual void removeChat(const ChatUIContextPtr& chat) = 0;
    // Selects the chat after (1) or before (-1) the given one; with none, the first or last
    // while nothing is selected.
    virtual void selectNextChat(const ChatUIContextPtr& chat, int32_t direction) = 0;
};

class IFriendListPanel {
  public:
    virtual ~IFriendListPanel() = default;
    virtual void setContactSelectionChangedBlock(
        std::function<void(ContactListSection, std::shared_ptr<ZuBMBaseCharacter>)> block) = 0;
    virtual bool isVisibleView() const = 0;
};

class IGroupListPanel {
  public:
    virtual ~IGroupListPanel() = default;
    // One item: a group or a topic.
    virtual void setSelectionChangedBlock(
        std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> block) = 0;
    virtual bool isVisibleView() const = 0;
};

// The left panel: the chats, contacts and groups lists and the search (the app centre takes
// the window's main area itself).
class ILeftPanel {
  public:
    virtual ~ILeftPanel() = default;
    virtual QWidget* view() = 0;
    virtual void switchToChatList() = 0;
    virtual void switchToFriendList() = 0;
    virtual void switchToGroupList() = 0;
    virtual void switchToAppcenter() = 0;
    // Puts the keyboard into the search field.
    virtual void searchFieldBecomeFirstResponder() = 0;
    // True while the panel shows the chat list itself (no search results).
    virtual bool isChatListSelected() const = 0;
    virtual IChatListPanel& chatlistViewController() = 0;
    virtual IFriendListPanel& friendListViewController() = 0;
    virtual IGroupListPanel& topicGroupListViewController() = 0;
};

// The title-bar search: a search field whose results show in a popover below it; a confirmed
// result opens its chat. The window places it above the app centre, where the left panel and
// its search are hidden.
class ITitleBarSearch {
  public:
    virtual ~ITitleBarSearch() = default;
    virtual QWidget* view() = 0;
    // Puts the keyboard into the search field.
    virtual void searchFieldBecomeFirstResponder() = 0;
    virtual void closePopover() = 0;
};

// ---- The right panes of the main window

class IHomePagePane {
  public:
    virtual ~IHomePagePane() = default;
    virtual QWidget* view() = 0;
    virtual void updateHomePage() = 0;
};

// The contact card (kind 0 and 2 sections) and the service-account card (kind 1).
class ICharacterCardPane {
  public:
    virtual ~ICharacterCardPane() = default;
    virtual QWidget* view() = 0;
    virtual void setTeamCharatcer(const ContactListSection& section) = 0;
    virtual void setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> character) = 0;
    virtual std::shared_ptr<ZuBMBaseCharacter> selectedCharacter() const = 0;
    // Reads the shown character's details (the contact card's getUserOrFriendInfo, the
    // service-account card's setPubInfo).
    virtual void refreshInfo() = 0;
};

class IGroupInfoPane {
  public:
    virtual ~IGroupInfoPane() = default;
    virtual QWidget* view() = 0;
    virtual void setGroup(std::shared_ptr<ZuBMGroup> group) = 0;
    virtual std::shared_ptr<ZuBMGroup> group() const = 0;
};

class ITopicInfoPane {
  public:
    virtual ~ITopicInfoPane() = default;
    virtual QWidget* view() = 0;
    virtual void setTopic(std::shared_ptr<ZuBMTopic> topic) = 0;
    virtual std::shared_ptr<ZuBMTopic> topic() const = 0;
};

class INotifyBoxPane {
  public:
    virtual ~INotifyBoxPane() = default;
    virtual QWidget* view() = 0;
    // 5 the group-verification box, 6 the friend-verification box.
    virtual void updateType(ZUBMChatType box) = 0;
};

// The app centre: the enterprise apps' page that takes the window's main area on the left
// toolbar's fourth tab.
class IAppCenterPane {
  public:
    virtual ~IAppCenterPane() = default;
    virtual QWidget* view() = 0;
    // Pushes the whole list of apps into the page.
    virtual void callJsGetAppList() = 0;
    // The user opened the app centre (an authenticated user's opening is counted).
    virtual void panelOpened() = 0;
    // An app change of the public-account manager, on the GUI thread.
    virtual void onAppChanged(const AppChanged& change) = 0;
    // What the pane calls when the apps' tips may have changed (after a read acknowledgement's
    // answer): the window shows or hides its red point.
    virtual void setRedPointRefresh(std::function<void()> refresh) = 0;
};

// ---- The factories

template <class T>
using ChatSlotFactory = std::function<std::unique_ptr<T>(const ChatSlotDeps&)>;

struct ChatWindowSlots {
    ChatSlotFactory<IChatPage> chatPage;
    // None: the app-centre tab shows an empty area.
    ChatSlotFactory<IAppCenterPane> appCenter;
    ChatSlotFactory<IChatCompose> compose;
    ChatSlotFactory<IChatRightPanel> rightPanel;
    ChatSlotFactory<ILeftPanel> leftPanel;
    // None: the app-centre tab has no search.
    ChatSlotFactory<ITitleBarSearch> titleBarSearch;
    ChatSlotFactory<IHomePagePane> homePage;
    ChatSlotFactory<ICharacterCardPane> friendInfo;
    ChatSlotFactory<IGroupInfoPane> groupInfo;
    ChatSlotFactory<ITopicInfoPane> topicInfo;
    ChatSlotFactory<INotifyBoxPane> notifyBox;
    ChatSlotFactory<ICharacterCardPane> publicInfo;
    // The keeper of the left toolbar's own portrait and status button (it makes no views);
    // empty: the window shows a letter portrait and no status button.
    std::function<std::shared_ptr<QObject>(const ChatSlotDeps&, QLabel* portrait,
                                           QAbstractButton* status)>
        userInfo;
    // The chat list's row logic of the two verification boxes (the chat rows' when empty).
    std::function<std::shared_ptr<IChatRowLogic>()> boxRowLogic;
    // Closes the shared emoticon picker when it was made (the main window's miniaturising and
    // closing); none: nothing to close.
    std::function<void()> closeEmotionPicker;
    // The chat view's member lists; none: the members button only logs.
    ChatSlotFactory<IMemberPanel> groupMembers;
    ChatSlotFactory<IMemberPanel> topicMembers;

    // The slots the application runs with: families register their factory at start-up.
    static ChatWindowSlots& shared();
};

}  // namespace quenda::app
