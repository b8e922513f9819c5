// The application's windows: which window of a slot is made once, which is replaced and whether
// the old one is closed first.
#include "app/kernel/AppWindows.h"

#include <QLayout>
#include <QRect>
#include <QWidget>

#include "app/kernel/AppWindowSlots.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The tag carries the line of this function, not of the caller, so the request's name in the text
// is what tells the log entries apart.
void notAvailable(const char* what) {
    LogHelper::logWithLevel(2, LogHelper::makeTag("AppWindows", __LINE__),
                            std::string(what) + ": the window is not available");
}

}  // namespace

// Built at the first call and shared by the whole process, so slots filled at start are seen by
// every AppWindows.
AppWindowSlots& AppWindowSlots::shared() {
    static AppWindowSlots shared;
    return shared;
}

// The question may be left empty; showGroupInfoWindow then treats each group as one the user is
// not in.
AppWindows::AppWindows(IsMyGroup isMyGroup) : isMyGroup_(std::move(isMyGroup)) {}
AppWindows::~AppWindows() = default;

// ---- The sign-in and the main chat window

ILoginWindowController* AppWindows::loginWindowController() const {
    return registry_.find<ILoginWindowController>(WindowKinds::kSignIn);
}

IChatWindowController* AppWindows::chatWindowController() const {
    return registry_.find<IChatWindowController>(WindowKinds::kMainChat);
}

QWidget* AppWindows::loginWindow() const {
    auto* login = loginWindowController();
    return login ? login->window() : nullptr;
}

// Null without a main chat window, so callers have to test it.
QWidget* AppWindows::mainChatWindow() const {
    auto* chat = chatWindowController();
    return chat ? chat->window() : nullptr;
}

// The frame includes the title bar and borders, which placing another window needs. Without a main
// chat window the rectangle is empty.
QRect AppWindows::mainWindowFrame() const {
    QWidget* chat = mainChatWindow();
    return chat != nullptr ? chat->frameGeometry() : QRect();
}

// ---- The add window: one for people and groups

void AppWindows::showAddFriendWindow() {
    showAddFriendWindowWithFriendInfo(nullptr, false);
}

// Skipping ahead makes sense only with somebody to skip to, so it is on exactly when a person is
// given.
void AppWindows::showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person) {
    showAddFriendWindowWithFriendInfo(person, person != nullptr);
}

void AppWindows::showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person,
                                                   bool fastskip) {
    const auto& show = AppWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddFriendWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kPerson;
    request.fastskip = fastskip;
    // Without a person, or with one who has no account name, the request carries an empty name and
    // still opens the people tab.
    if (person)
        request.userName = person->userName().value_or("");
    show(request);
}

void AppWindows::showAddGroupWindowWithGroupInfo(const std::shared_ptr<ZuBMGroup>& group,
                                                 bool fastskip) {
    const auto& show = AppWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddGroupWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kGroup;
    request.fastskip = fastskip;
    // Without a group the id is 0 and the group tab still opens.
    request.groupId = group ? group->uid() : 0;
    show(request);
}

void AppWindows::showAddPublicNoWindow() {
    // The service-account search is the add window's third tab.
    const auto& show = AppWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddPublicNoWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kPublic;
    show(request);
}

// ---- History, cards and group windows

void AppWindows::showMessageManagerWindow(const QString& search,
                                          const std::shared_ptr<ZuBMBaseCharacter>& character) {
    const auto& show = AppWindowSlots::shared().showMessageManagerWindow;
    if (!show)
        return notAvailable("showMessageManagerWindow");
    show(search, character);
}

