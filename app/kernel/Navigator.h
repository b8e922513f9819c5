#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QRect;
class QString;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

// The window operations a window or controller asks of the application: opening a chat or a
// card, the operations that ask the user first, and telling the user something. Handed to the
// windows by their install functions, so a window names what it does and never looks up the UI
// manager. Each does nothing while the application has no UI manager. Main thread, but for the
// alert and the toast, which any thread may ask for.
class INavigator {
  public:
    virtual ~INavigator() = default;

    // ---- Chats and cards
    // The chat with the person, group or service account, in the main chat window.
    virtual void startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) = 0;
    virtual void showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person) = 0;
    virtual void showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user) = 0;
    virtual void showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account) = 0;
    // The information window of a group on a tab (0 information, 1 members, 2 settings).
    virtual void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) = 0;
    // The main chat window's preview panel for a message's local file.
    virtual void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                          int64_t msgId) = 0;

    // ---- Operations that ask first
    virtual void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) = 0;
    // The rename sheet on `parent` for the discussion group.
    virtual void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) = 0;
    virtual void showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group) = 0;
    virtual void disbandGroup(const std::shared_ptr<ZuBMGroup>& group) = 0;
    virtual void deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account) = 0;

    // ---- Telling the user (texts already localised)
    // An OK-only error sheet on the main chat window.
    virtual void showErrorTipSheetModalForChatWindow(const QString& text) = 0;
    // An application-modal alert with a title and a text over the main chat window (any thread).
    virtual void showCommonForAlertSomeTips(const QString& title, const QString& text) = 0;
    // A text toast over the main window that closes itself (any thread).
    virtual void showMainWindowToast(const QString& text) = 0;
    // Shows the text of the string key and relaunches the application.
    virtual void restartSelf(const std::string& key) = 0;

    // ---- Custom emoticons
    // Keeps the picture file as a custom emoticon and shows it in the picker; true when kept.
    virtual bool addCustomEmotion(const std::string& path) = 0;
    // The failure tip of adding an emoticon, at `anchor`.
    virtual void showAddEmotionFailure(const QString& tip, QWidget* anchor) = 0;
    // The "saved" tip of adding an emoticon, at `anchor` moved by the offsets.
    virtual void showAddEmotionSaved(QWidget* anchor, float reHeight, float reWidth) = 0;

    // ---- Links
    // Opens a link of the application's own scheme (a chat link).
    virtual void openOwnLink(const std::string& link) = 0;
    // The address of the operator's web site (empty when none is known).
    virtual QString operatorWebSite() const = 0;

    // ---- Where windows go
    // The main chat window (null before the first sign-in).
    virtual QWidget* mainChatWindow() const = 0;
    // The frame of the main chat window's screen (empty without a window or screen).
    virtual QRect mainWindowScreenFrame() const = 0;
};

}  // namespace quenda::app
