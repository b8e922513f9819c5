// The UI manager's windows for people, groups and service accounts, with the rule each slot
// keeps: which window is made once, which is replaced and whether the old one is closed first.
#include <QLayout>
#include <QUrl>
#include <QWidget>

#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIManagerWindowSlots.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

// __LINE__ is expanded here, so the logged line is the same for every caller and `what` tells them
// apart. The void result lets a void method end with `return notAvailable(...)`.
void notAvailable(const char* what) {
    LogHelper::logWithLevel(2, LogHelper::makeTag("UIManager", __LINE__),
                            std::string(what) + ": the window is not available");
}

}  // namespace

// Built at the first call and handed out by reference, so a slot filled elsewhere is seen by the
// methods below.
UIManagerWindowSlots& UIManagerWindowSlots::shared() {
    static UIManagerWindowSlots shared;
    return shared;
}

// ---- The code and user-name sheets

void UIManager::showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host,
                                     bool invalid, std::function<void(const QString&)> done) {
    sheets_->showVerifyCodeWindow(title, key, host, invalid, std::move(done));
}

void UIManager::showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                       std::function<void(const QString&)> done) {
    sheets_->showFillUserNameWindow(account, code, host, std::move(done));
}

// The same object that serves the two sheet methods above; a caller holding this pointer also
// keeps it alive.
std::shared_ptr<ISignInSheets> UIManager::sheets() const {
    return sheets_;
}

QWidget* UIManager::verifyCodeController() const {
    return sheets_->verifyCodeWindow();
}

namespace {
// Set at start-up, read on the main thread.
QString& webSite() {
    // Starts empty, which bindKorvaEmail reads as no site.
    static QString site;
    return site;
}
}  // namespace

// Keeps only the scheme, host, port and path of an https address. A non-empty site that fails the
// test is logged and, like an empty one, clears what was kept before.
void UIManager::setOperatorWebSite(const QString& site) {
    const QUrl url(site);
    const bool usable = url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    if (!site.isEmpty() && !usable)
        LogHelper::logWithLevel(2, LogHelper::makeTag("UIManager", __LINE__),
                                "the web site is not an https address: its pages stay closed");
    QString kept =
        usable ? url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                     .toString()
               : QString();
    // bindKorvaEmail appends a path that starts with a slash, so trailing ones go: a path of
    // "/app//" is kept as "/app". An empty string ends the loop at once.
    while (kept.endsWith(QLatin1Char('/')))
        kept.chop(1);
    webSite() = kept;
}

QString UIManager::operatorWebSite() {
    return webSite();
}

// With a site set, the result is whatever openURL reports; without one it is false.
bool UIManager::bindKorvaEmail() {
    const QString site = operatorWebSite();
    if (site.isEmpty()) {
        LogHelper::logWithLevel(2, LogHelper::makeTag("UIManager", __LINE__),
                                "no operator web site: the mail-binding page cannot open");
        return false;
    }
    // The desktop's browser, without our cookies: the site may ask to sign in.
    return ui::workspace().openURL(QUrl(site + QStringLiteral("/emailbind/webindex")));
}

// ---- The add window: one for people and groups

void UIManager::showAddFriendWindow() {
    showAddFriendWindowWithFriendInfo(nullptr, false);
}

// Sets `fastskip` just when a person is given; null behaves like showAddFriendWindow.
void UIManager::showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person) {
    showAddFriendWindowWithFriendInfo(person, person != nullptr);
}

// The two methods above end here. The request carries the person's user name and not the object; a
// missing name becomes an empty string.
void UIManager::showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person,
                                                  bool fastskip) {
    // The slot is tested before use, as calling an empty std::function throws.
    const auto& show = UIManagerWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddFriendWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kPerson;
    request.fastskip = fastskip;
    if (person)
        request.userName = person->userName().value_or("");
    show(request);
}

void UIManager::showAddGroupWindowWithGroupInfo(const std::shared_ptr<ZuBMGroup>& group,
                                                bool fastskip) {
    const auto& show = UIManagerWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddGroupWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kGroup;
    request.fastskip = fastskip;
    // Id 0 stands for no group given; showGroupInfoWindow likewise ignores a group whose id is 0.
    request.groupId = group ? group->uid() : 0;
    show(request);
}

void UIManager::showAddPublicNoWindow() {
    // The service-account search is the add window's third tab.
    const auto& show = UIManagerWindowSlots::shared().showAddWindow;
    if (!show)
        return notAvailable("showAddPublicNoWindow");
    AddWindowRequest request;
    request.tab = AddWindowRequest::kPublic;
    show(request);
}

// ---- History, cards and group windows

void UIManager::showMessageManagerWindow(const QString& search,
                                         const std::shared_ptr<ZuBMBaseCharacter>& character) {
    const auto& show = UIManagerWindowSlots::shared().showMessageManagerWindow;
    if (!show)
        return notAvailable("showMessageManagerWindow");
    show(search, character);
}

