#pragma once

#include <QPointer>
#include <any>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatUIContext.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/kernel/SessionListener.h"
#include "runtime/base/Date.h"

class QAbstractButton;
class QLabel;
class QSplitter;
class QToolButton;

namespace quenda {
class ResourceHost;
}

namespace quenda::app {

class ChatManager;
class IChatWindowActions;

// The chat view: the header of the chat shown (portrait, name, presence, signature, enterprise
// badge and the buttons of its kind), the chat page, the compose area and the chat's right
// panel, with the former-employee hint bar above the page. One view serves every chat.
class V2ChatViewController : public QWidget,
                             public IChatViewDelegate,
                             public IChatEditorDelegate {
  public:
    // The file-transfer assistant and service accounts show their name in this colour.
    static constexpr unsigned kColouredName = 0x408FE1;
    static constexpr int kHeaderButtonSize = 24;
    static constexpr int kHeaderButtonSpacing = 20;
    static constexpr int kNameOffsetWithStatus = 68;
    static constexpr int kNameOffsetWithoutStatus = 54;
    static constexpr int kHintRowHeight = 28;
    static constexpr double kHintShowDelay = 1.0;
    static constexpr double kHintShowTime = 10.0;
    // A second mail click for the same chat within this many whole seconds is ignored.
    static constexpr int kMailThrottleSeconds = 9;

    struct Parts {
        std::shared_ptr<ChatManager> chatManager;
        std::unique_ptr<IChatPage> page;
        std::unique_ptr<IChatCompose> compose;
        std::unique_ptr<IChatRightPanel> rightPanel;
        std::shared_ptr<IChatWindowActions> actions;  // required
        std::shared_ptr<ChatClock> clock;
        // The member lists of group and discussion-group chats (null: none).
        std::unique_ptr<IMemberPanel> groupMembers;
        std::unique_ptr<IMemberPanel> topicMembers;
        // The main window's frame, read and set when the right panel opens or closes.
        std::function<QRect()> mainWindowRect;
        std::function<bool()> isMainWindowZoomed;
        std::function<void(const QRect&)> moveMainWindow;
    };

    explicit V2ChatViewController(Parts parts, QWidget* parent = nullptr);
    ~V2ChatViewController() override;

    void setContext(const ChatUIContextPtr& context);
    const ChatUIContextPtr& context() const { return context_; }
    // Re-reads the chat's state and lays the view out again (any thread).
    void loadAndRefreshLayout();
    // Lays the view out again (any thread).
    void refreshLayout();
    void showUnEmployeeHint(bool show, int64_t uid);
    // 1 (the chat pane): opens the service-account panel when the chat has one; else closes
    // the right panel; then fits the window.
    void refreshLayoutForChatRightPanelInit(int32_t paneIndex);

    IChatPage& chatMessageViewController() { return *page_; }
    IChatCompose& editorViewController() { return *compose_; }
    IChatRightPanel& chatRightPanelViewController() { return *rightPanel_; }

    // IChatViewDelegate, IChatEditorDelegate.
    void focusEditor() override;
    // The chat's history was cleared: the page is drawn again from what the store holds.
    void clearMessageView() override;
    void onShowMessageMgrClick() override;

    // Header actions.
    void onCreateTopicButtonClick();
    void onAddFriendButtonClick();
    void onPublicPanelButtonClick();
    void onSendMailButtonClick();
    void onFileListButtonClick();
    void onMembersButtonClick();
    void onAddTopicMemberButtonClick();
    void onQuitTopicButtonClick();
    void onPortraitClick();
    void closeHintBtnPressed();

    // State.
    bool isOnline() const;
    bool isKickedFromTopic() const;
    bool isKickedFromGroup() const { return isKickedFromGroup_; }
    bool isEnabled() const { return !isKickedFromGroup() && !isKickedFromTopic(); }
    static bool isPubHasPanel(const std::shared_ptr<ZuBMBaseCharacter>& character);
    bool isCanClickMail(int64_t uid);

    // What tests read.
    const std::vector<QToolButton*>& headerButtons() const { return headerButtons_; }
    QString headerButtonImage(const QAbstractButton* button) const;
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* signatureLabel() const { return signature_; }
    QLabel* corpIconView() const { return corpIconView_; }
    QLabel* statusView() const { return statusView_; }
    QLabel* portraitView() const { return portraitView_; }
    int nameOffset() const { return nameOffset_; }
    bool isHintShown() const;
    QWidget* rightPanelView() const { return rightPanelHost_; }
    // The popovers of the member lists (null until first shown).
    CustomPopover* groupMembersPopover() const { return groupPopover_; }
    CustomPopover* topicMembersPopover() const { return topicPopover_; }
    IMemberPanel* groupMembersPanel() const { return groupMembers_.get(); }
    IMemberPanel* topicMembersPanel() const { return topicMembers_.get(); }
    bool dropsAllowed() const { return dropsAllowed_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildLayout();
    void bindModelEvents();
    void layoutHeaderButtons();
    void layoutHeaderGeometry();
    void setControlStatus(bool enabled);
    void setSignatureText(const QString& text);
    void setDragDropFileEnable(bool enabled);
    void refreshLayoutForPerson();
    void refreshLayoutForGroup();
    void refreshLayoutForTopic();
    void refreshLayoutForPub();
    void refreshTopicName(int64_t memberCount);
    void refreshLayoutForChatRightPanel();
    void showHint();
    void hideHint();
    QToolButton* createHeaderButton(const QString& image, void (V2ChatViewController::*action)(),
                                    const QString& toolTip);
    QToolButton* cachedButton(QToolButton*& slot, const QString& image,
                              void (V2ChatViewController::*action)(), const QString& toolTip);
    void addOfflineLine(const QString& text);
    // A change of a character of `type`; a `named` one concerns only the character with that id.
    void onModelEvent(int32_t type, bool named, std::optional<int64_t> id);

    std::shared_ptr<ChatManager> chatManager_;
    std::unique_ptr<IChatPage> page_;
    std::unique_ptr<IChatCompose> compose_;
    std::unique_ptr<IChatRightPanel> rightPanel_;
    std::shared_ptr<IChatWindowActions> actions_;
    std::shared_ptr<ChatClock> clock_;
    std::function<QRect()> mainWindowRect_;
    std::function<bool()> isMainWindowZoomed_;
    std::function<void(const QRect&)> moveMainWindow_;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    std::unique_ptr<IMemberPanel> groupMembers_;
    std::unique_ptr<IMemberPanel> topicMembers_;
    CustomPopover* groupPopover_ = nullptr;
    CustomPopover* topicPopover_ = nullptr;

    ChatUIContextPtr context_;
    bool isKickedFromGroup_ = false;
    bool dropsAllowed_ = false;
    int nameOffset_ = kNameOffsetWithoutStatus;

    QWidget* headerView_ = nullptr;
    QWidget* headerButtonContainer_ = nullptr;
    QLabel* portraitView_ = nullptr;
    QLabel* statusView_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* signature_ = nullptr;
    QLabel* corpIconView_ = nullptr;
    QWidget* hintBar_ = nullptr;
    QLabel* hintText_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QWidget* rightPanelHost_ = nullptr;
    std::vector<QToolButton*> headerButtons_;
    QToolButton* createTopicButton_ = nullptr;
    QToolButton* addFriendButton_ = nullptr;
    QToolButton* publicPanelButton_ = nullptr;
    QToolButton* mailButton_ = nullptr;
    QToolButton* fileListButton_ = nullptr;
    QToolButton* memberButton_ = nullptr;
    QToolButton* addTopicmemberButton_ = nullptr;
    QToolButton* quitButton_ = nullptr;
    bool portraitClickable_ = false;

    std::unique_ptr<ChatClock::Timer> timers_;
    std::optional<Date> lastClickMailDate_;
    int64_t lastClickByUid_ = 0;
};

}  // namespace quenda::app
