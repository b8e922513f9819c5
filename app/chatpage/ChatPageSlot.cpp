/*
 * Builds the chat view's message page on demand and connects it to the session. A plain area
 * widget stands in first; its first Show event, or initChat, creates the controller, subscribes it
 * to events and applies the chat kept until then. Whenever another chat is set, the controller
 * gets a new ChatPageContext, whose services object turns the page's questions into calls on the
 * chat manager, its core or the raw chat. In the other direction, chat events, handed-over files,
 * transfers and session changes reach the controller through callbacks that hold it by QPointer.
 * Some of these callbacks also hold the view itself, so its destructor has to undo the
 * registrations.
 */
#include "app/chatpage/ChatPageSlot.h"

#include <QEvent>
#include <QSize>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <QPointer>
#include <QString>
#include <any>

#include <algorithm>
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatUIContext.h"
#include "app/chatpage/ChatContentServices.h"
#include "app/chatpage/PageMenus.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/kernel/AppDefaults.h"
#include "app/kernel/Navigator.h"
#include "app/kernel/SessionListener.h"
#include "app/kernel/SessionServices.h"
#include "app/messageobjects/ChatPageContext.h"
#include "app/services/ChatRoomService.h"
#include "app/services/ChatService.h"
#include "app/services/StatisticsService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMUser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The session as one chat's page asks it, through the chat manager and the core it attached.
class ChatManagerPageServices : public IChatPageServices {
  public:
    // Manager and chat are taken weakly: the page context that owns this object must not keep a
    // closed chat or an ended session alive. Methods therefore lock at each call and fall back to
    // a neutral answer (0, false, null, a failed completion) when either is gone.
    ChatManagerPageServices(std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context,
                            QPointer<QWidget> view, ChatPageSupply supply)
        : manager_(std::move(manager)),
          context_(std::move(context)),
          view_(std::move(view)),
          supply_(std::move(supply)) {}

