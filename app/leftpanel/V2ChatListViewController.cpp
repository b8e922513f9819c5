/*
 * Shows the session's chats as table rows and passes selection, removal, pinning and file drops on
 * to the code that carries them out. The session's chat list is the source of the rows:
 * updateChatList copies it, compares it with the rows on display and hands it to the table
 * adapter. The session reports changes through Bridge, while hub events about persons, groups,
 * topics and public accounts fetch the new entity, put it into the matching chat as its target and
 * redraw or remove that chat. Clicks, keyboard steps and the close button meet in selectChat and
 * removeChat, which keep selectedItem_ and the selection callback in step.
 */
#include "app/leftpanel/V2ChatListViewController.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/lists/ListSession.h"
#include "app/lists/TextFormat.h"
#include "app/lists/UserStatusUI.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "app/services/VoiceService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/StringTable.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// The uid alone does not identify a target: the same number under another type is a different one.
// A null target matches nothing.
bool sameTarget(const ZuBMBaseCharacter* a, ZuBMCharacterType type, int64_t uid) {
    return a != nullptr && a->type() == type && a->uid() == uid;
}

// Runs the look-up on a background queue, then the result on the GUI thread while the guard
// lives: nothing waits on the server on the thread that fired the event.
template <class T>
void lookUpThen(QPointer<QObject> guard, std::function<Result<std::shared_ptr<T>>()> lookUp,
                std::function<void(std::shared_ptr<T>)> then) {
    // The look-up runs without touching the list, so it must own what it uses; the callers capture
    // the service and the id by value for that. Just the result step goes through the guard, and
    // it can still receive a null entity from a successful look-up.
    ExecutionHelper::invoke(
        [guard, lookUp = std::move(lookUp), then = std::move(then)] {
            auto found = lookUp();
            // A failed look-up changes nothing.
            if (!found.ok()) {
                LogHelper::logError(*found.error());
                return;
            }
            ui::onMain(guard, [then, found = *found] { then(found); });
        },
        ExecutionHelper::defaultQueue(), __FILE__, __LINE__);
}

// Names the right-clicked row's chat to the menu.
class ClickedChat : public IMenuControllerDelegate {
  public:
    // The weak pointer keeps the menu from prolonging the table adapter's life. Once the adapter
    // is gone, no row counts as clicked.
    explicit ClickedChat(std::weak_ptr<ChatTableAdapter> adapter) : adapter_(std::move(adapter)) {}
    TableItem getClickedItem() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->getClickedItem() : nullptr;
    }

  private:
    std::weak_ptr<ChatTableAdapter> adapter_;
};

}  // namespace

// --- the table that refuses drops without a handler ----------------------------------------

