/*
 * Fills the shared group and chat window slots with factories, so that callers can open windows,
 * sheets and panels through the slots' interfaces without knowing the concrete classes. Each
 * factory gathers services and callbacks, creates the widget and, for windows and panels, returns
 * a small handle around it. The services and the UI manager are looked up when a factory or
 * callback runs, not at installation. The handles hold their widgets through `QPointer`, because
 * Qt parents or the windows themselves may delete them first.
 */
#include "app/groups/GroupWindowsInstall.h"

#include <QPointer>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/groups/DiscussGroupWindowController.h"
#include "app/groups/GroupInfoWindowsInstall.h"
#include "app/groups/GroupMemberViewController.h"
#include "app/groups/TopicInfoViewController.h"
#include "app/groups/TopicMemberViewController.h"
#include "app/groups/V2ModifyTopicNameWindowController.h"
#include "app/groups/ZUSysSelectTeamWindowController.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/SessionServices.h"
#include "app/leftpanel/LeftPanelInstall.h"
#include "app/lists/ProfileMenuActions.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/Alert.h"

namespace quenda::app {
namespace {

// May be null, so callers test it at each use and do not keep it.
UIManager* uiManager() {
    return Facade::sharedInstance().uiManager().get();
}

CharacterMenuActions menuActionsFor(const std::shared_ptr<ChatManager>& chatManager) {
    // A weak reference, so that a menu held by an open panel does not keep the chat manager alive.
    // Once the manager is gone, starting a chat does nothing.
    std::weak_ptr<ChatManager> weak = chatManager;
    return profileMenuActions([weak](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto manager = weak.lock())
            manager->startChat(character);
    });
}

MemberPanelParts panelParts(const ChatSlotDeps& deps) {
    MemberPanelParts parts;
    parts.services = leftPanelServices(CoreAccess::current());
    parts.menuActions = menuActionsFor(deps.chatManager);
    parts.showErrorTipSheetModalForChatWindow = [](const QString& text) {
        if (auto* ui = uiManager())
            ui->operations().showErrorTipSheetModalForChatWindow(text);
    };
    parts.showAddGroupMember = [](std::shared_ptr<ZuBMGroup> group) {
        // The slot is read at the click, so it may be filled after the panel was made; an empty
        // one is ignored.
        if (auto& show = GroupWindowSlots::shared().showAddGroupMember)
            show(std::move(group));
    };
    return parts;
}

// The chat view's slot around a member panel: the panel widget goes into the chat view's
// popover, which then owns it.
template <class Panel>
class MemberPanelSlot : public IMemberPanel {
  public:
    explicit MemberPanelSlot(Panel* panel) : panel_(panel) {}
    // A panel that never reached a popover has no parent and would leak, so it is deleted here.
    // One with a parent belongs to that parent, and one already deleted reads as null.
    ~MemberPanelSlot() override {
        if (panel_ && panel_->parent() == nullptr)
            delete panel_.data();
    }
    QWidget* view() override { return panel_; }
    void setPopover(CustomPopover* popover) override {
        if (panel_)
            panel_->setPopoverDelegate(popover);
    }
    void setTarget(const std::shared_ptr<ZuBMBaseCharacter>& target) override {
        if (!panel_)
            return;
        // The choice is made at compile time, since each panel class is only asked for its own
        // setter. A target that does not convert leaves the panel on what it showed before.
        if constexpr (std::is_same_v<Panel, GroupMemberViewController>) {
            if (auto group = asGroup(target))
                panel_->setGroup(group);
        } else {
            if (auto topic = asTopic(target))
                panel_->setTopic(topic);
        }
    }

  private:
    QPointer<Panel> panel_;
};

// The UI manager's hold on a discussion-group window; the window deletes itself when it closes.
class DiscussGroupWindowHandle : public IGroupWindow {
  public:
    explicit DiscussGroupWindowHandle(DiscussGroupWindowController* window) : window_(window) {}
    QWidget* window() override { return window_; }
    void showWindow() override {
        if (window_)
            window_->showWindow();
    }

  private:
    QPointer<DiscussGroupWindowController> window_;
};

ContactPickerSources pickerSources() {
    return contactPickerSources(CoreAccess::current());
}

}  // namespace

