/*
 * Builds the left panel from one search container holding three lists, and routes list switches,
 * session events and chat events to them. The switches to a list go through switchTo, which keeps
 * current_ and the visible flags in step with the view on screen. Two small wrappers present the
 * contacts and the groups to the window as characters instead of table items. Chat and connection
 * events are handed to ui::onMain with guarded pointers, since the widgets may be gone when the
 * work runs.
 */
#include "app/leftpanel/LeftPanelViewController.h"

#include <QVBoxLayout>

#include "app/chat/ChatManager.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/leftpanel/FriendListViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/StaffListViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ListItems.h"
#include "app/lists/ListSession.h"
#include "app/lists/TeamUIContext.h"
#include "app/search/SearchViewController.h"
#include "app/services/SignInService.h"
#include "app/signin/UnconnectedViewController.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/message/ZuBMMessage.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// The contacts panel as the window sees it.
class LeftPanelViewController::FriendPanel : public IFriendListPanel {
  public:
    explicit FriendPanel(FriendListViewController* panel) : panel_(panel) {}
    // Translates the table's selection for the window. The section gets a kind only if it is a
    // TeamUIContext and otherwise keeps its default; a null item is passed on as a null character,
    // so the receiver has to accept null.
    void setContactSelectionChangedBlock(
        std::function<void(ContactListSection, std::shared_ptr<ZuBMBaseCharacter>)> block) override {
        panel_->ContactSelectionChangedBlock = [block](const SectionPtr& s, const TableItem& item) {
            ContactListSection section;
            if (const auto* team = dynamic_cast<const TeamUIContext*>(s.get())) {
                section.kind = static_cast<int32_t>(team->type);
            }
            if (block) {
                block(section, item ? itemCharacter(item) : nullptr);
            }
        };
    }
    bool isVisibleView() const override { return panel_->isVisibleView(); }

  private:
    QPointer<FriendListViewController> panel_;
};

// The group list as the window sees it.
class LeftPanelViewController::GroupPanel : public IGroupListPanel {
  public:
    explicit GroupPanel(V2TopicGroupListViewController* list) : list_(list) {}
    void setSelectionChangedBlock(
        std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> block) override {
        list_->selectionChangedBlock = [block](const TableItem& item) {
            if (block) {
                block(item ? itemCharacter(item) : nullptr);
            }
        };
    }
    bool isVisibleView() const override { return list_->isVisibleView(); }

  private:
    QPointer<V2TopicGroupListViewController> list_;
};

// The session's connection and staff-information events, for the banners.
class LeftPanelViewController::SessionWatcher : public ISessionObserver {
  public:
    explicit SessionWatcher(SearchContainerViewController* search) : search_(search) {}
    // The closure copies the guarded pointer and the status instead of capturing the watcher, so
    // it needs neither the watcher nor the event to live on. The inner null test covers a
    // container destroyed before the closure runs.
    void onConnectionStateChanged(const ConnectionStateChanged& e) override {
        const int64_t status = e.current;
        QPointer<SearchContainerViewController> search = search_;
        ui::onMain(QPointer<QObject>(search.data()), [search, status] {
            if (search != nullptr) {
                search->onUserCurrentConnectStatusChange(status);
            }
        });
    }
    void onStaffInfoRefreshed(const StaffInfoRefreshed&) override {
        QPointer<SearchContainerViewController> search = search_;
        ui::onMain(QPointer<QObject>(search.data()), [search] {
            if (search != nullptr) {
                search->onStaffInfoRefreshed();
            }
        });
    }

  private:
    QPointer<SearchContainerViewController> search_;
};

