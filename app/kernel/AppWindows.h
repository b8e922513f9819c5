#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/kernel/WindowRegistry.h"
#include "app/kernel/WindowSlots.h"

class QRect;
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

class DicussionMemberContext;
class IGroupWindow;
class IManagedWindow;

// The open windows of the application and the operations that show, find, raise and close
// them: the registry of the windows kept by (kind, key), with the sign-in and the main chat
// window among them; the windows kept one at a time (the discussion-group window, the cloud-file
// preview); the windows of the families, opened through their slots (AppWindowSlots,
// GroupWindowSlots, ProfileWindowOperations), each with the rule of its slot. A slot the build
// has not filled is logged and opens nothing. Owned by the UI manager; main thread.
class AppWindows : public std::enable_shared_from_this<AppWindows> {
  public:
    // Whether the signed-in user is a member of a group: the group window shown is the member's
    // or the visitor's. Asked at each showing (the answer changes with the session).
    using IsMyGroup = std::function<bool(int64_t groupId)>;
    explicit AppWindows(IsMyGroup isMyGroup);
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    // The windows kept by (kind, key).
    WindowRegistry& registry() { return registry_; }
    const WindowRegistry& registry() const { return registry_; }

    // ---- The sign-in and the main chat window (null while there is none)
    ILoginWindowController* loginWindowController() const;
    IChatWindowController* chatWindowController() const;
    QWidget* loginWindow() const;
    QWidget* mainChatWindow() const;
    // The main chat window's frame (empty without a window).
    QRect mainWindowFrame() const;

    // ---- The windows of people, groups and service accounts
    // One add window at a time for people and groups: a new one closes the shown one. With a
    // person its search step is skipped.
    void showAddFriendWindow();
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person);
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person,
                                           bool fastskip);
    void showAddGroupWindowWithGroupInfo(const std::shared_ptr<ZuBMGroup>& group, bool fastskip);
    void showAddPublicNoWindow();
    // The message-history window (made once), shown first, then searching.
    void showMessageManagerWindow(const QString& search,
                                  const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The information window of the user's own group (one, reused) or of another group (made
    // anew, only for a group with a name); the other group's window is closed first.
    void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int32_t tab);
    void showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account);
    void showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person);
    void showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user);
    void showCreateGroupWindow();
    // The add-members window of the group: the window of the very same group object is brought
    // forward, otherwise a new one with the group's members fixed.
    void showAddGroupMember(const std::shared_ptr<ZuBMGroup>& group);
    // The delete-or-block sheet for the person over the main chat window.
    void deleteFriend(const std::shared_ptr<ZuBMPerson>& person);
    // The friend-team choice as a sheet of the main chat window; `done` gets the return code
    // (1 OK, 0 Cancel) and the chosen team's id as text (null unless OK).
    void showSelectTeamForModalForChatWindow(std::function<void(int code, QString team)> done);

    // ---- The discussion-group window: one at a time, a new one replaces the open one
    // Creating one (without a topic) or adding people to one, with the people given.
    void showDiscussGroupWindow(const std::shared_ptr<ZuBMTopic>& topic,
                                std::vector<std::shared_ptr<DicussionMemberContext>> entries);
    // Forgets the discussion-group window when it is the one kept.
    void closeWindow(IGroupWindow* window);
    // Closes and forgets the kept one.
    void closeDiscussGroupWindow();
    IGroupWindow* discussGroupWindow() const { return discussGroupWindow_.get(); }

    // ---- The cloud-file preview
    // The preview window, placed once when made: centred over the main window, bottom edges
    // level.
    void openCloudFileWithPreviewWindow(const QString& url, const QString& title);
    // The window the preview is in while it is kept (made on the first preview), or null.
    QWidget* cloudFilePreviewWindow() const;

    // ---- Forwarded to the main chat window: its preview panel for a message's local file (the
    // same file again closes it) and the closing when that message is recalled; which pane its
    // right panel shows.
    void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen, int64_t msgId);
    void closePreviewPanelwithMsgId(int64_t msgId);
    int64_t getChatRightSelectPanelIndex() const;

  private:
    WindowRegistry registry_;
    std::unique_ptr<IGroupWindow> discussGroupWindow_;
    std::unique_ptr<IManagedWindow> cloudFilePreviewController_;
    IsMyGroup isMyGroup_;
};

}  // namespace quenda::app
