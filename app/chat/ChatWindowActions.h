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
// topic windows, mail, the main window's frame and toast). Until those windows exist the
// default answers no mail and logs every request by name.
class IChatWindowActions {
  public:
    virtual ~IChatWindowActions() = default;
    virtual void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMBaseCharacter>& peer);
    // The user (status -1) and the peer (status 1) as the first members.
    virtual void createDiscussGroup(const std::shared_ptr<ZuBMBaseCharacter>& peer);
    virtual void addTopicMember(const std::shared_ptr<ZuBMTopic>& topic);
    virtual void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic);
    virtual bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group);
    virtual bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic);
    virtual void sendMailsForGroup(const std::shared_ptr<ZuBMGroup>& group);
    virtual void sendMailsForTopic(const std::shared_ptr<ZuBMTopic>& topic);
    virtual void showPersonInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& person);
    virtual void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab);
    virtual void showPubInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& account);
    virtual void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent);
    virtual void showMainWindowToast(const QString& text);
    // The add menu's windows and the window's smaller actions.
    virtual void showAddFriendWindow();
    virtual void showAddPublicNoWindow();
    virtual void showCreateGroupWindow();
    // Ends the application the way the tray item's Quit does.
    virtual void quitApplication();
    virtual void showMessageManagerWindow(const QString& search,
                                          const std::shared_ptr<ZuBMBaseCharacter>& character);
    virtual void showUserInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& user);
    // The operator's web site ("https://host"), empty when not configured.
    virtual QString operatorWebSite() const;
    // Tells the user that an operation failed with this error.
    virtual void showOperationFailure(const std::shared_ptr<const Error>& failure);
};

}  // namespace quenda::app
