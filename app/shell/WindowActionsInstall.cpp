/*
 * Fills the application's window slots with lambdas that look up what they need when they are
 * called, not when they are installed. The window registry comes from the UI manager, the
 * signed-in user and login from CoreAccess, and while one of them is absent the action does
 * nothing or gives an empty answer. Links go through one shared ChatLinks object, which the
 * facade-loaded hook creates once the chat manager can be had.
 */
#include "app/shell/WindowActionsInstall.h"

#include <QTabWidget>
#include <QWidget>

#include "app/chatpage/HistoryWindows.h"
#include "app/kernel/AppWindowSlots.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionServices.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchWindows.h"
#include "app/shell/ChatLinks.h"
#include "app/shell/CloudFilePreviewController.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/LoginManager.h"

namespace quenda::app {
namespace {

// Asked for at each use, because the UI manager may not exist yet when the slots are installed;
// callers must take null as "no windows".
WindowRegistry* registry() {
    auto ui = Facade::sharedInstance().uiManager();
    return ui ? &ui->windows() : nullptr;
}

// The chat side's link handler, made with the chat manager when the core is loaded.
std::shared_ptr<ChatLinks>& chatLinks() {
    // Empty until the facade-loaded hook has run; links that arrive before that are dropped.
    static std::shared_ptr<ChatLinks> links;
    return links;
}

}  // namespace

void installWindowActions(AppDelegate::Hooks& hooks) {
    auto& windowSlots = AppWindowSlots::shared();
    windowSlots.showAddWindow = [](const AddWindowRequest& request) {
        WindowRegistry* windows = registry();
        if (windows == nullptr)
            return;
        AddWindowPreset preset;
        preset.fastskip = request.fastskip;
        // The group or the person is passed on only for its own tab, so a value left over in the
        // request for another tab has no effect.
        if (request.tab == AddWindowRequest::kGroup)
            preset.groupId = request.groupId;
        else if (request.tab == AddWindowRequest::kPerson)
            preset.userName = request.userName;
        AddController* window = showAddWindow(*windows, preset);
        // The preset does not carry the public tab, so it is selected afterwards, once the window
        // and its view exist.
        if (window != nullptr && request.tab == AddWindowRequest::kPublic && window->addView())
            window->addView()->setCurrentIndex(AddController::kTabPublic);
    };
    windowSlots.showMessageManagerWindow = [](const QString& search,
                                        std::shared_ptr<ZuBMBaseCharacter> character) {
        WindowRegistry* windows = registry();
        // A dynamic_cast of null gives null, so the one test below covers a missing registry, a
        // window that did not open and a controller of another type.
        auto* history = windows ? dynamic_cast<MessageManagerWindowController*>(
                                      windows->open(kMessageManagerWindowKind))
                                : nullptr;
        if (history == nullptr || history->window() == nullptr)
            return;
        QWidget* window = history->window();
        // Shown first, since a hidden window cannot be activated; the search is set last, on the
        // window already up.
        window->show();
        window->raise();
        window->activateWindow();
        history->setSearch(search.toStdString(), character);
    };
    // The left panel's search page: a chat-history pick opens the history window, the card
    // button of a person row the person's card.
    SearchPageActions& searchSlots = searchPageWindowSlots();
    // Takes the slot as it is at this moment, so this line must stay after the assignment above.
    searchSlots.showMessageManagerWindow = windowSlots.showMessageManagerWindow;
    searchSlots.showPersonInfoWindow = [](std::shared_ptr<ZuBMBaseCharacter> person) {
        // Looked up at the click, so the profile slot may be filled after this install; while it
        // is empty the click does nothing.
        if (const auto& show = ProfileWindowOperations::shared().showPersonInfoWindow)
            show(std::move(person));
    };
    windowSlots.showNotMyGroupInfoWindow = [](std::shared_ptr<ZuBMGroup> group) {
        if (WindowRegistry* windows = registry())
            showNotMyGroupInfoWindow(*windows, std::move(group));
    };
    windowSlots.notMyGroupInfoWindow = []() -> QWidget* {
        WindowRegistry* windows = registry();
        IWindowController* held = windows ? windows->find(WindowKinds::kNotMyGroupInfo) : nullptr;
        return held ? held->window() : nullptr;
    };

    windowSlots.makeCloudFilePreview = []() -> std::unique_ptr<IManagedWindow> {
        // The callbacks ask CoreAccess anew each time, so a preview that stays open across a
        // change of sign-in sees the current user and login.
        CloudFilePreviewController::Session session;
        session.passportKrsid = [] {
            auto user = CoreAccess::current().currentUser();
            return user ? QString::fromStdString(user->passportKrsid().value_or("")) : QString();
        };
        session.serverTime = [] {
            auto login = CoreAccess::current().login;
            const auto now = login ? login->getServerTime() : std::nullopt;
            // Without a login or a known server time the answer is 0.0, which the preview has to
            // accept.
            return now ? now->timeIntervalSince1970 : 0.0;
        };
        session.getLoginPassport = [](Completion<void> done) {
            auto login = CoreAccess::current().login;
            // The completion must be answered on both paths: here at once with an error, otherwise
            // from the login's reply, into which it is moved.
            if (!login) {
                done(makeError("", 0, "nobody is signed in"));
                return;
            }
            login->getLoginPassport(
                [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                    done(std::move(error));
                });
        };
        return std::make_unique<CloudFilePreviewController>(std::move(session));
    };
    windowSlots.openCloudFile = [](IManagedWindow& preview, const QString& url, const QString& title) {
        // A preview of another type is left alone.
        if (auto* controller = dynamic_cast<CloudFilePreviewController*>(&preview))
            controller->openCloudFileWithPreviewWindow(url, title);
    };

    // The member menus' and the contact card's add item: the add window with the person.
    ProfileWindowOperations::shared().showAddFriendWindow =
        [](std::shared_ptr<ZuBMBaseCharacter> character, bool fastskip) {
            // A character that is not a person gives null, and no window opens.
            auto person = asPerson(character);
            if (auto ui = Facade::sharedInstance().uiManager(); ui && person)
                ui->appWindows().showAddFriendWindowWithFriendInfo(person, fastskip);
        };

    hooks.decodeWebUrlRequest = [](const std::string& link) {
        if (auto& links = chatLinks())
            links->decodeWebUrlReqeustMessage(link);
    };
    // The hook already in place is kept and called first, so installing here adds to the start-up
    // work instead of replacing it.
    auto loaded = std::move(hooks.facadeLoaded);
    hooks.facadeLoaded = [loaded = std::move(loaded)](Facade& facade) {
        if (loaded)
            loaded(facade);
        // Each load makes a new handler for that facade's chat manager and lets go of the earlier
        // one.
        chatLinks() = std::make_shared<ChatLinks>(facade.chatManager());
        chatLinks()->bindRecentConversationLoad();
    };
}

}  // namespace quenda::app