    // 0 stands for nobody signed in, so callers that compare it with a sender's uid simply find no
    // match for a real user.
    int64_t currentUserId() override {
        auto core = this->core();
        return core ? core->currentUserId() : 0;
    }
    std::shared_ptr<ZuBMBaseCharacter> cachedPerson(int64_t uid) override {
        auto core = this->core();
        return core ? core->cachedCharacter(ZuBMCharacterType::Person, uid) : nullptr;
    }
    std::optional<std::string> groupCardName(int64_t groupId, int64_t uid) override {
        auto core = this->core();
        if (!core || !core->room)
            return std::nullopt;
        return core->room->groupCardInfo(GroupId(groupId), UserId(uid), "name");
    }
    // The chat type and uid the page passes are ignored, as the chat comes from the context this
    // object was made for. The message handed to the raw chat is a bare carrier of the two server
    // ids, with no contents or sender. With no open chat, done fails at once instead of being left
    // unanswered.
    void recall(int32_t, int64_t, uint64_t sBasemsgid, uint64_t sMsgid2,
                Completion<void> done) override {
        auto context = context_.lock();
        auto chat = context ? context->rawContext() : nullptr;
        if (!chat) {
            done.fail(makeError("org.quenda.chatpage", -1, "the chat is not open"));
            return;
        }
        auto message = std::make_shared<ZuBMMessage>();
        message->setS_basemsgid(sBasemsgid);
        message->setS_msgid2(sMsgid2);
        chat->recall(message, std::move(done));
    }
    int64_t msgCancelTimeLimit() override;
    // True means only that the contents were handed to the chat manager, not that the server took
    // them; the outcome arrives later as a Sent event. The controller's sendAgain relies on false
    // meaning that nothing was sent: it then leaves the old bubble on the page.
    bool sendMessage(std::vector<ZuBMMessageContentPtr> contents) override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        if (!manager || !context || !context->rawContext())
            return false;
        manager->sendMessages(std::move(contents), context, nullptr);
        return true;
    }
    // Returns the line's record so that the caller can find the line again later, as
    // onMessagesSent does to tie a refusal to its message. The result is null once the manager is
    // gone, so callers have to check it.
    MessageUIObjPtr addOnetimeMessage(const std::string& text, int64_t level) override {
        auto manager = manager_.lock();
        return manager ? manager->addOnetimeLine(QString::fromStdString(text),
                                                 static_cast<int32_t>(level), context_.lock())
                       : nullptr;
    }
    void showErrorTipSheet(const std::string& text) override;
    void startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) override {
        if (auto manager = manager_.lock())
            manager->startChat(character);
    }
    // Only the exact text "YES" counts as true; a missing key, an empty text or another value such
    // as "yes" reads as false.
    bool boolDefault(const std::string& key) override {
        return AppDefaults::stringForKey(key).value_or("") == "YES";
    }
    void setBoolDefault(const std::string& key, bool value) override {
        // False is handed over as no value rather than as "NO"; boolDefault treats a missing value
        // as false, so the two methods agree.
        AppDefaults::setString(key, value ? std::optional<std::string>("YES") : std::nullopt);
    }
    void sendStatisticData(const std::string& name, const std::string& detail) override {
        auto core = this->core();
        // Without a core or its statistics service the event goes to the log only; it is not kept
        // for sending later.
        if (auto statistics = core ? core->statistics : nullptr)
            statistics->sendStatisticData(name, detail);
        else
            QUENDA_LOG(1, "statistics: %s %s", name.c_str(), detail.c_str());
    }
    ZuBMMessagePtr changeSysMessageToLocal(const ZuBMMessagePtr& message) override {
        auto manager = manager_.lock();
        // With no manager to convert it, the message comes back unchanged, so the caller still has
        // something to draw.
        return manager ? manager->changeSysMessageToLocal(message) : message;
    }
    bool isSysMessage(const ZuBMMessagePtr& message) override {
        auto manager = manager_.lock();
        return manager && manager->isSysMessage(message);
    }
    // Both the manager and the chat must still be there. Otherwise done fails straight away,
    // within this call, so a caller must be ready for its completion to run before historyPage
    // returns.
    void historyPage(const ZuBMMessagePtr& before, int64_t count, int32_t loadWay,
                     Completion<std::vector<ZuBMMessagePtr>> done) override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        if (!manager || !context) {
            done.fail(makeError("org.quenda.chatpage", -1, "no chat"));
            return;
        }
        // The chat manager answers a first page that the server's synchronised page stood in
        // for with "lost".
        manager->messageListBeforeBaseMessage(before, count, loadWay, std::move(done), context);
    }
    std::optional<std::string> sysMessageToChatList(const ZuBMMessagePtr& message) override {
        auto manager = manager_.lock();
        if (!manager)
            return std::nullopt;
        return manager->getSysMessageToChatList(message);
    }
    // Joins the search texts of the message's contents in order, with no separator: contents
    // giving "Hi" and "there" yield "Hithere". A message without contents yields an empty string,
    // while a null message yields no value at all.
    std::optional<std::string> commonMessageToChatList(const ZuBMMessagePtr& message) override {
        if (!message)
            return std::nullopt;
        std::string text;
        for (const auto& content : message->contents())
            text += content->searchText();
        return text;
    }
    std::optional<std::string> uploadDescription(uint64_t) override { return std::nullopt; }
    void updateLastMessage(const ZuBMMessagePtr& newest) override {
        auto core = this->core();
        // What the room service gets is the other side of the newest message, not the message
        // itself, so a message without an opposite changes nothing.
        if (core && core->room && newest && newest->opposite())
            core->room->updateLastMessage(newest->opposite());
    }
    std::shared_ptr<CloudFileManager> cloudFileManager() override {
        return supply_.cloudFiles ? supply_.cloudFiles() : nullptr;
    }
    bool isOnline() override {
        auto core = this->core();
        return core && core->isOnLine();
    }
    uint64_t groupMaxFileSize() override {
        auto core = this->core();
        auto room = core ? core->room : nullptr;
        // The limit is raised to at least 0 before the cast to unsigned: a limit of -1 would
        // otherwise turn into 18446744073709551615 and pass for an enormous allowance. A missing
        // room service gives 0 as well, so callers can't tell the two cases apart.
        return room ? static_cast<uint64_t>(std::max<int64_t>(0, room->groupMaxFileSize())) : 0;
    }
    void sendHrefEvent(const std::string& eventKey, int64_t accountUid) override {
        auto core = this->core();
        if (!core || !core->room)
            return;
        core->room->sendHrefEvent(
            eventKey, PublicAccountId(accountUid),
            [](std::shared_ptr<ZUIMSPacket> answer, ErrorPtr error) {
                QUENDA_LOG(0, "openEvent result :%s",
                           error ? error->description.c_str() : (answer ? "answered" : "none"));
            });
    }
    std::string linkCutHost() override {
        return supply_.linkCutHost ? supply_.linkCutHost() : std::string();
    }
    std::optional<int64_t> authedCorpId() override {
        auto core = this->core();
        auto user = core ? core->currentUser() : nullptr;
        // A corporation id is given only for an authenticated user; for others the id is withheld
        // even if the user record holds one.
        if (!user || !user->authed())
            return std::nullopt;
        return user->corp_id();
    }

  private:
    // The core is asked of the manager at every call and not stored, so one attached or replaced
    // after the page was made is picked up. The result can be null, and so can services inside it
    // such as room and statistics.
    std::shared_ptr<const ChatServices> core() const {
        auto manager = manager_.lock();
        return manager ? manager->core() : nullptr;
    }

    std::weak_ptr<ChatManager> manager_;
    std::weak_ptr<ChatUIContext> context_;
    QPointer<QWidget> view_;
    ChatPageSupply supply_;
};

