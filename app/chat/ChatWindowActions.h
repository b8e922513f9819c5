#pragma once

#include <QString>
#include <memory>

namespace quenda {
struct Error;
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMTopic;
}  // namespace quenda

class QWidget;

namespace quenda::app {

// The UI manager's window operations the chat window and the chat view call (contact, group and
// topic windows, mail, the main window's frame and toast). The application's carries them out
// through the UI manager (ChatWindowInstall.cpp).
class IChatWindowActions {
  public:
    virtual ~IChatWindowActions() = default;
    virtual void showAddFriendWindowWithFriendInfo(
        const std::shared_ptr<ZuBMBaseCharacter>& peer) = 0;
    // The user (status -1) and the peer (status 1) as the first members.
    virtual void createDiscussGroup(const std::shared_ptr<ZuBMBaseCharacter>& peer) = 0;
    virtual void addTopicMember(const std::shared_ptr<ZuBMTopic>& topic) = 0;
    virtual void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) = 0;
    virtual bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group) = 0;
    virtual bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic) = 0;
    virtual void sendMailsForGroup(const std::shared_ptr<ZuBMGroup>& group) = 0;
    virtual void sendMailsForTopic(const std::shared_ptr<ZuBMTopic>& topic) = 0;
    virtual void showPersonInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& person) = 0;
    virtual void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) = 0;
    virtual void showPubInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& account) = 0;
    virtual void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) = 0;
    virtual void showMainWindowToast(const QString& text) = 0;
    // The add menu's windows and the window's smaller actions.
    virtual void showAddFriendWindow() = 0;
    virtual void showAddPublicNoWindow() = 0;
    virtual void showCreateGroupWindow() = 0;
    // Ends the application the way the tray item's Quit does.
    virtual void quitApplication() = 0;
    virtual void showMessageManagerWindow(const QString& search,
                                          const std::shared_ptr<ZuBMBaseCharacter>& character) = 0;
    virtual void showUserInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& user) = 0;
    // The operator's web site ("https://host"), empty when not configured.
    virtual QString operatorWebSite() const = 0;
    // Tells the user that an operation failed with this error.
    virtual void showOperationFailure(const std::shared_ptr<const Error>& failure) = 0;
};

}  // namespace quenda::app