ZuChatListView::ZuChatListView(QWidget* parent) : QTableView(parent) {
    // Drag events of a scroll area arrive through its viewport, so both widgets have to accept
    // drops. DropOnly keeps the rows themselves from being dragged.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

namespace {

QStringList localFiles(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        // Links that are not files are skipped one by one, so a mixed drag of a web link and two
        // files yields the two file paths. An empty result makes the callers refuse the drag.
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    return paths;
}

}  // namespace

// Qt sends the move and drop events just to a widget that accepted the enter event, so the check
// has to be made here already.
void ZuChatListView::dragEnterEvent(QDragEnterEvent* event) {
    if (dragDropDelegate && !localFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The base class would ask the model whether the row under the cursor takes the data. This
// override accepts files over the whole table, on rows and on empty space alike.
void ZuChatListView::dragMoveEvent(QDragMoveEvent* event) {
    if (dragDropDelegate && !localFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZuChatListView::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    // The checks are repeated for the drop itself, so the delegate is called with at least one
    // path or not at all.
    if (!dragDropDelegate || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);  // never a move: the source keeps its files
    event->accept();
    dragDropDelegate(paths, mapTo(window(), event->position().toPoint()));
}

// --- the session's delegate -----------------------------------------------------------------

class V2ChatListViewController::Bridge : public ChatSessionUIDelegate {
  public:
    // Both ends are held weakly, so a call that comes after the list or its adapter is gone does
    // nothing. updateChat goes straight to the adapter, while updateChatList first moves to the
    // GUI thread.
    Bridge(V2ChatListViewController* owner, std::weak_ptr<ChatTableAdapter> adapter)
        : owner_(owner), adapter_(std::move(adapter)) {}
    void updateChat(const ChatUIContextPtr& context) override {
        if (auto adapter = adapter_.lock()) {
            adapter->updateItem(chatItem(context));
        }
    }
    void updateChatList(const ChatUIContextPtr& highlight, bool updateAll, bool updateSilent,
                        bool selectHighlight) override {
        LogHelper::logWithLevel(0, textf("updateChatList Update Chat List updateAll:%d",
                                         updateAll ? 1 : 0));
        QPointer<V2ChatListViewController> owner = owner_;
        ui::onMain(QPointer<QObject>(owner.data()),
                   [owner, highlight, updateAll, updateSilent, selectHighlight] {
                       if (owner != nullptr) {
                           owner->updateChatList(highlight, updateAll, updateSilent,
                                                 selectHighlight);
                       }
                   });
    }

  private:
    QPointer<V2ChatListViewController> owner_;
    std::weak_ptr<ChatTableAdapter> adapter_;
};

// --- the list -----------------------------------------------------------------------------

V2ChatListViewController::V2ChatListViewController(std::shared_ptr<ChatManager> chatManager,
                                                   LeftPanelServices services,
                                                   ContactMenuActions menuActions,
                                                   QWidget* parent)
    : ContactListViewController(parent),
      chatManager_(std::move(chatManager)),
      services_(std::move(services)) {
    // The replacement has to come first: the style sheet, the adapter and the context menu below
    // all attach to the table that tableView() returns at that point.
    replaceTableView(new ZuChatListView);
    tableView()->setStyleSheet(QStringLiteral("QTableView { background: rgb(244, 244, 244); }"));
    // The row texts hold the manager weakly and fall back to a single blank when it is gone.
    auto texts = std::make_shared<ChatListTexts>([weak = std::weak_ptr<ChatManager>(chatManager_)](
                                                     const ZuBMMessagePtr& message) {
        auto manager = weak.lock();
        return manager ? manager->getSysMessageToChatList(message) : std::string(" ");
    });
    rowLogic_ = std::make_shared<ChatListCellViewRefreshLogic>(texts);
    // Rows are drawn from cached persons, so painting does not wait for a look-up. The service is
    // captured by value, which leaves the row logic independent of this list's lifetime.
    rowLogic_->cachedPerson = [persons = services_.lists](int64_t uid) {
        return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
    };
    // A received clip's tag stays coloured until the clip is played: the store's record of the
    // clip says so (the chat page writes it when the clip plays and redraws the last line).
    rowLogic_->voiceIsUnread = [voice = services_.voice](const std::string& fileId) {
        // Without a voice service the answer is nullopt, which stays distinct from a clip known to
        // be played.
        return voice ? std::optional<bool>(voice->isVoiceUnread(fileId)) : std::nullopt;
    };
    // The box rows have their own logic when the slot provides one; otherwise they are drawn by
    // the same logic as the other rows.
    const auto& boxRows = ChatWindowSlots::shared().boxRowLogic;
    std::shared_ptr<IChatRowLogic> boxLogic = boxRows ? boxRows() : nullptr;
    tableAdapter_ = std::make_shared<ChatTableAdapter>(
        rowLogic_, boxLogic ? boxLogic : std::shared_ptr<IChatRowLogic>(rowLogic_));
    tableAdapter_->bindTableView(tableView());
    tableAdapter_->rowHeight = 60;
    tableAdapter_->cellFactory = [] { return new ChatListRowView; };
    tableAdapter_->cellIdentifier = QStringLiteral("ContactListRow_Conversation");
    // Two rows are the same chat when type and uid agree, even if they hold different context
    // objects; that case is just logged. updateChatList relies on this too: a replaced context for
    // the same target does not count as a moved row.
    tableAdapter_->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        const auto x = itemChat(a);
        const auto y = itemChat(b);
        if (!x || !y || x->chatType() != y->chatType() || x->uid() != y->uid()) {
            return false;
        }
        if (x != y) {
            LogHelper::logWithLevel(1, textf("context不一致 left:%p right:%p uid:%lld",
                                             static_cast<const void*>(x.get()),
                                             static_cast<const void*>(y.get()),
                                             static_cast<long long>(x->uid())));
        }
        return true;
    };
    // The callbacks below go into objects that could still call them after this list is deleted,
    // so they use this guarded pointer and do nothing once it is null.
    QPointer<V2ChatListViewController> self(this);
    tableAdapter_->itemSelectionBlock = [self](const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr) {
                self->onRowClick(itemChat(item));
            }
        });
    };
    tableAdapter_->itemOperationBlock = [self](const TableItem& item, int64_t tag) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr && tag == ChatTableAdapter::kCloseOperation) {
                self->removeChat(itemChat(item));
            }
        });
    };

    // The menu: the chat's target decides; removal and pins are this list's.
    menuController_ = std::make_unique<ContactListMenuController>(std::move(menuActions));
    menuDelegate_ = std::make_shared<ClickedChat>(tableAdapter_);
    menuController_->delegate = menuDelegate_;
    menuController_->view = this;
    // The menu works on characters, while the rows here hold chats. A row without a chat gives it
    // null.
    menuController_->getCharacterFromDataBlock = [](const TableItem& item) {
        const auto chat = itemChat(item);
        return chat ? chat->target() : nullptr;
    };
    menuController_->menuItemProcessBlock = [](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            const auto chat = itemChat(item);
            // A chat without a target offers no entry: whatever item is asked about gets hidden.
            const auto target = chat ? chat->target() : nullptr;
            if (!chat || !target) {
                menuItem->setVisible(false);
                return;
            }
            switch (MenuController::tagOf(menuItem)) {
                case ContactListMenuController::ConversationRemove:
                    menuItem->setVisible(true);
                    break;
                case ContactListMenuController::TopicQuit:
                case ContactListMenuController::SendMail:
                    menuItem->setVisible(false);
                    break;
                case ContactListMenuController::SessionStick: {
                    menuItem->setText(ui::localized(
                        chat->isSticked() ? QStringLiteral("contactListMenuController_SessionUnStick")
                                          : QStringLiteral("contactListMenuController_SessionStick")));
                    const auto type = target->type();
                    // Persons can be pinned at all times, groups and topics just with relation 2.
                    // A chat already pinned keeps the entry, so a group with relation 1 still
                    // shows the unpin text when pinned and nothing when not. Other target types
                    // get no pin entry.
                    const bool shown =
                        type == ZuBMCharacterType::Person ||
                        ((type == ZuBMCharacterType::Group || type == ZuBMCharacterType::Topic) &&
                         (target->relation() == 2 || chat->isSticked()));
                    menuItem->setVisible(shown);
                    break;
                }
                default:
                    break;
            }
        });
    };
    menuController_->menuItemOperationBlock = [self](QAction* menuItem, const TableItem& item) {
        bool handled = false;
        ExecutionHelper::runGuarded([&] {
            const auto chat = itemChat(item);
            if (self == nullptr || !chat) {
                return;
            }
            // The result is true just for the two entries this list carries out itself; the others
            // are reported as not handled.
            switch (MenuController::tagOf(menuItem)) {
                case ContactListMenuController::ConversationRemove:
                    self->removeChat(chat);
                    handled = true;
                    break;
                case ContactListMenuController::SessionStick: {
                    // The direction is read from the entry's text, so both callbacks must use the
                    // same string keys. An unpinned chat was given the SessionStick text, which
                    // makes stick true; the other text makes it false.
                    const bool stick =
                        menuItem->text() ==
                        ui::localized(QStringLiteral("contactListMenuController_SessionStick"));
                    if (self->chatManager_) {
                        self->chatManager_->setChatStick(chat, stick);
                    }
                    handled = true;
                    break;
                }
                default:
                    break;
            }
        });
        return handled;
    };
    tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // For a scroll area the requested position is in viewport coordinates, so the viewport has
        // to map it to the screen.
        menuController_->menu()->popup(tableView()->viewport()->mapToGlobal(at));
    });

    bridge_ = std::make_shared<Bridge>(this, tableAdapter_);
    // The delegate is set once, on the session the manager has now. Without a manager or a
    // session, the list gets no updates through the bridge.
    if (chatManager_ && chatManager_->session()) {
        chatManager_->session()->setUiDelegate(bridge_);
    }

    if (services_.lists) {
        hubEvents_.on<SignedOut>([this](const SignedOut&) { onLogout(); });
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) { onPersonChanged(e); });
    }
    if (services_.groups)
        hubEvents_.on<GroupChanged>([this](const GroupChanged& e) { onGroupChanged(e); });
    if (services_.topics)
        hubEvents_.on<TopicChanged>([this](const TopicChanged& e) { onTopicChanged(e); });
    // Both public-account events end in the same handler, which tells a general reload from a
    // change of one account by whether an id and a type are given.
    if (services_.lists) {
        hubEvents_.on<PublicAccountsLoaded>([this](const PublicAccountsLoaded& e) {
            LogHelper::logWithLevel(0, " onPubListLoadedEventHandler ");
            ExecutionHelper::runGuarded([&] { handlePubEvent(e.pubId, e.type); });
        });
        hubEvents_.on<PublicAccountChanged>([this](const PublicAccountChanged& e) {
            LogHelper::logWithLevel(0, " onPubChangedEventHandler ");
            ExecutionHelper::runGuarded([&] { handlePubEvent(e.pubId, e.type); });
        });
        hubEvents_.on<StrangerStaffLoaded>(
            [this](const StrangerStaffLoaded& e) { onNotFriendStaffLoaded(e.character); });
    }
}