// Returns 0 when there is no room service to ask, the same value a limit of zero would give.
int64_t ChatManagerPageServices::msgCancelTimeLimit() {
    auto core = this->core();
    auto room = core ? core->room : nullptr;
    return room ? room->messageRecallTimeLimit() : 0;
}

// The sheet is attached to the top-level window around the page, not to the page widget. If the
// page widget has been destroyed by then, the text is dropped.
void ChatManagerPageServices::showErrorTipSheet(const std::string& text) {
    if (!view_)
        return;
    ui::AlertTexts texts;
    texts.message = QString::fromStdString(text);
    ui::Alert::beginSheet(texts, view_->window(), nullptr);
}

// The chat page in the chat view: the page controller with the chat manager's chats. The page
// is made when the chat view first shows it or is first asked to show a chat, so that a window
// that shows no chat starts no renderer for it; until then what is handed over for the page is
// kept (the chat, the drop switch) or left to the page's first load (lines, scripts).
class ChatPageView : public IChatPage {
  public:
    // Makes only the placeholder and its empty layout; the controller comes later, in makePage.
    // The margins are zero so that the page fills the area to its edges.
    ChatPageView(const ChatSlotDeps& deps, ChatPageSupply supply)
        : manager_(deps.chatManager),
          services_(deps.services),
          navigator_(deps.navigator),
          supply_(std::move(supply)),
          view_(new ChatPageArea(deps.parent)) {
        view_->setObjectName(QStringLiteral("chatPageArea"));
        auto* layout = new QVBoxLayout(view_);
        layout->setContentsMargins(0, 0, 0, 0);
        firstShow_ = std::make_unique<FirstShow>([this] { makePage(); });
        view_->installEventFilter(firstShow_.get());
    }
    // Ends the registrations whose callbacks could still reach this object: the transfer
    // observation tied to host_, the notification observer keyed by this, and the chat manager's
    // observer. The area widget belongs to its Qt parent and may outlive this object or be gone
    // already, hence the check before its event filter is taken off.
    ~ChatPageView() override {
        host_.disposeResources();
        NotificationCenter::defaultCenter().removeObserver(this);
        if (auto manager = manager_.lock(); manager && events_)
            manager->removeEventObserver(events_.get());
        if (view_)
            view_->removeEventFilter(firstShow_.get());
    }