void AppWindows::showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int32_t tab) {
    // A group without an id cannot be looked up as the user's own, so nothing happens and the
    // window now open stays.
    if (!group || group->uid() == 0)
        return;
    // Decides between two sets of slots: the user's own groups open through GroupWindowSlots and
    // take the tab, others through AppWindowSlots, which has no use for it.
    const bool mine = isMyGroup_ && isMyGroup_(group->uid());
    const auto& windows = AppWindowSlots::shared();
    // Whichever window comes, another group's window does not stay open beside it.
    if (windows.notMyGroupInfoWindow) {
        if (QWidget* other = windows.notMyGroupInfoWindow(); other && other->isVisible())
            other->close();
    }
    if (mine) {
        LogHelper::logWithLevel(1, LogHelper::makeTag("AppWindows", __LINE__),
                                "showGroupInfoWindow: tab " + std::to_string(tab));
        const auto& show = GroupWindowSlots::shared().showGroupInfoWindow;
        // An own group never falls back to the window for other groups; the request is logged and
        // ends here.
        if (!show)
            return notAvailable("showGroupInfoWindow (own group)");
        return show(group, tab);
    }
    // A group the user is not in needs a name to be shown. This test comes after the closing
    // above, so a nameless group still closes the window that was visible.
    if (group->groupName().value_or("").empty())
        return;
    if (!windows.showNotMyGroupInfoWindow)
        return notAvailable("showGroupInfoWindow");
    windows.showNotMyGroupInfoWindow(group);
}

void AppWindows::showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account) {
    const auto& show = ProfileWindowOperations::shared().showPubInfoWindow;
    if (!show)
        return notAvailable("showPubInfoWindow");
    show(account);
}

void AppWindows::showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person) {
    const auto& show = ProfileWindowOperations::shared().showPersonInfoWindow;
    if (!show)
        return notAvailable("showPersonInfoWindow");
    show(person);
}

void AppWindows::showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user) {
    const auto& show = ProfileWindowOperations::shared().showUserInfoWindow;
    if (!show)
        return notAvailable("showUserInfoWindow");
    show(user);
}

void AppWindows::showCreateGroupWindow() {
    const auto& show = GroupWindowSlots::shared().showCreateGroupWindow;
    if (!show)
        return notAvailable("showCreateGroupWindow");
    show();
}

void AppWindows::showAddGroupMember(const std::shared_ptr<ZuBMGroup>& group) {
    // Tested before the slot, so a call without a group ends silently and is not logged as a
    // window that is not available.
    if (!group)
        return;
    const auto& show = GroupWindowSlots::shared().showAddGroupMember;
    if (!show)
        return notAvailable("showAddGroupMember");
    show(group);
}

void AppWindows::deleteFriend(const std::shared_ptr<ZuBMPerson>& person) {
    const auto& remove = ProfileWindowOperations::shared().deleteFriend;
    // As in showAddGroupMember, a null person ends silently, whether or not the sheet exists.
    if (!person)
        return;
    if (!remove) {
        LogHelper::log("the delete-friend sheet is not available");
        return;
    }
    remove(person);
}

// Without the sheet, done is dropped and never called, so a caller must not count on an answer.
// With it, done moves into the slot along with the main chat window, which may be null.
void AppWindows::showSelectTeamForModalForChatWindow(
    std::function<void(int code, QString team)> done) {
    const auto& open = GroupWindowSlots::shared().selectTeamSheet;
    if (!open) {
        LogHelper::log("the team choice sheet is not available");
        return;
    }
    open(mainChatWindow(), std::move(done));
}

// ---- The discussion-group window

void AppWindows::showDiscussGroupWindow(
    const std::shared_ptr<ZuBMTopic>& topic,
    std::vector<std::shared_ptr<DicussionMemberContext>> entries) {
    // Looked up before the old window is closed, so that a request that cannot be met leaves the
    // open discussion-group window alone.
    const auto& make = GroupWindowSlots::shared().discussGroupWindow;
    if (!make) {
        LogHelper::log("the discussion-group window is not available");
        return;
    }
    // Closes the old window before the new one is made, so the member never has to hold two.
    closeDiscussGroupWindow();
    // The window's callback may run after this object is gone, so it holds only a weak reference.
    // That needs AppWindows to be owned by a shared_ptr; otherwise lock() gives nothing and the
    // callback does nothing.
    std::weak_ptr<AppWindows> weak = weak_from_this();
    discussGroupWindow_ = make(topic, std::move(entries), [weak](IGroupWindow* window) {
        if (auto self = weak.lock())
            self->closeWindow(window);
    });
    // The slot may return no window, and then there is nothing to show.
    if (discussGroupWindow_)
        discussGroupWindow_->showWindow();
}

