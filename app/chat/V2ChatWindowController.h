#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/kernel/SessionListener.h"
#include "app/kernel/WindowSlots.h"
#include "runtime/base/Date.h"
#include "platform/foundation/MainQueueStream.h"
#include "platform/foundation/NotificationCenter.h"

class QAction;
class QBoxLayout;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace quenda {
class ResourceHost;
}

namespace quenda::app {

class ChatSplitView;
class FilePreviewPanel;
class IChatWindowActions;
class INavigator;
class ISignInSheets;
class SessionServices;
class V2ChatViewController;

// The main chat window: the left toolbar with its four tabs, the left panel with the lists and
// a right panel showing one of seven panes (home page, chat, contact card, group, topic, notify
// box, service-account card). It keeps the current chat, turns list selections into panes,
// answers the chat manager's questions and reports the chat read while the user looks at it.
class V2ChatWindowController : public IChatWindowController,
                               public IChatManagerDelegate,
                               public std::enable_shared_from_this<V2ChatWindowController> {
  public:
    enum RightPane : int32_t {
        kHomePane = 0,
        kChatPane = 1,
        kFriendPane = 2,
        kGroupPane = 3,
        kTopicPane = 4,
        kNotifyBoxPane = 5,
        kPubPane = 6,
    };
    static constexpr double kReadReportInterval = 10.0;
    static constexpr const char* kOfflineSource = "offlineMsg-preReceivedMessage-receviedMessageToClient";

    struct Parts {
        std::shared_ptr<ChatManager> chatManager;
        std::shared_ptr<SessionServices> services;
        std::shared_ptr<INavigator> navigator;
        ChatWindowSlots windowSlots;
        std::shared_ptr<IChatWindowActions> actions;  // required
        std::shared_ptr<ISignInSheets> sheets;
        std::shared_ptr<ChatClock> clock;
        // Tells the shell that the application is hidden (the window was miniaturised).
        std::function<void()> onMiniaturize;
    };

    static std::shared_ptr<V2ChatWindowController> create(Parts parts);
    const Parts& parts() const { return parts_; }
    ~V2ChatWindowController() override;

    // IWindowController, IChatWindowController.
    QWidget* window() override;
    void updateHomePage() override;
    void startCurrentChat() override;

    // IChatManagerDelegate.
    void onVerificationRequired(std::shared_ptr<ZUIMSSecurityResult> result,
                                std::vector<ZuBMMessageContentPtr> contents,
                                ChatUIContextPtr context) override;
    bool isMessageOfCurrentContext(const ZuBMMessagePtr& message) override;

    void switchTab(int index);
    void switchRightTab(int index);
    void setRightTab(int pane, int leftTab);
    void onChatSelectionChanged(const ChatUIContextPtr& context);
    void onFriendInfoSelectionChanged(const ContactListSection& section,
                                      const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The person shown by the contact-card pane (null: none).
    std::shared_ptr<ZuBMBaseCharacter> shownContact() const {
        return friendInfo_ ? friendInfo_->selectedCharacter() : nullptr;
    }
    void showFriendInfo(const ContactListSection& section,
                        const std::shared_ptr<ZuBMBaseCharacter>& character);
    void onGroupSelectionChanged(const std::shared_ptr<ZuBMGroup>& group);
    void onTopicSelectionChanged(const std::shared_ptr<ZuBMTopic>& topic);
    void activateChat(const std::shared_ptr<ZuBMBaseCharacter>& target);
    void setContext(const ChatUIContextPtr& context);
    void closeCurrentContext();
    void chatButtonOnClick();
    void friendButtonOnClick();
    void groupButtonOnClick();
    // The app centre: closes an open chat's right panel first, hides the chat area, pushes the
    // app list and shows the page; an authenticated user's opening is counted.
    void appCenterButtonOnClick();
    // Closes the shared emoticon picker if it was made.
    void closeEmotionWindowController();
    // Shows the app-centre tab's red point while some app has tips.
    void redPointAdd();
    bool isAppRedPointShown() const;
    // Null until the app centre's tab first opens.
    IAppCenterPane* appCenterPane() const { return appCenter_.get(); }
    QWidget* appCenterView() const { return appCenterView_; }
    // The search above the app centre; null without its family.
    ITitleBarSearch* titleBarSearch() const { return titleBarSearch_.get(); }
    int32_t getChatRightSelectPanelIndex() const override;

    // The add menu above the "+" button: add a contact (tag 0), a service account (1), create a
    // discussion group (2) or a group (3, after the server's permission), and last Quit (4). Its
    // entries are enabled for an online user when it pops up, and for any presence but offline
    // after a sign-in or sign-out; Quit always is.
    void addFriendButtonOnClick();
    void addFriendButtonMenuItemPressed(QAction* item);
    // The server's answer to the group-creation query: 200 opens the create window, 251 offers
    // the operator's credits exchange page, any other code does nothing.
    void createGroup(int32_t code);
    void refreshMenuItem();
    // The message-history window with no keyword and no chat.
    void messageButtonOnClick();
    // The window's keys: Ctrl+F puts the keyboard into the search field (the left panel's, or
    // on the app-centre tab the title-bar search's above the app centre), Ctrl+W removes the
    // current chat from the chat list, Ctrl+Tab and Ctrl+Shift+Tab select the next and the
    // previous chat (only while the chat list itself is shown).
    void setFocusOnSearchField();
    void performRemoveCurrentConversation();
    void performTraverseConversation(int32_t direction);
    // The preview panel: a message's local video plays in it. Asking again for the file shown
    // closes it, another file switches it; it grows from the clicked place unless it lies on
    // another screen than this window, which takes the keyboard back after 0.2 s. A chat change
    // closes it, and so does the recall of the message it shows.
    static constexpr int kPreviewRefocusMs = 200;
    void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                  int64_t msgId) override;
    void closePreviewPanelwithMsgId(int64_t msgId) override;
    void closePreviewPanel();
    FilePreviewPanel* previewPanel() const { return previewPanel_.get(); }
    const QString& currentPreviewPanelFilePath() const { return currentPreviewPanelFilePath_; }
    int64_t currentPreviewPanelMsgId() const { return currentPreviewPanelMsgId_; }
    QMenu* addMenu() const { return menuAddContactCreateDGroup_; }
    // The add menu's last item: quits the application.
    QAction* quitMenuItem() const { return quitMenuItem_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* messageButton() const { return messageButton_; }

    // What tests read.
    const ChatUIContextPtr& context() const { return context_; }
    int currentTab() const { return currentTab_; }
    int currentRightPane() const;
    V2ChatViewController& chatViewController() { return *chatView_; }
    ILeftPanel& leftPanelViewController() { return *leftPanel_; }
    bool isUnreadIndicatorShown() const;
    ChatSplitView* chatSplitView() const { return splitView_; }
    const std::optional<Date>& lastReadAckDate() const { return lastReadAckDate_; }
    int64_t lastSelectedPersonPubTab() const { return lastSelectedPersonPubTab_; }
    int64_t lastSelectedGroupTopicTab() const { return lastSelectedGroupTopicTab_; }

  private:
    explicit V2ChatWindowController(Parts parts);
    void doInit();
    void buildWindow();
    void initLeftPanel();
    void showSplitView();
    // Makes the app centre's pane the first time its tab opens (none without its family).
    void ensureAppCenter();
    void buildAddMenu(QWidget* toolbar, QBoxLayout* bar);
    // The handlers of the chat manager's events.
    class WindowEvents;
    void onChatActivatedEventHandler(const ChatEvent::Activated& event);
    void onRecentChatsReceivedEventHandler(const ChatEvent::RecentChats& event);
    void onMessagesSendingEventHandler(const ChatEvent::Sending& event);
    // A new message of any chat, told on the core's threads: it goes on to handleNewMessage
    // through the window's stream, in the order told.
    struct IncomingMessage {
        ZuBMMessagePtr message;
        std::string source;
    };
    using IncomingMessages = MainQueueStream<IncomingMessage>;
    void onMessageWithoutDbEventHandler(const ChatEvent::PageLine& event);
    void onNeedUpdateLastMessageHandler(const ChatEvent::LastLine& event);
    void onUnEmployeeNotifyHandler(const NotificationCenter::Notification& n);
    void handleNewMessage(const ZuBMMessagePtr& message, const std::string& source);
    void onLoginEventHandler();
    void onLogoutEventHandler();
    // The character `removed` of a pane went when the change's `type` is the `wanted` one.
    void onRemoval(int pane, const std::string& type, const std::string& wanted,
                   std::optional<int64_t> removed);
    void onStaffInfoRefreshedEventHandler();
    void onEndCapture(const NotificationCenter::Notification& n);
    void queryFormerEmployee(const ChatUIContextPtr& context);

    Parts parts_;
    std::shared_ptr<ResourceHost> resourceHost_;
    std::unique_ptr<SessionListener> hubEvents_;
    // Held by the event's observer too, which a core thread may be running while the window goes.
    std::shared_ptr<IncomingMessages> incomingMessages_;
    // The window's ear on the chat manager (held weakly there).
    std::shared_ptr<IChatEventObserver> events_;
    QPointer<QWidget> window_;
    std::unique_ptr<ILeftPanel> leftPanel_;
    V2ChatViewController* chatView_ = nullptr;
    std::unique_ptr<IHomePagePane> homePage_;
    std::unique_ptr<ICharacterCardPane> friendInfo_;
    std::unique_ptr<IGroupInfoPane> groupInfo_;
    std::unique_ptr<ITopicInfoPane> topicInfo_;
    std::unique_ptr<INotifyBoxPane> notifyBox_;
    std::unique_ptr<IAppCenterPane> appCenter_;
    std::unique_ptr<ITitleBarSearch> titleBarSearch_;
    std::unique_ptr<ICharacterCardPane> publicInfo_;
    std::shared_ptr<QObject> userInfo_;
    QStackedWidget* rightPanelTabView_ = nullptr;
    ChatSplitView* splitView_ = nullptr;
    QWidget* appCenterView_ = nullptr;
    QWidget* unreadMessageIndicator_ = nullptr;
    QWidget* unreadAppIndicator_ = nullptr;
    std::vector<QToolButton*> tabButtonList_;
    QMenu* menuAddContactCreateDGroup_ = nullptr;
    QAction* quitMenuItem_ = nullptr;
    std::unique_ptr<FilePreviewPanel> previewPanel_;
    QString currentPreviewPanelFilePath_;
    int64_t currentPreviewPanelMsgId_ = 0;
    QRect previewPanelFrameRect_;
    QToolButton* addButton_ = nullptr;
    QToolButton* messageButton_ = nullptr;
    int currentTab_ = -1;

    ChatUIContextPtr context_;
    std::optional<Date> lastReadAckDate_;
    int64_t lastSelectedPersonPubTab_ = 0;
    int64_t lastSelectedGroupTopicTab_ = 0;
};

}  // namespace quenda::app