    QWidget* view() override { return view_; }
    void setDelegate(IChatViewDelegate* delegate) override { delegate_ = delegate; }
    void setContext(const ChatUIContextPtr& context) override {
        // Before the page exists the chat is only remembered, and a later call replaces it;
        // makePage applies whichever came last.
        if (!controller_) {
            context_ = context;
            return;
        }
        // The chat shown, handed over again (its header re-read, the chat reopened after a
        // reconnection): the page goes on with the same page context, so the answers it waits
        // for still count as its chat's.
        if (context && context == context_ && controller_->context()) {
            controller_->context()->target = context->target();
            return;
        }
        context_ = context;
        applyContext();
    }
    // May come before the area is ever shown, so it makes the page itself. The Show event that
    // follows calls makePage again, which then does nothing.
    void initChat() override {
        makePage();
        controller_->initChat();
    }
    void setDragDropFileEnable(bool enabled) override {
        // Kept even when the controller exists already; an unset value differs from false and
        // leaves the controller's own default alone.
        dragDrop_ = enabled;
        if (controller_)
            controller_->setDragDropFileEnable(enabled);
    }
    void loadMessagesFromServer(int32_t way) override {
        if (controller_)
            controller_->loadMessagesFromServer(way);
    }
    void addMessage(const ZuBMMessagePtr& message) override {
        if (controller_)
            controller_->addMessage(message);
    }
    void addMessageUIObj(const std::shared_ptr<MessageUIObj>& message, bool isMe) override {
        if (controller_)
            controller_->addMessageUIObj(message, isMe);
    }
    void executeJavaScript(const QString& script) override {
        if (controller_)
            controller_->onJavascriptExecutionEventHandler(script.toStdString());
    }

  private:
    // The place of the page in the chat view: it asks for the room the page will take before
    // the page is there, so that the view lays the page out as it would the page itself.
    class ChatPageArea : public QWidget {
      public:
        explicit ChatPageArea(QWidget* parent) : QWidget(parent) {
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        }
        QSize sizeHint() const override { return {480, 360}; }
    };