V2ChatListViewController::~V2ChatListViewController() {
    resourceHost_.disposeResources();
}

// Returns a copy, so the loops below can remove chats from the session without disturbing their
// own iteration. Without a manager or a session it is empty, and callers need no check of their
// own.
std::vector<ChatUIContextPtr> V2ChatListViewController::chatList() const {
    return chatManager_ && chatManager_->session() ? chatManager_->session()->chatList()
                                                   : std::vector<ChatUIContextPtr>();
}

void V2ChatListViewController::updateChat(const ChatUIContextPtr& context) {
    tableAdapter_->updateItem(chatItem(context));
}

void V2ChatListViewController::reloadTable() {
    tableAdapter_->reloadData();
}

// Rebuilds the rows from the session's list. The given chat is not added by this call; it names
// the row to select, redraw or scroll to, and may be null.
void V2ChatListViewController::updateChatList(const ChatUIContextPtr& chat, bool updateAll,
                                              bool updateSilent, bool selectHighlight) {
    ExecutionHelper::runGuarded([&] {
        const auto copy = chatList();
        LogHelper::logWithLevel(0, textf("Request Chat List Update:%lld listcount:%ld",
                                         static_cast<long long>(chat ? chat->uid() : 0),
                                         static_cast<long>(copy.size())));
        LogHelper::logWithLevel(0, "Update Chat List reload all");
        std::vector<TableItem> rows;
        rows.reserve(copy.size());
        for (const auto& context : copy) {
            rows.push_back(chatItem(context));
        }
        // A chat that came, went or moved changes the rows the table shows: it reloads, or it
        // would keep its old rows over the new list (an opened chat in place of another).
        const std::vector<TableItem>& shown = tableAdapter_->list();
        // Must be worked out before updateList, which takes the rows away and replaces the list
        // that shown refers to. With A, B on display and B, A in the session, the sizes agree but
        // row 0 differs, so moved is true. The loop stops at the first difference.
        bool moved = rows.size() != shown.size();
        for (size_t row = 0; !moved && row < rows.size(); ++row) {
            moved = !tableAdapter_->itemComparasionBlock(rows[row], shown[row]);
        }
        tableAdapter_->updateList(std::move(rows), updateAll || moved);
        if (selectHighlight) {
            selectChat(chat, true);
        }
        // The row is redrawn on its own here, which is how a caller refreshes one chat without
        // asking for a full reload.
        if (updateSilent && chat) {
            tableAdapter_->updateItem(chatItem(chat));
        }
        // The table scrolls just when the refreshed chat is the selected one, so news in another
        // chat does not move the view away from what the user is looking at.
        if (chat && selectedItem_ && chat->isEqualContext(selectedItem_.get())) {
            for (size_t row = 0; row < copy.size(); ++row) {
                if (copy[row] == selectedItem_) {
                    tableView()->scrollTo(tableAdapter_->index(static_cast<int>(row), 0));
                    break;
                }
            }
        }
    });
}

