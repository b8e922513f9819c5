/*
 * Connects the profile windows to the application at start. It registers a maker for each of three
 * window kinds, sets the operations that open those windows or the delete-friend sheet, and fills
 * three slots of the chat window. An opening operation converts its character where needed, gets
 * the controller from the registry through openWindow, hands it the data and brings the window
 * forward. Services are looked up at each use, while the navigator is read once and captured by
 * the closures that need it.
 */
#include "app/profiles/ProfileWindows.h"

#include <QAbstractButton>
#include <QLabel>

#include "app/chat/ChatWindowSlots.h"
#include "app/kernel/Navigator.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionServices.h"
#include "app/kernel/WindowRegistry.h"
#include "app/profiles/PublicInfoViewController.h"
#include "app/profiles/PublicInfoWindowController.h"
#include "app/profiles/UserInfoController.h"
#include "app/profiles/V3FriendInfoInChatWindowsViewController.h"
#include "app/profiles/V3FriendInfoWindowController.h"
#include "app/profiles/V3UserInfoWindowController.h"
#include "app/profiles/ZuDeleteFriendTips.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/sheets/SignInSheets.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/Alert.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// Each key is used twice, by the registration and by the operation that opens the window. The
// registered maker must build the class openWindow is asked for, or its cast gives null.
constexpr const char* kPersonInfoKind = "personInfo";
constexpr const char* kUserInfoKind = "userInfo";
constexpr const char* kPubInfoKind = "pubInfo";

std::shared_ptr<IProfileService> sessionProfile() {
    // Null when there are no session services, so callers test the result before building
    // anything.
    auto services = Facade::sharedInstance().sessionServices();
    return services ? services->profile() : nullptr;
}

// The controller of a kind in the application's registry, made on first use.
template <class T>
T* openWindow(const char* kind) {
    auto ui = Facade::sharedInstance().uiManager();
    // dynamic_cast passes a null on, so one test at the caller covers a missing UI manager, no
    // controller and one of another class.
    return ui ? dynamic_cast<T*>(ui->windows().open(kind)) : nullptr;
}

void front(QWidget* window) {
    if (!window)
        return;
    // show alone can leave an already open window behind others, so it's also raised and
    // activated.
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void installProfileWindows() {
    std::shared_ptr<INavigator> navigator = Facade::sharedInstance().navigator();
    registerWindowKind(
        kPersonInfoKind,
        {true, [navigator](const std::string&) -> std::unique_ptr<IWindowController> {
             // Runs when a controller is needed, not now, so the profile service is that of the
             // session at that time; without one no controller is made.
             auto profile = sessionProfile();
             if (!profile)
                 return nullptr;
             return std::make_unique<V3FriendInfoWindowController>(profile, navigator);
         }});
    registerWindowKind(
        kUserInfoKind,
        {true, [navigator](const std::string&) -> std::unique_ptr<IWindowController> {
             auto profile = sessionProfile();
             if (!profile)
                 return nullptr;
             return std::make_unique<V3UserInfoWindowController>(profile, navigator);
         }});
    registerWindowKind(
        kPubInfoKind, {true, [navigator](const std::string&) -> std::unique_ptr<IWindowController> {
                           auto profile = sessionProfile();
                           if (!profile)
                               return nullptr;
                           return std::make_unique<PublicInfoWindowController>(profile, navigator);
                       }});
    auto& operations = ProfileWindowOperations::shared();
    operations.showPubInfoWindow = [](std::shared_ptr<ZuBMBaseCharacter> character) {
        auto account = asPublicAccount(character);
        auto* controller = openWindow<PublicInfoWindowController>(kPubInfoKind);
        if (!account || !controller)
            return;
        // The account goes in before the view is shown. Unlike the two operations below, this one
        // brings the window forward first and shows its view last.
        controller->setPubInfo(account);
        front(controller->window());
        controller->showInfoViewController();
    };
    operations.showUserInfoWindow = [](std::shared_ptr<ZuBMUser> user) {
        auto* controller = openWindow<V3UserInfoWindowController>(kUserInfoKind);
        if (!user || !controller)
            return;
        // The user is set before the view loads, and the window comes forward only after that.
        controller->setUserInfo(user);
        controller->loadInfoView();
        front(controller->window());
    };
    operations.showPersonInfoWindow = [](std::shared_ptr<ZuBMBaseCharacter> character) {
        auto person = asPerson(character);
        auto* controller = openWindow<V3FriendInfoWindowController>(kPersonInfoKind);
        if (!person || !controller)
            return;
        controller->setFriendInfo(person);
        controller->loadInfoView();
        front(controller->window());
    };
    operations.deleteFriend = [navigator](std::shared_ptr<ZuBMBaseCharacter> character) {
        auto person = asPerson(character);
        auto ui = Facade::sharedInstance().uiManager();
        auto profile = sessionProfile();
        if (!person || !ui || !profile)
            return;
        auto* sheet =
            new ZuDeleteFriendTips(person, profile, ui->sheets(), navigator, ui->mainChatWindow());
        // Nothing here keeps the sheet, so it frees itself when it closes.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The code is only logged; the sheet got the person and the profile service above to work
        // with.
        ui::Sheet::begin(sheet, ui->mainChatWindow(), [](int code) {
            LogHelper::logWithLevel(1, LogHelper::makeTag("deleteFriend", __LINE__),
                                    "deleteFriend: opType=" + std::to_string(code));
        });
    };

    auto& chatSlots = ChatWindowSlots::shared();
    chatSlots.userInfo = [navigator](const ChatSlotDeps& deps, QLabel* portrait,
                                     QAbstractButton* status) -> std::shared_ptr<QObject> {
        auto controller = std::make_shared<UserInfoController>(
            deps.services ? deps.services->profile() : nullptr, navigator);
        controller->setPortraitView(portrait);
        controller->setStatusButton(status);
        controller->refresh();
        return controller;
    };
    chatSlots.publicInfo =
        [navigator](const ChatSlotDeps& deps) -> std::unique_ptr<ICharacterCardPane> {
        // The card is built even without services, then with a null profile; the caller owns the
        // pane.
        return std::make_unique<PublicInfoViewController>(
            deps.services ? deps.services->profile() : nullptr, deps.parent, navigator);
    };
    chatSlots.friendInfo =
        [navigator](const ChatSlotDeps& deps) -> std::unique_ptr<ICharacterCardPane> {
        return std::make_unique<V3FriendInfoInChatWindowsViewController>(
            deps.services ? deps.services->profile() : nullptr, deps.parent, navigator);
    };
}

}  // namespace quenda::app
