#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/lists/MenuController.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPublicAccount;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

// What the contact-row menu does and asks, given by the window that owns the lists (the UI
// manager's operations and the group, topic, service-account and statistics managers). The
// scheme changes complete on any thread; the menu hops back itself.
struct ContactMenuActions {
    std::function<std::shared_ptr<ZuBMGroup>(int64_t groupId)> getCachedGroupById;
    std::function<bool(int64_t groupId)> isMyGroup;
    std::function<bool(const ZuBMGroup&)> isShowMailButtonForGroup;
    std::function<bool(const ZuBMTopic&)> isShowMailButtonForTopic;
    std::function<void(int64_t groupId)> sendMailsForGroup;
    std::function<void(int64_t topicId)> sendMailsForTopic;
    std::function<void(std::shared_ptr<ZuBMGroup>, int tabIndex)> showGroupInfoWindow;
    std::function<void(std::shared_ptr<ZuBMGroup>)> showQuitGroupAlert;
    std::function<void(std::shared_ptr<ZuBMGroup>)> disbandGroup;
    std::function<void(std::shared_ptr<ZuBMPublicAccount>)> deletePubNo;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> deleteFriend;
    std::function<void(std::shared_ptr<ZuBMTopic>, QWidget* parentWindow)> modifyTopicName;
    std::function<void(std::shared_ptr<ZuBMTopic>)> onQuitTopic;
    // Sets the message scheme on the server; the completion carries its error.
    std::function<void(int64_t topicId, int32_t scheme, Completion<void>)> updateTopicScheme;
    std::function<void(int64_t groupId, int32_t scheme, Completion<void>)> updateGroupScheme;
    // Flips a service account between scheme 1 and 3 (code 210 at once while offline); the
    // result is the server's code.
    std::function<void(std::shared_ptr<ZuBMPublicAccount>, Completion<int64_t>)> setPubScheme;
    // A sheet over the chat window with the text; a failed operation's error shown.
    std::function<void(const QString& text)> showErrorTipSheet;
    std::function<void(ErrorPtr)> showOperationError;
    // A modal tip with one OK button and the informative text.
    std::function<void(const QString& informative)> showTipAlert;
    std::function<void(const std::string& type, const std::string& detail)> sendStatisticData;
};

// The right-click menu of contact and recent-chat rows: one fixed menu with every action any
// row can have, decided per item before each display from the clicked row's character.
class ContactListMenuController : public MenuController {
  public:
    enum Tag : int64_t {
        ConversationRemove = 0,
        TopicModifyName = 1,
        GroupSetting = 2,
        MsgSetting = 3,
        MsgSettingNotify = 4,
        MsgSettingShowNum = 5,
        MsgSettingBlock = 6,
        TopicQuit = 7,
        QuitGroup = 8,
        DisbandGroup = 9,
        DeletePubNo = 10,
        DeleteFriend = 11,
        MsgSchemeBlock = 12,
        SessionStick = 13,
        SendMail = 14,
    };
    // Seconds within which a second mail click for the same group is dropped.
    static constexpr int64_t kMailThrottleSeconds = 9;

    explicit ContactListMenuController(ContactMenuActions actions);
    ~ContactListMenuController() override;

    QPointer<QWidget> view;
    std::function<std::shared_ptr<ZuBMBaseCharacter>(const TableItem&)> getCharacterFromDataBlock;

    void processMenuItem(QAction* item, const TableItem& data) override;
    void processMenuItem(QAction* item, const ZuBMBaseCharacter& character);
    void defaultMenuItemOperation(QAction* item, const TableItem& data) override;
    void processMenuOperation(const std::shared_ptr<ZuBMBaseCharacter>& character, int64_t tag);

    // Scheme of a tag (4 -> 1, 5 -> 4, 6 -> 3, else 1) and the tick test (never tag 3; a
    // stored 2 reads as 4).
    static int32_t menuTagToGroupSchema(int64_t tag);
    static int32_t menuTagToTopicSchema(int64_t tag) { return menuTagToGroupSchema(tag); }
    static bool isMenuTagMatchingGroupScheme(int64_t tag, int32_t scheme);
    static bool isMenuTagMatchingTopicScheme(int64_t tag, int32_t scheme) {
        return isMenuTagMatchingGroupScheme(tag, scheme);
    }
    // The signed-in user is not offline.
    static bool isOnline();
    // The mail throttle; `now` for tests.
    bool isCanClickMail(int64_t uid,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    void changeMenuItemTitle();

  protected:
    std::unique_ptr<QMenu> buildMenu() override;

  private:
    void applyTopicMessageSetting(int64_t tag, const std::shared_ptr<ZuBMTopic>& topic);
    void applyGroupMessageSetting(int64_t tag, const std::shared_ptr<ZuBMGroup>& group);
    void sendMail(const std::shared_ptr<ZuBMBaseCharacter>& character);
    void blockPub(const std::shared_ptr<ZuBMPublicAccount>& pub);

    ContactMenuActions actions_;
    std::optional<std::chrono::system_clock::time_point> lastClickMailDate_;
    int64_t lastClickByUid_ = 0;
    // Held by the completions that come back later: gone once the controller is.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quenda::app