// The order matters: the container must exist before lists are added to it, the lists before the
// wrappers that point at them, and all of them before the subscriptions, some of whose handlers
// use these pointers untested.
LeftPanelViewController::LeftPanelViewController(LeftPanelParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // 1. The search container fills the panel.
    std::unique_ptr<SearchContainerParts> searchParts =
        parts_.searchParts ? parts_.searchParts() : std::make_unique<SearchContainerParts>();
    search_ = new SearchContainerViewController(std::move(*searchParts));
    layout->addWidget(search_);
    // 2-4. The three lists in its content area.
    const auto menuActions = [this] {
        // Without a factory the lists get default actions. The chat and group lists are given the
        // result of a call made during construction, while the contacts list receives the function
        // itself.
        return parts_.menuActions ? parts_.menuActions() : ContactMenuActions{};
    };
    // Held weakly so that the callback stored in the lists does not prolong the manager's life.
    // Once the manager is gone, or for a null character, the callback does nothing.
    std::weak_ptr<ChatManager> weakManager = parts_.chatManager;
    const auto startChat = [weakManager](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto manager = weakManager.lock(); manager && character) {
            manager->startChat(character);
        }
    };
    chatList_ = new V2ChatListViewController(parts_.chatManager, parts_.services, menuActions());
    search_->addSubview(chatList_);
    friendList_ = new FriendListViewController(parts_.services, menuActions, startChat);
    search_->addSubview(friendList_);
    groupList_ = new V2TopicGroupListViewController(parts_.services, menuActions(), startChat);
    search_->addSubview(groupList_);
    friendPanel_ = std::make_unique<FriendPanel>(friendList_);
    groupPanel_ = std::make_unique<GroupPanel>(groupList_);
    // 5. The container's refresh hook.
    QPointer<LeftPanelViewController> self(this);
    // The view is matched by address against the three lists. The search page matches none of
    // them, so a refresh asked for it does nothing here.
    search_->setRefreshViewBlock([self](QWidget* view) {
        ExecutionHelper::runGuarded([&] {
            if (self == nullptr) {
                return;
            }
            if (view == self->chatList_) {
                self->chatList_->refreshChatList();
            } else if (view == self->friendList_) {
                self->friendList_->refreshFriendList();
            } else if (view == self->groupList_) {
                self->groupList_->refreshTopicGroupList();
            }
        });
    });
    watcher_ = std::make_shared<SessionWatcher>(search_);
    SessionEventHub::shared().addObserver(watcher_);
    if (parts_.services.lists) {
        hubEvents_.on<PublicAuthFinished>([this](const PublicAuthFinished&) {
            search_->onAuth2Finish();
            friendList_->onAuth2Finish();
        });
        hubEvents_.on<StaffInfoRefreshed>([this](const StaffInfoRefreshed&) {
            search_->onStaffInfoRefreshed();
            friendList_->onStaffInfoRefreshed();
        });
    }
    bindChatEvents();
}

// The child widgets are still alive here, because QWidget deletes them after this body and the
// members are done. The chat manager is shared and can outlive the panel, so the observers
// registered under this pointer are removed now.
LeftPanelViewController::~LeftPanelViewController() {
    SessionEventHub::shared().removeObserver(watcher_.get());
    if (parts_.chatManager) {
        parts_.chatManager->onUnreadMessageReceived()->removeEventObserver(this);
        parts_.chatManager->onMessageMarkedAsRead()->removeEventObserver(this);
    }
    resourceHost_.disposeResources();
}