    // Runs its action at the watched widget's first Show event.
    class FirstShow : public QObject {
      public:
        explicit FirstShow(std::function<void()> action) : action_(std::move(action)) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && action_) {
                // The action is taken out and the member cleared before it runs, so a Show event
                // arriving while the page is being made can't start it a second time. The explicit
                // nullptr is needed because a moved-from std::function has an unspecified state.
                auto action = std::move(action_);
                action_ = nullptr;
                action();
            }
            // The event is passed on, not swallowed, so the widget still handles its own Show.
            return QObject::eventFilter(watched, event);
        }

      private:
        std::function<void()> action_;
    };

    // Runs its body once; later calls return at the controller check. The order matters: the
    // controller must exist before the listener, layout, menu and event bindings that use it, and
    // the kept drop switch and chat are applied last, when events can already reach the page.
    void makePage() {
        if (controller_)
            return;
        controller_ = std::make_unique<V2ChatMessageViewController>();
        hubEvents_ = std::make_unique<SessionListener>(controller_.get());
        view_->layout()->addWidget(controller_->messageView());
        view_->setFocusProxy(controller_->messageView());
        ChatPageMenuHooks menuHooks = chatPageMenuHooks(*controller_);
        menuHooks.navigator = navigator_;
        installChatPageMenu(*controller_->messageView(), std::move(menuHooks));
        // The delegate is read when focus is requested, not now, so one set or cleared after the
        // page was made is respected.
        controller_->setFocusEditor([this] {
            if (delegate_ != nullptr)
                delegate_->focusEditor();
        });
        bindEvents();
        bindFileEvents();
        if (dragDrop_)
            controller_->setDragDropFileEnable(*dragDrop_);
        if (context_)
            applyContext();
    }

    void applyContext() {
        // Clearing the chat passes null on to the controller, so the page doesn't go on with the
        // previous chat's context.
        if (!context_) {
            controller_->setContext(nullptr);
            return;
        }
        const ChatUIContextPtr& context = context_;
        // A new object is made for each chat rather than refilling the old one. Late answers that
        // still hold the previous page context therefore keep that chat's uid and services and
        // can't be taken for the new chat's.
        auto page = std::make_shared<ChatPageContext>();
        page->uid = context->uid();
        page->chatType = context->chatType();
        page->target = context->target();
        page->services = std::make_shared<ChatManagerPageServices>(
            manager_, context, QPointer<QWidget>(controller_->messageView()), supply_);
        page->contents = makeChatContentServices(manager_, context, services_, navigator_);
        const auto& cache = context->cachedMessages();
        // An aliasing shared_ptr: it points at the items vector but shares ownership of the whole
        // cache object. The page and the chat thus work on the same list without a copy, and the
        // vector can't vanish while the page context holds it.
        page->cachedMessages = std::shared_ptr<std::vector<MessageUIObjPtr>>(cache, &cache->items);
        controller_->setContext(page);
    }

  private:
    // Whether a chat manager's event of that chat is this page's.
    bool shows(const ChatUIContextPtr& chat) const {
        return chat && context_ && (chat == context_ || context_->isEqualContext(chat.get()));
    }

    // The page's ear on the chat manager's events: each hops to the GUI thread and reaches the
    // page while its controller lives, for the page's own chat only.
    class PageEvents : public IChatEventObserver {
      public:
        // The view is a plain pointer, used only in work guarded by the controller. Since the view
        // owns the controller, a live controller means the view is still there.
        PageEvents(ChatPageView* view, QPointer<V2ChatMessageViewController> controller)
            : view_(view), controller_(std::move(controller)) {}

        void onChatEvent(const ChatEvent::Changed& event) override {
            ui::onMain(controller_, [view = view_, controller = controller_, event] {
                // The test runs after the hop to the GUI thread, against the chat shown at that
                // moment; a change queued before the user switched chats is dropped.
                if (view->shows(event.context))
                    controller->onMessageChange(event.message, event.change);
            });
        }
        void onChatEvent(const ChatEvent::Sent& event) override {
            // The uid is read now and passed along without filtering here. The controller compares
            // it before adding a refusal line, but it looks for an upload bubble to replace
            // whatever the uid, matching by file id instead.
            const int64_t chatUid = event.context ? event.context->uid() : 0;
            ui::onMain(controller_, [controller = controller_, event, chatUid] {
                controller->onMessagesSent(event.message, event.error, chatUid);
            });
        }
        void onChatEvent(const ChatEvent::Script& event) override {
            ui::onMain(controller_, [controller = controller_, script = event.javascript] {
                controller->onJavascriptExecutionEventHandler(script);
            });
        }
        void onChatEvent(const ChatEvent::PageRefresh& event) override {
            // Held weakly so that a queued refresh doesn't keep a closed chat alive. Here the raw
            // chat object itself must match, so a refresh from an earlier chat object is ignored.
            std::weak_ptr<IChat> weakChat = event.chat;
            ui::onMain(controller_, [view = view_, controller = controller_, weakChat,
                                     page = event.page] {
                auto chat = weakChat.lock();
                if (chat && view->context_ && view->context_->rawContext() == chat)
                    controller->onChatViewNeedRefresh(page);
            });
        }

      private:
        ChatPageView* view_;
        QPointer<V2ChatMessageViewController> controller_;
    };

    // The transfers of the run, the group conversion and the files the compose area hands
    // over.
    void bindFileEvents() {
        QPointer<V2ChatMessageViewController> controller(controller_.get());
        NotificationCenter::defaultCenter().addObserver(
            this, ChatEvent::FilesHandedOver::kName, nullptr,
            [this, controller](const NotificationCenter::Notification& note) {
                const auto handed = ChatEvent::FilesHandedOver::from(note.userInfo);
                const ChatUIContextPtr target = handed ? handed->context : nullptr;
                QUENDA_LOG(1, "拖拽通知sendFiles: context=%p touid:%lld",
                           static_cast<const void*>(target.get()),
                           static_cast<long long>(target ? target->uid() : 0));
                if (!controller || !handed || handed->files.empty() || !target || !context_)
                    return;
                const ZUBMChatType type = target->chatType();
                // The notification goes to each page listening, so the page picks out its own chat
                // by type and uid together: files for Group 42 are refused by a page showing
                // Person 42. Chats other than Person, Group and Topic take no files this way.
                if (type != context_->chatType() || target->uid() != context_->uid() ||
                    (type != ZUBMChatType::Person && type != ZUBMChatType::Group &&
                     type != ZUBMChatType::Topic))
                    return;
                controller->filesDrop(handed->files, !handed->direct);
            });
        if (auto files = supply_.cloudFiles ? supply_.cloudFiles() : nullptr) {
            files->observeRequests(
                [controller](const std::shared_ptr<CloudFileRequest>& request) {
                    // The transfer's values as the event carried them; the page is touched on
                    // the GUI thread only.
                    const auto state = V2ChatMessageViewController::TransferState::of(*request);
                    // The captured state is a plain copy, so the transfer may go on changing or
                    // end before the GUI thread gets to this call.
                    ui::onMain(controller, [controller, state] { controller->onRequestStatusUpdate(state); });
                },
                &host_);
        }
        auto manager = manager_.lock();
        auto core = manager ? manager->core() : nullptr;
        if (core && core->room) {
            // Not filtered by chat here; the controller compares the group id with its own chat's
            // uid before it adds the line.
            hubEvents_->on<GroupBecameExternal>([controller](const GroupBecameExternal& e) {
                if (controller && e.groupId)
                    controller->onCorpGroupChangedToExternalGroup(*e.groupId);
            });
        }
    }

    void bindEvents() {
        auto manager = manager_.lock();
        if (!manager)
            return;
        // Kept in events_ because the destructor needs the same object to unregister it from the
        // manager.
        events_ = std::make_shared<PageEvents>(
            this, QPointer<V2ChatMessageViewController>(controller_.get()));
        manager->addEventObserver(events_);
        QPointer<V2ChatMessageViewController> controller(controller_.get());
        auto core = manager->core();
        if (!core || !core->room)
            return;
        {
            // Captured weakly so that the subscription doesn't prolong the room service's life
            // past the session's.
            std::weak_ptr<IChatRoomService> persons = core->room;
            hubEvents_->on<PersonChanged>([controller, persons](const PersonChanged& change) {
                if (!controller || change.type != "update" || !change.personId ||
                    !change.changedFields)
                    return;
                const int64_t person = *change.personId;
                // This branch ends the handling, so a change that names both "head" and "portrait"
                // redraws the portrait at most once. Without a cached person or a portrait path
                // nothing is redrawn yet.
                if (change.changed("head")) {
                    // The server named a new portrait: the page asks for its file, whose
                    // download ends in the "portrait" change below; one already here shows
                    // at once. Nothing else need have asked for it (a group member who is
                    // no friend is in no list).
                    auto manager = persons.lock();
                    auto cached = manager
                                      ? manager->cachedCharacter(ZuBMCharacterType::Person, person)
                                      : nullptr;
                    if (cached && cached->getPortraitImagePath())
                        controller->onPersonPortraitChanged(person);
                    return;
                }
                // The path is read on the GUI thread, where the page's builds read it too.
                if (change.changed("portrait"))
                    controller->onPersonPortraitChanged(person);
            });
        }
    }

    std::weak_ptr<ChatManager> manager_;
    std::shared_ptr<SessionServices> services_;
    std::shared_ptr<INavigator> navigator_;
    ChatPageSupply supply_;
    // A QPointer because the Qt parent owns the widget and may delete it before this object goes;
    // it then reads as null.
    QPointer<QWidget> view_;
    std::unique_ptr<FirstShow> firstShow_;
    std::optional<bool> dragDrop_;
    std::unique_ptr<V2ChatMessageViewController> controller_;
    IChatViewDelegate* delegate_ = nullptr;
    // The strong reference that keeps the shown chat's context alive for the services object,
    // which holds it only weakly.
    ChatUIContextPtr context_;
    ResourceHost host_;
    std::shared_ptr<PageEvents> events_;
    // Declared after controller_ and so destroyed before it: members go in reverse order, and the
    // listener was built on the controller's pointer.
    std::unique_ptr<SessionListener> hubEvents_;
};

}  // namespace

std::unique_ptr<IChatPage> makeChatPage(const ChatSlotDeps& deps, ChatPageSupply supply) {
    return std::make_unique<ChatPageView>(deps, std::move(supply));
}

void installChatPage(ChatPageSupply supply, ChatWindowSlots& windowSlots) {
    // The slot can be called many times, once for every page wanted, so it keeps its own supply
    // and gives each page a copy instead of moving it out.
    windowSlots.chatPage = [supply = std::move(supply)](const ChatSlotDeps& deps) {
        return makeChatPage(deps, supply);
    };
}

}  // namespace quenda::app