// Membership decides which window opens: GroupWindowSlots has the one for the user's own groups,
// UIManagerWindowSlots the one for others. `tab` reaches only the first.
void UIManager::showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int32_t tab) {
    if (!group || group->uid() == 0)
        return;
    auto groups = CoreAccess::current().groups;
    // Without a group manager the group counts as someone else's.
    const bool mine = groups && groups->isMyGroup(GroupId(group->uid()));
    const auto& windows = UIManagerWindowSlots::shared();
    // Whichever window comes, another group's window does not stay open beside it.
    if (windows.notMyGroupInfoWindow) {
        // The slot may answer null, and a window that is not visible is left alone.
        if (QWidget* other = windows.notMyGroupInfoWindow(); other && other->isVisible())
            other->close();
    }
    if (mine) {
        LogHelper::logWithLevel(1, LogHelper::makeTag("UIManager", __LINE__),
                                "showGroupInfoWindow: tab " + std::to_string(tab));
        const auto& show = GroupWindowSlots::shared().showGroupInfoWindow;
        if (!show)
            return notAvailable("showGroupInfoWindow (own group)");
        return show(group, tab);
    }
    // Only another group's window needs the name: the own-group branch has returned already. The
    // earlier window is closed even when this check stops the call.
    if (group->groupName().value_or("").empty())
        return;
    if (!windows.showNotMyGroupInfoWindow)
        return notAvailable("showGroupInfoWindow");
    windows.showNotMyGroupInfoWindow(group);
}

// Here and in the two methods below the object goes to the slot as given, null included.
void UIManager::showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account) {
    const auto& show = ProfileWindowOperations::shared().showPubInfoWindow;
    if (!show)
        return notAvailable("showPubInfoWindow");
    show(account);
}

void UIManager::showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person) {
    const auto& show = ProfileWindowOperations::shared().showPersonInfoWindow;
    if (!show)
        return notAvailable("showPersonInfoWindow");
    show(person);
}

void UIManager::showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user) {
    const auto& show = ProfileWindowOperations::shared().showUserInfoWindow;
    if (!show)
        return notAvailable("showUserInfoWindow");
    show(user);
}

void UIManager::showCreateGroupWindow() {
    const auto& show = GroupWindowSlots::shared().showCreateGroupWindow;
    if (!show)
        return notAvailable("showCreateGroupWindow");
    show();
}

void UIManager::showAddGroupMember(const std::shared_ptr<ZuBMGroup>& group) {
    if (!group)
        return;
    const auto& show = GroupWindowSlots::shared().showAddGroupMember;
    if (!show)
        return notAvailable("showAddGroupMember");
    show(group);
}

// ---- The cloud-file preview

void UIManager::openCloudFileWithPreviewWindow(const QString& url, const QString& title) {
    // Both slots are needed and are checked before anything is made, so no preview is created that
    // could not be given a file.
    const auto& windows = UIManagerWindowSlots::shared();
    if (!windows.makeCloudFilePreview || !windows.openCloudFile)
        return notAvailable("openCloudFileWithPreviewWindow");
    // Runs while there is no controller. A factory that answers null leaves the member empty, so
    // the next call tries again; once there is a controller, the placing is not repeated.
    if (!cloudFilePreviewController_) {
        cloudFilePreviewController_ = windows.makeCloudFilePreview();
        QWidget* preview = cloudFilePreviewController_ ? cloudFilePreviewController_->window() : nullptr;
        if (preview == nullptr)
            return;
        preview->hide();
        // Its final size first: the layout settles the size before the window is placed.
        preview->ensurePolished();
        // activate() applies the pending layout now instead of waiting for the event loop; the
        // position below is computed from the resulting size.
        if (preview->layout() != nullptr)
            preview->layout()->activate();
        // Placed once: centred over the main window, the bottom edges level. A window never
        // shown has no frame yet: it will get the one the main window has.
        const QRect main = getMainWindowRect();
        QSize frame = preview->frameGeometry().size();
        // Borrows the frame's extra size. If the main window is 1000x640 with its frame and
        // 1000x610 without, a 600x400 preview counts as 600x430.
        if (QWidget* chat = mainChatWindow(); chat && !preview->testAttribute(Qt::WA_WState_Created))
            frame = preview->size() + (chat->frameGeometry().size() - chat->geometry().size());
        // With the main window at x 100 and 1000 wide, a 600-wide frame goes to 100 + 400 / 2 =
        // 300.
        const int x = main.x() + (main.width() - frame.width()) / 2;
        // With the main window at y 50 and 700 high, a 430-high frame goes to 50 + 700 - 430 =
        // 320, so both end at 750.
        preview->move(x, main.y() + main.height() - frame.height());
    }
    windows.openCloudFile(*cloudFilePreviewController_, url, title);
}

// Null until openCloudFileWithPreviewWindow has made the controller.
QWidget* UIManager::cloudFilePreviewWindow() const {
    return cloudFilePreviewController_ ? cloudFilePreviewController_->window() : nullptr;
}

void UIManager::openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                         int64_t msgId) {
    // The panels belong to the chat window: without one, opening and closing do nothing.
    if (auto* chat = chatWindowController())
        chat->openFileWithPreviewPanel(path, frameOnScreen, msgId);
}

void UIManager::closePreviewPanelwithMsgId(int64_t msgId) {
    if (auto* chat = chatWindowController())
        chat->closePreviewPanelwithMsgId(msgId);
}

// The answer is 0 when there is no chat window.
int64_t UIManager::getChatRightSelectPanelIndex() const {
    auto* chat = chatWindowController();
    return chat ? chat->getChatRightSelectPanelIndex() : 0;
}

}  // namespace quenda::app