// Registers both handlers with this as the key by which the destructor removes them. Without a
// chat manager there is nothing to follow and the rest of the panel works as usual.
void LeftPanelViewController::bindChatEvents() {
    if (!parts_.chatManager) {
        return;
    }
    QPointer<LeftPanelViewController> self(this);
    // A message arrived unread: the lists redraw the badges of that character's kind.
    parts_.chatManager->onUnreadMessageReceived()->addEventObserver(
        this, [self](const NotificationCenter::Notification& note) {
            // The character is taken out of the notification before the hop and held by shared
            // pointer, so it is still valid when the lists receive its raw pointer. Without an
            // unread entry it stays null and nothing is updated.
            const auto unread = ChatEvent::Unread::from(note.userInfo);
            std::shared_ptr<ZuBMBaseCharacter> opposite =
                unread ? unread->message->opposite() : nullptr;
            ui::onMain(QPointer<QObject>(self.data()), [self, opposite] {
                if (self == nullptr || !opposite) {
                    return;
                }
                self->friendList_->contactListController()->updateListForInOutMessage(opposite.get());
                if (auto* staff = self->friendList_->staffListViewController();
                    staff != nullptr && staff->isVisibleView()) {
                    staff->updateListForInOutMessage(opposite.get());
                }
                // The group list is touched only while visible; coming back to it through
                // switchToGroupList refreshes it anyway.
                if (self->groupList_->isVisibleView()) {
                    self->groupList_->updateListForInOutMessage(opposite.get());
                }
            });
        });
    parts_.chatManager->onMessageMarkedAsRead()->addEventObserver(
        this, [self](const NotificationCenter::Notification& note) {
            const auto context = ChatEvent::MarkedRead::from(note.userInfo).context;
            std::shared_ptr<ZuBMBaseCharacter> target = context ? context->target() : nullptr;
            ui::onMain(QPointer<QObject>(self.data()), [self, target] {
                if (self == nullptr || !target) {
                    return;
                }
                self->friendList_->contactListController()->updateListForInOutMessage(target.get());
                if (auto* staff = self->friendList_->staffListViewController();
                    staff != nullptr && !staff->isVisibleView()) {
                    staff->updateListForInOutMessage(target.get());
                }
                if (self->groupList_->isVisibleView()) {
                    self->groupList_->updateListForInOutMessage(target.get());
                }
            });
        });
}

IChatListPanel& LeftPanelViewController::chatlistViewController() {
    return *chatList_;
}
IFriendListPanel& LeftPanelViewController::friendListViewController() {
    return *friendPanel_;
}
IGroupListPanel& LeftPanelViewController::topicGroupListViewController() {
    return *groupPanel_;
}

// Changes the flag of the list last switched to, not the view on screen. Before the first switch
// current_ is null and nothing happens.
void LeftPanelViewController::setCurrentViewControllerVisible(bool visible) {
    if (current_ != nullptr) {
        current_->setIsVisibleView(visible);
    }
}

// The former list loses its flag before current_ moves on, since it could not be reached through
// current_ afterwards. The refresh comes last, when the list is already marked visible and handed
// to the container. Switching to the current list again clears and sets its flag and refreshes it
// once more.
void LeftPanelViewController::switchTo(ISettingVisibleView* list, QWidget* view,
                                       const std::function<void()>& refresh) {
    setCurrentViewControllerVisible(false);
    current_ = list;
    list->setIsVisibleView(true);
    search_->switchToView(view);
    refresh();
}

void LeftPanelViewController::switchToChatList() {
    switchTo(chatList_, chatList_, [this] { chatList_->refreshChatList(); });
}

void LeftPanelViewController::switchToFriendList() {
    switchTo(friendList_, friendList_, [this] { friendList_->refreshFriendList(); });
}

void LeftPanelViewController::switchToGroupList() {
    switchTo(groupList_, groupList_, [this] { groupList_->refreshTopicGroupList(); });
}

// Leaves current_ and the container's view as they are, so a later
// setCurrentViewControllerVisible(true) marks the former list visible again without a switch.
void LeftPanelViewController::switchToAppcenter() {
    chatList_->setIsVisibleView(false);
    groupList_->setIsVisibleView(false);
    friendList_->setIsVisibleView(false);
}

void LeftPanelViewController::searchFieldBecomeFirstResponder() {
    search_->searchFieldBecomeFirstResponder();
}

// Asks what the container shows now, not what was switched to last: while the search page is up
// this is false, even if current_ is the chat list.
bool LeftPanelViewController::isChatListSelected() const {
    return search_->selectedView() == chatList_;
}

}  // namespace quenda::app