// The slots below are assigned after the information windows' own installation, so where both set
// the same slot, the one from here stays.
void installGroupWindows() {
    installGroupInfoWindows();
    GroupWindowSlots& groups = GroupWindowSlots::shared();
    groups.selectTeamSheet = [](QWidget* host, std::function<void(int, QString)> done) {
        auto* sheet = new ZUSysSelectTeamWindowController(
            leftPanelServices(CoreAccess::current()).lists, host);
        // The sheet may be destroyed before the handler runs; `done` then still gets the code,
        // with an empty team.
        QPointer<ZUSysSelectTeamWindowController> weak(sheet);
        ui::Sheet::begin(sheet, host, [weak, done = std::move(done)](int code) {
            // The team is copied out before the sheet is scheduled for deletion, and `done` comes
            // last, working on the copy.
            const QString team = weak ? weak->team() : QString();
            if (weak)
                weak->deleteLater();
            if (done)
                done(code, team);
        });
    };
    groups.discussGroupWindow = [](std::shared_ptr<ZuBMTopic> topic,
                                   std::vector<std::shared_ptr<DicussionMemberContext>> entries,
                                   std::function<void(IGroupWindow*)> closed)
        -> std::unique_ptr<IGroupWindow> {
        DiscussGroupWindowParts parts;
        parts.sources = pickerSources();
        parts.topics = leftPanelServices(CoreAccess::current()).topics;
        auto chatManager = Facade::sharedInstance().chatManager();
        parts.startChat = menuActionsFor(chatManager).startChat;
        // Shared with the callback below, so the sheets object lives as long as the window keeps
        // that callback, and a repeated request reaches the same object. This is also what lets
        // `verifyCodeWindow` answer for the sheet just requested.
        auto sheets = std::make_shared<SignInSheets>();
        parts.showVerifyCodeWindow = [sheets](const QString& title, const QString& key,
                                              QWidget* host, bool invalid,
                                              std::function<void(const QString&)> done) -> QDialog* {
            sheets->showVerifyCodeWindow(title, key, host, invalid, std::move(done));
            return sheets->verifyCodeWindow();
        };
        parts.showErrorTipSheetModalForWindow = [](const QString& text, QWidget* window) {
            if (auto* ui = uiManager())
                ui->operations().showErrorTipSheetModalForWindow(text, window);
        };
        parts.showErrorTipSheetModalForChatWindow = [](const QString& text) {
            if (auto* ui = uiManager())
                ui->operations().showErrorTipSheetModalForChatWindow(text);
        };
        auto* window = new DiscussGroupWindowController(std::move(parts), std::move(topic),
                                                        std::move(entries));
        auto handle = std::make_unique<DiscussGroupWindowHandle>(window);
        // `closed` receives the same pointer the caller owns through the returned handle, which
        // tells it which window has gone. The window's callback keeps only this raw pointer, so it
        // does not prolong the handle's life; the handle must still exist when the window closes
        // if `closed` is to use it.
        IGroupWindow* raw = handle.get();
        window->onClose = [raw, closed = std::move(closed)](DiscussGroupWindowController*) {
            if (closed)
                closed(raw);
        };
        return handle;
    };
    groups.renameTopicSheet = [](QWidget* parent, QString name,
                                 std::function<void(int, QString)> done) {
        // One controller serves every rename; it hangs on the window that asks.
        static QPointer<V2ModifyTopicNameWindowController> controller;
        // The controller is a child of the window that asked, so it is deleted with that window;
        // the static pointer then reads null and the next rename creates a new one.
        if (!controller)
            controller = new V2ModifyTopicNameWindowController(parent);
        else if (controller->parentWidget() != parent)
            controller->setParent(parent, controller->windowFlags());
        controller->setInputName(name);
        controller->refreshControls();
        // The controller is reused, so a connection left on `finished` by an earlier rename would
        // fire again with its old `done`. This has to come before the sheet begins, and it removes
        // all connections of that signal, whoever made them.
        QObject::disconnect(controller, &QDialog::finished, nullptr, nullptr);
        QPointer<V2ModifyTopicNameWindowController> weak = controller;
        ui::Sheet::begin(controller, parent, [weak, done = std::move(done)](int code) {
            // The name is handed over whatever the code is; the receiver has to check the code
            // before using it.
            if (done)
                done(code, weak ? weak->inputName() : QString());
        });
    };

    ChatWindowSlots& chat = ChatWindowSlots::shared();
    chat.groupMembers = [](const ChatSlotDeps& deps) -> std::unique_ptr<IMemberPanel> {
        // The panel is created without a parent, so the slot is responsible for it until a popover
        // takes it.
        return std::make_unique<MemberPanelSlot<GroupMemberViewController>>(
            new GroupMemberViewController(panelParts(deps)));
    };
    chat.topicMembers = [](const ChatSlotDeps& deps) -> std::unique_ptr<IMemberPanel> {
        return std::make_unique<MemberPanelSlot<TopicMemberViewController>>(
            new TopicMemberViewController(panelParts(deps)));
    };
    chat.topicInfo = [](const ChatSlotDeps& deps) -> std::unique_ptr<ITopicInfoPane> {
        TopicInfoViewController::Parts parts;
        parts.lists = leftPanelServices(CoreAccess::current()).lists;
        parts.startChat = menuActionsFor(deps.chatManager).startChat;
        parts.updateTopicName = [](const QString& name, std::shared_ptr<ZuBMTopic> topic) {
            // Looked up at each rename, so a pane that outlives the UI manager simply does
            // nothing.
            if (auto* ui = uiManager())
                ui->operations().updateTopicName(name, topic);
        };
        // The window keeps the pane's widget among its panes.
        struct Pane : ITopicInfoPane {
            explicit Pane(TopicInfoViewController* view) : view_(view) {}
            QWidget* view() override { return view_; }
            void setTopic(std::shared_ptr<ZuBMTopic> topic) override {
                if (view_)
                    view_->setTopic(std::move(topic));
            }
            std::shared_ptr<ZuBMTopic> topic() const override {
                return view_ ? view_->topic() : nullptr;
            }
            // Becomes null when the window deletes the view; `setTopic` is then ignored and
            // `topic` answers null.
            QPointer<TopicInfoViewController> view_;
        };
        // Unlike the member panels, the view gets its parent at once, so `Pane` needs no
        // destructor to delete it.
        return std::make_unique<Pane>(new TopicInfoViewController(std::move(parts), deps.parent));
    };
}

}  // namespace quenda::app