// Lets go of the window only if it is the one held now. If window A was replaced by B, a late call
// from A does not match and B stays.
void AppWindows::closeWindow(IGroupWindow* window) {
    if (window == nullptr || window != discussGroupWindow_.get())
        return;
    discussGroupWindow_.reset();
}

void AppWindows::closeDiscussGroupWindow() {
    // Moves the window out before closing it. A callback that runs during close() then finds the
    // member empty and closeWindow returns, so the window is not let go of twice. It lives in the
    // local variable until the block ends.
    if (auto window = std::move(discussGroupWindow_)) {
        if (QWidget* widget = window->window())
            widget->close();
    }
}

// ---- The cloud-file preview

void AppWindows::openCloudFileWithPreviewWindow(const QString& url, const QString& title) {
    const auto& windows = AppWindowSlots::shared();
    // Both slots are tested first, so no preview window is made that could not be loaded.
    if (!windows.makeCloudFilePreview || !windows.openCloudFile)
        return notAvailable("openCloudFileWithPreviewWindow");
    // Only the first call makes and places the window; later ones load the new address into it and
    // leave it where the user has put it.
    if (!cloudFilePreviewController_) {
        cloudFilePreviewController_ = windows.makeCloudFilePreview();
        QWidget* preview =
            cloudFilePreviewController_ ? cloudFilePreviewController_->window() : nullptr;
        if (preview == nullptr)
            return;
        preview->hide();
        // Its final size first: the layout settles the size before the window is placed.
        preview->ensurePolished();
        if (preview->layout() != nullptr)
            preview->layout()->activate();
        // Placed once: centred over the main window, the bottom edges level. A window never
        // shown has no frame yet: it will get the one the main window has.
        const QRect main = mainWindowFrame();
        // frameGeometry is enough once the native window exists; before that it has no borders and
        // equals the plain size.
        QSize frame = preview->frameGeometry().size();
        // The border is the main window's frame less its inner area. With a frame of 1000 by 730
        // around 1000 by 700 it adds 0 by 30, so a preview of 800 by 600 counts as 800 by 630.
        if (QWidget* chat = mainChatWindow();
            chat && !preview->testAttribute(Qt::WA_WState_Created))
            frame = preview->size() + (chat->frameGeometry().size() - chat->geometry().size());
        // With that main frame at (100, 50), x is 100 + (1000 - 800) / 2 = 200 and y is 50 + 730 -
        // 630 = 150. Both frames then end at 780.
        const int x = main.x() + (main.width() - frame.width()) / 2;
        preview->move(x, main.y() + main.height() - frame.height());
    }
    windows.openCloudFile(*cloudFilePreviewController_, url, title);
}

// Null until the first cloud file has been opened; after that it returns the window even while it
// is hidden.
QWidget* AppWindows::cloudFilePreviewWindow() const {
    return cloudFilePreviewController_ ? cloudFilePreviewController_->window() : nullptr;
}

// ---- The main chat window's preview panel

void AppWindows::openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                          int64_t msgId) {
    // The panel belongs to the main chat window, so without that window the request is dropped
    // without a log entry.
    if (auto* chat = chatWindowController())
        chat->openFileWithPreviewPanel(path, frameOnScreen, msgId);
}

void AppWindows::closePreviewPanelwithMsgId(int64_t msgId) {
    if (auto* chat = chatWindowController())
        chat->closePreviewPanelwithMsgId(msgId);
}

// Returns 0 when there is no main chat window, so 0 alone does not prove that one exists.
int64_t AppWindows::getChatRightSelectPanelIndex() const {
    auto* chat = chatWindowController();
    return chat ? chat->getChatRightSelectPanelIndex() : 0;
}

}  // namespace quenda::app
