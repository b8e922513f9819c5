/*
 * Registers how the main chat window is built and connects that window to the rest of the
 * application. When the factory runs, it collects the parts from the Facade, adds the actions
 * object, the miniaturize hook and the toast sink, creates the V2ChatWindowController and wraps it
 * in a handle for the registry. ShellChatWindowActions then carries the window's actions to the UI
 * manager, the profile hooks or the error handler. mainChatWindowController() goes the other way
 * and takes the controller back out of the handle.
 */
#include "app/chat/ChatWindowInstall.h"

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/WindowSlots.h"
#include "app/sheets/SignInSheets.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"

namespace quenda::app {
namespace {

// The registry keeps its controllers by unique_ptr; the chat window is shared (the chat manager
// holds it weakly as its delegate).
class ChatWindowHandle : public IChatWindowController {
  public:
    // The controller must not be null: the forwarding methods use it unchecked. Dropping the
    // handle gives up only its own share, so the controller lives on while another owner holds
    // one.
    explicit ChatWindowHandle(std::shared_ptr<V2ChatWindowController> controller)
        : controller_(std::move(controller)) {}
    QWidget* window() override { return controller_->window(); }
    void updateHomePage() override { controller_->updateHomePage(); }
    void startCurrentChat() override { controller_->startCurrentChat(); }
    int32_t getChatRightSelectPanelIndex() const override {
        return controller_->getChatRightSelectPanelIndex();
    }
    void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                  int64_t msgId) override {
        controller_->openFileWithPreviewPanel(path, frameOnScreen, msgId);
    }
    void closePreviewPanelwithMsgId(int64_t msgId) override {
        controller_->closePreviewPanelwithMsgId(msgId);
    }
    const std::shared_ptr<V2ChatWindowController>& controller() const { return controller_; }

  private:
    std::shared_ptr<V2ChatWindowController> controller_;
};

// The window operations, carried out by the UI manager.
class ShellChatWindowActions : public IChatWindowActions {
  public:
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMBaseCharacter>& peer) override {
        // The UI manager is looked up at the time of the call and not kept, so without one the
        // action does nothing. The methods below that need the manager follow the same pattern.
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showAddFriendWindowWithFriendInfo(asPerson(peer));
    }
    void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().onQuitTopic(topic);
    }
    bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group) override {
        auto ui = Facade::sharedInstance().uiManager();
        // Without a UI manager the answer is false, so no mail button is offered.
        return ui && ui->operations().isShowMailButtonForGroup(group);
    }
    bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic) override {
        auto ui = Facade::sharedInstance().uiManager();
        return ui && ui->operations().isShowMailButtonForTopic(topic);
    }
    void sendMailsForGroup(const std::shared_ptr<ZuBMGroup>& group) override {
        // Unlike onQuitTopic(), which passes its pointer on as it is, this reads the uid here, so
        // a null group has to be stopped first.
        if (auto ui = Facade::sharedInstance().uiManager(); ui && group)
            ui->operations().sendMailsForGroup(group->uid());
    }
    void sendMailsForTopic(const std::shared_ptr<ZuBMTopic>& topic) override {
        if (auto ui = Facade::sharedInstance().uiManager(); ui && topic)
            ui->operations().sendMailsForTopic(topic->uid());
    }
    void showAddFriendWindow() override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showAddFriendWindow();
    }
    void showAddPublicNoWindow() override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showAddPublicNoWindow();
    }
    void showCreateGroupWindow() override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showCreateGroupWindow();
    }
    void quitApplication() override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->quitApplication();
    }
    void showMessageManagerWindow(const QString& search,
                                  const std::shared_ptr<ZuBMBaseCharacter>& character) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showMessageManagerWindow(search, character);
    }
    void showUserInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& user) override {
        // A character that is not a ZuBMUser turns into null in this cast, and the window call is
        // still made with that null.
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showUserInfoWindow(std::dynamic_pointer_cast<ZuBMUser>(user));
    }
    QString operatorWebSite() const override { return UIManager::operatorWebSite(); }
    void showOperationFailure(const std::shared_ptr<const Error>& failure) override {
        DefaultUIOperationExceptionHandler::exceptionHandler()->handleError(failure, nullptr);
    }
    void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showGroupInfoWindow(group, tab);
    }
    void createDiscussGroup(const std::shared_ptr<ZuBMBaseCharacter>& peer) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().createDiscussGroupWithPeer(peer);
    }
    void addTopicMember(const std::shared_ptr<ZuBMTopic>& topic) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().addTopicMember(topic);
    }
    void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().modifyTopicName(topic, parent);
    }
    void showMainWindowToast(const QString& text) override {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().ShowMainWindowToast(text);
    }
    void showPersonInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& person) override {
        // The reference is to the shared slot itself, so whatever is installed there at the time
        // of the call is used; with an empty slot nothing happens.
        if (auto& show = ProfileWindowOperations::shared().showPersonInfoWindow)
            show(person);
    }
    void showPubInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& account) override {
        if (auto& show = ProfileWindowOperations::shared().showPubInfoWindow)
            show(account);
    }
};

}  // namespace

// The facade is asked inside the factory, when it runs, so its objects need not exist yet at this
// point. The lambda holds its own share of the clock, which keeps it alive between calls.
void installChatWindows(UIManagerHooks&, std::shared_ptr<ChatClock> clock) {
    registerWindowKind(
        WindowKinds::kMainChat,
        {false, [clock](const std::string&) -> std::unique_ptr<IWindowController> {
             Facade& facade = Facade::sharedInstance();
             V2ChatWindowController::Parts parts;
             parts.chatManager = facade.chatManager();
             parts.services = facade.sessionServices();
             parts.navigator = facade.navigator();
             // The chat manager and the session services are required, and the check comes before
             // setToastSink() uses the manager. A missing navigator does not stop the factory
             // here.
             if (!parts.chatManager || !parts.services)
                 return nullptr;
             parts.windowSlots = ChatWindowSlots::shared();
             // With no UI manager the window gets a sheets object of its own.
             parts.sheets = facade.uiManager() ? facade.uiManager()->sheets()
                                               : std::make_shared<SignInSheets>();
             parts.clock = clock;
             // Looks the manager up when it fires instead of capturing it, so the hook cannot hold
             // a stale one.
             parts.onMiniaturize = [] {
                 if (auto ui = Facade::sharedInstance().uiManager())
                     ui->isHidden = true;
             };
             parts.actions = std::make_shared<ShellChatWindowActions>();
             // The chat manager's toasts (pinning a chat) show over the main window.
             parts.chatManager->setToastSink([](const QString& text) {
                 // The sink is set again each time the factory gets this far. It captures nothing
                 // of the window, so it may stay with the chat manager after the window is gone.
                 if (auto ui = Facade::sharedInstance().uiManager())
                     ui->operations().ShowMainWindowToast(text);
             });
             // This comes last because parts is moved from here, and the lines above still use its
             // members.
             return std::make_unique<ChatWindowHandle>(V2ChatWindowController::create(std::move(parts)));
         }});
}

std::shared_ptr<V2ChatWindowController> mainChatWindowController(IWindowController* controller) {
    // Null is answered for a null controller and for one of another class; otherwise the caller
    // gets a share of its own.
    auto* handle = dynamic_cast<ChatWindowHandle*>(controller);
    return handle ? handle->controller() : nullptr;
}

}  // namespace quenda::app