void V2ChatListViewController::refreshChatList() {
    // With a null chat this reloads the rows but leaves the selection and the scroll position
    // alone.
    updateChatList(nullptr, true, false, false);
    LogHelper::logWithLevel(0, "refreshchatlist is called");
}

// Makes the chat the selected one and tells the selection callback; null clears the selection.
// Without a callback selectedItem_ does not change at all, so the block has to be set before the
// list can select anything.
void V2ChatListViewController::selectChat(const ChatUIContextPtr& chat, bool willRefreshUI) {
    if (chat != selectedItem_ && chatSelectionChangeBlock_) {
        // The former chat is kept, so that its row can be redrawn without the highlight.
        // selectedItem_ and the adapter change before the callback runs, so code called from it
        // already sees the new selection.
        const ChatUIContextPtr old = selectedItem_;
        selectedItem_ = chat;
        tableAdapter_->setSelectedItem(chatItem(chat));
        chatSelectionChangeBlock_(chat);
        if (willRefreshUI) {
            if (chat) {
                updateChat(chat);
            }
            if (old) {
                updateChat(old);
            }
        }
    }
    // This part runs even when the chat was selected already: clicking the open chat again still
    // sends its read acknowledgement. A null chat or one without a target sends none.
    const auto target = chat ? chat->target() : nullptr;
    LogHelper::logWithLevel(1, textf("syncReadAckCharacter uid=%ld",
                                     static_cast<long>(target ? target->uid() : 0)));
    if (target && services_.lists) {
        services_.lists->syncReadAckCharacter(target);
    }
}

