/*
 * Connects the sign-in windows to the running application's core services and UI manager.
 * Installation registers a factory and callbacks, so the windows are built only when the shell
 * asks for them. The services are fetched from the current core access at the time of use, and a
 * missing one leads to an error, an empty result or a skipped step. The device-binding window runs
 * modally on the stack, and a small locked record shared with its event listener keeps late
 * reports away from it.
 */
#include "app/signin/SignInInstall.h"

#include <QLabel>
#include <memory>
#include <mutex>

#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/shell/Facade.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/UIManager.h"
#include "app/kernel/WindowSlots.h"
#include "app/sheets/ErrorInfo.h"
#include "app/sheets/LoginAuth2Controller.h"
#include "app/signin/LoginWindowController.h"
#include "app/signin/SignInFailure.h"
#include "app/sheets/SignInSheets.h"
#include "app/signin/UnconnectedViewController.h"
#include "app/toolkit/LoginWindow.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuServerManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewHelper.h"

namespace quenda::app {
namespace {

// Looked up afresh on each call and possibly null, so callers test the result or pass it to a
// service that does.
std::shared_ptr<LoginManager> loginManager() {
    return CoreAccess::current().login;
}

std::shared_ptr<PublicAccountManager> publicAccountManager() {
    return CoreAccess::current().publicAccounts;
}

// The UI manager's code and user-name sheets (one code sheet at a time in the whole application).
std::shared_ptr<ISignInSheets> uiManagerSheets() {
    // Without a UI manager the window gets a sheets object of its own instead of the shared one.
    if (auto ui = Facade::sharedInstance().uiManager())
        return ui->sheets();
    return std::make_shared<SignInSheets>();
}

// The sign-in window in the shell's slot.
class SignInWindowSlot : public ILoginWindowController {
  public:
    // The login manager and the sheets are fetched once, here, and stay the same for the life of
    // this slot.
    SignInWindowSlot()
        : controller_(std::make_shared<CoreSignInService>(loginManager()),
                      uiManagerSheets()) {}
    QWidget* window() override { return controller_.window(); }
    void reset() override { controller_.reset(); }

  private:
    LoginWindowController controller_;
};

std::shared_ptr<ZuBMUser> currentUser() {
    return CoreAccess::current().currentUser();
}

}  // namespace

// The session holds functions, not service pointers, so each call uses the services that are
// current at that moment.
LoginAuth2Controller::Session bindDeviceWindowSession() {
    LoginAuth2Controller::Session session;
    session.currentUser = currentUser;
    session.getLoginPassport = [](Completion<void> done) {
        auto login = loginManager();
        if (!login) {
            done(makeError("org.quenda.signin", -1, "no login manager"));
            return;
        }
        // Only the error is passed on, with null meaning success; the passport in the answer is
        // dropped here. The completion is moved into the callback, which must be mutable to move
        // the error out.
        login->getLoginPassport(
            [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                done(std::move(error));
            });
    };
    session.zuSign = []() -> std::string {
        auto accounts = publicAccountManager();
        return accounts ? accounts->zuSignURLString(std::nullopt) : std::string();
    };
    return session;
}

void runBindDeviceWindow() {
    LoginAuth2Controller window(bindDeviceWindowSession());
    // The binding's report (any thread) closes the window; once the window has ended the
    // report finds no window.
    struct Target {
        // The listener shares ownership of this record, so a report arriving after the function
        // has returned still finds a valid mutex and a null window.
        std::mutex mutex;
        LoginAuth2Controller* window = nullptr;
    };
    auto target = std::make_shared<Target>();
    target->window = &window;
    // Without a public-account manager there is no port; the window still runs, but no report
    // closes it.
    auto port = publicAccountManager() ? publicAccountManager()->onAuth2Finish() : nullptr;
    auto listener = Block_IEventListener::create([target](const EventObject&, const std::any&) {
        // The lock is held through the handler call, so the window cannot be destroyed while a
        // report is using it.
        std::lock_guard lock(target->mutex);
        if (target->window != nullptr)
            target->window->onAuth2FinishEventHandler();
    });
    if (port)
        port->addEventListener(listener);
    ui::execModal(window);
    if (port)
        port->removeEventListener(listener);
    // This waits for a report already in progress, then hides the window from later ones. As the
    // last local declared, the lock is released first on return, before the record and the window
    // go away.
    std::lock_guard lock(target->mutex);
    target->window = nullptr;
}

std::unique_ptr<UnconnectedViewController> makeUnconnectedView(QWidget* parent) {
    auto bar = std::make_unique<UnconnectedViewController>(
        std::make_shared<CoreSignInService>(loginManager()), parent);
    // Replaces the bar's built-in relaunch; with no UI manager the request does nothing.
    bar->restartSelf = [](const QString& text) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->restartSelf(text.toStdString());
    };
    return bar;
}

void installSignInWindows(UIManagerHooks& hooks) {
    installAppStrings();
    registerWindowKind(WindowKinds::kSignIn,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            return std::make_unique<SignInWindowSlot>();
                        }});
    DefaultUIOperationExceptionHandler::setErrorTextLookup(
        [](uint64_t key) -> std::optional<std::string> {
            // A key without an entry gives nullopt, which tells the handler that this table has no
            // text for it.
            if (auto text = ErrorInfo::errorInfoForTag(0, static_cast<int64_t>(key))) {
                return text->toStdString();
            }
            return std::nullopt;
        });
    hooks.openBindDeviceWindow = [] { runBindDeviceWindow(); };
}

}  // namespace quenda::app