void V2ChatListViewController::selectChatScrollToVisible(const ChatUIContextPtr& chat) {
    selectChat(chat, true);
    const auto copy = chatList();
    for (size_t row = 0; row < copy.size(); ++row) {
        if (copy[row] == selectedItem_) {
            const QModelIndex index = tableAdapter_->index(static_cast<int>(row), 0);
            tableView()->scrollTo(index);
            // The table's own selection is changed just when it is not on this row yet. A jump
            // made from code needs this step, while after a click the row is normally selected
            // already. ClearAndSelect drops the former row.
            const auto selected = tableView()->selectionModel()->selectedRows();
            if (selected.isEmpty() || selected.first().row() != static_cast<int>(row)) {
                tableView()->selectionModel()->select(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            break;
        }
    }
}

// Steps from the given chat by direction, without wrapping around: in a list of 5, row 4 with
// direction 1 gives 5, which is out of range, and nothing happens. Without a chat it picks an end
// of the list, but not while something is selected.
void V2ChatListViewController::selectNextChat(const ChatUIContextPtr& chat, int32_t direction) {
    const auto copy = chatList();
    if (copy.empty()) {
        return;
    }
    int32_t target = 0;
    if (!chat) {
        if (selectedItem_) {
            return;
        }
        // Direction 1 starts at the top, and other values start at the last row, so 5 chats give
        // row 4.
        target = direction == 1 ? 0 : static_cast<int32_t>(copy.size()) - 1;
    } else {
        const auto given = chat->target();
        int32_t found = -1;
        // The chat is found by its target and not by pointer, so a different context object for
        // the same target works. A chat without a target, or one missing from the list, ends the
        // step here.
        for (size_t i = 0; i < copy.size() && given; ++i) {
            const auto other = copy[i]->target();
            if (other && sameTarget(other.get(), given->type(), given->uid())) {
                found = static_cast<int32_t>(i);
                break;
            }
        }
        if (found < 0) {
            return;
        }
        target = found + direction;
    }
    if (target >= 0 && target < static_cast<int32_t>(copy.size())) {
        selectChatScrollToVisible(copy[static_cast<size_t>(target)]);
    }
}

void V2ChatListViewController::removeChat(const ChatUIContextPtr& chat) {
    const auto target = chat ? chat->target() : nullptr;
    LogHelper::logWithLevel(1, textf("x删除会话 uid=%ld name=%s",
                                     static_cast<long>(target ? target->uid() : 0),
                                     target ? target->displayName().value_or("").c_str() : ""));
    // Removal by the user, from the close button or the menu, asks the session to refresh the
    // recent chats as well; the overload that takes a character alone does not.
    removeChat(chat, true);
}

void V2ChatListViewController::removeChat(const ChatUIContextPtr& chat, bool refreshRecentChats) {
    if (!chat) {
        return;
    }
    // The session is changed on the GUI thread. The guard covers the raw this, and the captured
    // pointer keeps the chat alive until the work runs.
    ui::onMain(QPointer<QObject>(this), [this, chat, refreshRecentChats] {
        ExecutionHelper::runGuarded([&] {
            // The selection is cleared before the session drops the chat, so the selection
            // callback hears of it first and selectedItem_ does not stay on a removed chat.
            if (selectedItem_ && chat->isEqualContext(selectedItem_.get())) {
                LogHelper::logWithLevel(1, "selectChat nil");
                selectChat(nullptr, true);
            }
            const auto target = chat->target();
            LogHelper::logWithLevel(
                1, textf("Remove chat: %s", target ? target->displayName().value_or("").c_str() : ""));
            if (chatManager_ && chatManager_->session()) {
                chatManager_->session()->removeChat(chat, refreshRecentChats);
            }
        });
    });
}

void V2ChatListViewController::removeChatByCharacter(
    const std::shared_ptr<ZuBMBaseCharacter>& character, bool refreshRecentChats) {
    if (!character) {
        return;
    }
    // The loop goes on after a match, so several chats with the same target all go. It walks over
    // a copy, which the removals do not change.
    for (const auto& chat : chatList()) {
        const auto target = chat->target();
        if (target && sameTarget(target.get(), character->type(), character->uid())) {
            LogHelper::logWithLevel(0, " removeChatByCharacter:(ChatUIContext *)context");
            removeChat(chat, refreshRecentChats);
        }
    }
}

void V2ChatListViewController::removeChatByCharacter(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    LogHelper::logWithLevel(0, " removeChatByCharacter:(ChatUIContext *) NO ");
    removeChatByCharacter(character, false);
}

void V2ChatListViewController::closeWindow() {
    // The list lets go of its selection first, then the session is told that no chat is active.
    selectChat(nullptr, true);
    if (chatManager_ && chatManager_->session()) {
        chatManager_->session()->activateChat(nullptr, true);
    }
}

// Selecting comes first and does not depend on the rest: a missing target or user skips just the
// usage statistics.
void V2ChatListViewController::onRowClick(const ChatUIContextPtr& chat) {
    selectChat(chat, true);
    const auto target = chat ? chat->target() : nullptr;
    const auto user = services_.user();
    if (!target || !user) {
        return;
    }
    const long long corp = static_cast<long long>(user->corp_id());
    if (auto pub = asPublicAccount(target)) {
        // Opening a service account is counted just for a user who is authed.
        if (user->authed()) {
            services_.sendStatistic(
                "appcenter", textf("corpid=%lld sta_key=/企业平台/%s/服务号/会话进入 network=0",
                                   corp, pub->name().value_or("").c_str()));
        }
    } else if (target->uid() == UserStatusUI::kFileAssistantUid &&
               target->type() == ZuBMCharacterType::Person) {
        services_.sendStatistic(
            "appcenter",
            textf("corpid=%lld sta_key=/企业平台/文件互传助手/应用/会话进入 network=0", corp));
    }
}

// Gives null when no chat has this target; chats without a target are passed over. The event
// handlers ask here first, so changes to entities without a chat cost no look-up.
ChatUIContextPtr V2ChatListViewController::firstChatOf(ZuBMCharacterType type, int64_t uid) const {
    for (const auto& chat : chatList()) {
        const auto target = chat->target();
        if (target && sameTarget(target.get(), type, uid)) {
            return chat;
        }
    }
    return nullptr;
}

void V2ChatListViewController::onPersonChanged(const PersonChanged& change) {
    if (!isVisibleView() || !services_.lists) {
        return;
    }
    const auto id = change.personId;
    if (!id) {
        return;
    }
    const auto chat = firstChatOf(ZuBMCharacterType::Person, *id);
    if (!chat) {
        return;
    }
    auto persons = services_.lists;
    const int64_t uid = *id;
    lookUpThen<ZuBMPerson>(
        QPointer<QObject>(this), [persons, uid] { return persons->getPersonById(UserId(uid)); },
        [this, chat](std::shared_ptr<ZuBMPerson> person) {
            // A null person leaves the old target in place, and the row is redrawn either way.
            if (person) {
                chat->setTarget(person);
            }
            updateChat(chat);
        });
}

void V2ChatListViewController::onGroupChanged(const GroupChanged& change) {
    const std::string type = change.type;
    // A hidden list ignores ordinary changes, but a removal is still carried out, because it takes
    // the chat out of the session and not just off the screen.
    if ((!isVisibleView() && type != "remove") || !services_.groups) {
        return;
    }
    const auto id = change.groupId;
    // The chat is taken now and captured by the result step, so that step works on this chat even
    // if the list has been reordered in the meantime.
    const auto chat = id ? firstChatOf(ZuBMCharacterType::Group, *id) : nullptr;
    if (!chat) {
        return;
    }
    auto groups = services_.groups;
    const int64_t uid = *id;
    lookUpThen<ZuBMGroup>(
        QPointer<QObject>(this), [groups, uid] { return groups->getGroupById(GroupId(uid)); },
        [this, chat, type](std::shared_ptr<ZuBMGroup> group) {
            if (group) {
                chat->setTarget(group);
            }
            if (type == "remove") {
                // The target may be the freshly fetched group or, if the look-up gave null, the
                // former one. The removal goes by type and uid and does not refresh the recent
                // chats.
                removeChatByCharacter(chat->target());
            } else {
                tableAdapter_->updateItem(chatItem(chat));
            }
        });
}

void V2ChatListViewController::onTopicChanged(const TopicChanged& change) {
    const std::string type = change.type;
    if ((!isVisibleView() && type != "remove") || !services_.topics) {
        return;
    }
    const auto id = change.topicId;
    const auto chat = id ? firstChatOf(ZuBMCharacterType::Topic, *id) : nullptr;
    if (!chat) {
        return;
    }
    auto topics = services_.topics;
    const int64_t uid = *id;
    lookUpThen<ZuBMTopic>(
        QPointer<QObject>(this), [topics, uid] { return topics->getTopicById(TopicId(uid)); },
        [this, chat, type](std::shared_ptr<ZuBMTopic> topic) {
            if (topic) {
                chat->setTarget(topic);
            }
            const auto target = chat->target();
            // A removed topic leaves the list just when its orderValue is 0. With a value of 3,
            // for example, the chat stays and its row is redrawn with the new target.
            if (type == "remove" && target && target->orderValue() == 0) {
                removeChatByCharacter(target);
            } else {
                updateChat(chat);
            }
        });
}

void V2ChatListViewController::handlePubEvent(std::optional<int64_t> pubId,
                                              const std::string& type) {
    // Without an id or a type the event does not single out an account, so the whole list is
    // rebuilt.
    if (!pubId || type.empty()) {
        updateChatList(nullptr, true, false, false);
        return;
    }
    const auto chat = firstChatOf(ZuBMCharacterType::PublicAccount, *pubId);
    if (!chat || !services_.lists) {
        return;
    }
    QPointer<QObject> guard(this);
    const std::string kind = type;
    services_.lists->getPubById(
        PublicAccountId(*pubId),
        [guard, this, chat, kind](std::shared_ptr<ZuBMPublicAccount> pub, ErrorPtr) {
            // The result step is sent to the GUI thread under the guard, so this is used just
            // while the list exists.
            ui::onMain(guard, [this, chat, kind, pub] {
                ExecutionHelper::runGuarded([&] {
                    // Without an account nothing changes, whatever the kind of event; the error
                    // passed along is not looked at.
                    if (!pub) {
                        return;
                    }
                    chat->setTarget(pub);
                    // The two kinds of deletion remove the same chat and differ in the last
                    // argument: "delete" also refreshes the recent chats, "deleteSilent" does not.
                    // Other kinds just redraw the row.
                    if (kind == "delete") {
                        removeChatByCharacter(pub, true);
                    } else if (kind == "deleteSilent") {
                        LogHelper::logWithLevel(0, "pub event");
                        removeChatByCharacter(pub, false);
                    } else {
                        updateChat(chat);
                    }
                });
            });
        });
}

void V2ChatListViewController::onNotFriendStaffLoaded(
    const std::shared_ptr<ZuBMBaseCharacter>& person) {
    if (!person || !isVisibleView()) {
        return;
    }
    if (const auto chat = firstChatOf(ZuBMCharacterType::Person, person->uid())) {
        // No full reload is requested: updateSilent redraws this one row with the loaded person's
        // data, and the selection stays as it is.
        updateChatList(chat, false, true, false);
    }
}

void V2ChatListViewController::onLogout() {
    // The selection is dropped directly and not through selectChat, so signing out neither calls
    // the selection callback nor redraws rows that the reset is about to clear.
    selectedItem_ = nullptr;
    tableAdapter_->reset();
}

}  // namespace quenda::app
