/*
 * Fills the chat window's slots with simple panes, so that the window can run on the real chat
 * manager. fillWithStandIns sets the factories that are still empty, and each one makes an object
 * around a plain Qt widget parented to the given parent. The page and the left panel do real work:
 * the page lists messages from the manager's history and refresh events, and the left panel shows
 * the session's chats and starts new ones. Both hold the manager weakly, and late answers are
 * brought to the GUI thread before they touch a widget. The other panes mostly remember what they
 * were given.
 */
#include "tests/app/chat/ChatWindowStandIns.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatTableAdapter.h"
#include "app/kernel/SessionServices.h"
#include "app/lists/TeamTitle.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/services/ContactsService.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/message/ZuBMMessage.h"
#include "platform/ui/OnMain.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Falls back to the uid in digits when there is no display name or an empty one, so a row is blank
// only for a null character.
QString nameOf(const std::shared_ptr<ZuBMBaseCharacter>& c) {
    if (!c)
        return QString();
    const auto name = c->displayName();
    return name && !name->empty() ? QString::fromStdString(*name) : QString::number(c->uid());
}

// Joins the search texts without a separator and skips null parts. simplified() then trims the
// ends and turns inner runs of white space into one space, so that a message of several lines fits
// one row: " a\n" and "b " give "a b".
QString textOf(const std::vector<ZuBMMessageContentPtr>& contents) {
    QString text;
    for (const auto& content : contents) {
        if (content)
            text += QString::fromStdString(content->searchText());
    }
    return text.simplified();
}

void paintBackground(QWidget* widget, QColor colour) {
    // A plain child widget lets its parent's background show through; the Window colour set below
    // is painted only with this flag on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// ---- The chat page: the chat's messages as plain rows

class StandInChatPage : public IChatPage {
  public:
    // Sets up a list that can only be read and subscribes to the manager's refresh event. Messages
    // thus come by three ways: the answer to initChat, a refresh, and direct calls of addMessage.
    // All of them end in addMessage, which drops repeats.
    explicit StandInChatPage(const ChatSlotDeps& deps)
        : manager_(deps.chatManager), list_(new QListWidget(deps.parent)) {
        list_->setObjectName(QStringLiteral("chatPage"));
        list_->setFrameShape(QFrame::NoFrame);
        list_->setWordWrap(true);
        list_->setSelectionMode(QAbstractItemView::NoSelection);
        list_->setFocusPolicy(Qt::NoFocus);
        list_->setStyleSheet(QStringLiteral("QListWidget::item{padding:4px 14px;}"));
        // The newest page completed from the server comes as a refresh, not as the load's answer.
        if (auto manager = manager_.lock()) {
            // The list belongs to its Qt parent and can be deleted while an answer is waiting in
            // the queue; the QPointer turns null then.
            QPointer<QListWidget> list(list_);
            manager->onChatViewNeedRefresh()->addEventObserver(
                this, [this, list](const NotificationCenter::Notification& n) {
                    // Both entries are needed, the chat and its messages; an event without one of
                    // them is ignored.
                    auto chat = n.userInfo.find(ChatEventKey::kContext);
                    auto messages = n.userInfo.find(ChatEventKey::kMessageList);
                    if (chat == n.userInfo.end() || messages == n.userInfo.end())
                        return;
                    // The pointer form of any_cast gives null on another type instead of throwing.
                    // The type must match exactly: a shared_ptr to a class derived from IChat
                    // would not be found.
                    const auto* open = std::any_cast<std::shared_ptr<IChat>>(&chat->second);
                    const auto* page = std::any_cast<ChatPage>(&messages->second);
                    if (!open || !page)
                        return;
                    // The chat and the page are copied into the queued call, because the
                    // notification is only a reference and may be gone when the call runs.
                    ui::onMain(list.data(), [this, list, open = *open, page = *page] {
                        // The open chat is checked here and not before queueing, since the user
                        // may switch chats in between. A refresh for a chat that isn't open is
                        // dropped.
                        if (!list || !context_ || context_->rawContext() != open)
                            return;
                        // The list and the set of shown messages must be cleared together. With
                        // the set left full, addMessage would take the page's messages for repeats
                        // and the list would stay empty.
                        list_->clear();
                        shown_.clear();
                        // The page is walked from its end, so its first message becomes the bottom
                        // row, to which addMessage scrolls.
                        for (auto it = page.rbegin(); it != page.rend(); ++it)
                            addMessage(*it);
                    });
                });
        }
    }
    // The observer was registered under this object and its callback uses it, so it has to be
    // removed before the page goes. If the manager is already gone there is nothing to remove.
    ~StandInChatPage() override {
        if (auto manager = manager_.lock())
            manager->onChatViewNeedRefresh()->removeEventObserver(this);
    }
    QWidget* view() override { return list_; }
    void setDelegate(IChatViewDelegate* delegate) override { delegate_ = delegate; }
    // Only stores the chat; the rows change with the next initChat, which therefore has to follow.
    void setContext(const ChatUIContextPtr& context) override { context_ = context; }
    void initChat() override {
        // Clearing an empty list would still reset its model and repaint the whole pane.
        if (list_->count() > 0)
            list_->clear();
        // Cleared before the early return below, so that a page without a chat or manager ends up
        // empty rather than showing the previous chat.
        shown_.clear();
        auto manager = manager_.lock();
        if (!manager || !context_)
            return;
        QPointer<QListWidget> list(list_);
        // Kept to compare with context_ when the answer comes: if another chat was set in the
        // meantime, the answer belongs to the old one and is dropped.
        auto context = context_;
        // Asks for the first page of 20 messages, with no base message to start from. On an error
        // the list stays as it is and nothing is reported.
        manager->messageListBeforeBaseMessage(
            nullptr, kFirstPage, 0,
            ChatManager::HistoryCallback([this, list, context](ChatPage page, ErrorPtr error) {
                // Called on the GUI thread (queued), or at once for a load already running.
                if (!list || context != context_ || error)
                    return;
                // The same bottom-up order as for a refresh. If a refresh came first with some of
                // these messages, addMessage skips them.
                for (auto it = page.rbegin(); it != page.rend(); ++it)
                    addMessage(*it);
            }),
            context);
    }
    void setDragDropFileEnable(bool enabled) override { drops_ = enabled; }
    // The count is ignored: the first page is loaded anew through the manager.
    void loadMessagesFromServer(int32_t) override { initChat(); }
    void addMessage(const ZuBMMessagePtr& message) override {
        if (!message)
            return;
        // Repeats are recognised by the message object and not by its content, so two objects with
        // the same text give two rows.
        const void* key = message.get();
        if (!shown_.insert(key).second)
            return;
        auto manager = manager_.lock();
        // System messages get their text from the manager. Once the manager is gone, the message's
        // own contents are shown instead.
        const bool system = manager && manager->isSysMessage(message);
        const QString text = system ? QString::fromStdString(manager->getSysMessageToChatList(message))
                                    : textOf(message->contents());
        auto* item = new QListWidgetItem(senderName(message->addresser()) + QStringLiteral(": ") + text);
        list_->addItem(item);
        list_->scrollToBottom();
    }
    // Adds a centred notice that is not a chat message. It is not entered in shown_, so the same
    // notice can appear more than once, and it disappears with the next clear. Level 0 is grey,
    // any other level red.
    void addMessageUIObj(const std::shared_ptr<MessageUIObj>& message, bool) override {
        const OneTimeMessageData* info = message ? message->information() : nullptr;
        if (!info)
            return;
        auto* item = new QListWidgetItem(QString::fromStdString(info->info));
        item->setForeground(info->msgLevel == 0 ? QColor(0x88, 0x8c, 0x90) : QColor(0xc0, 0x39, 0x2b));
        item->setTextAlignment(Qt::AlignHCenter);
        list_->addItem(item);
        list_->scrollToBottom();
    }
    // There is no web page behind the list to run the script in, so it is only logged.
    void executeJavaScript(const QString& script) override {
        LogHelper::log("no chat page for script: " + script.toStdString());
    }
    // The sender as the user knows it: the cached person (with its nickname) when there is one.
    QString senderName(const std::shared_ptr<ZuBMBaseCharacter>& sender) const {
        auto manager = manager_.lock();
        auto core = manager ? manager->core() : nullptr;
        // Looked up by type and uid together. Without a manager, its services or a sender the
        // lookup is skipped, and the name comes from the sender in the message.
        auto cached = core && sender ? core->cachedCharacter(sender->type(), sender->uid()) : nullptr;
        return nameOf(cached ? cached : sender);
    }
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < list_->count(); ++i)
            out << list_->item(i)->text();
        return out;
    }

  private:
    static constexpr int64_t kFirstPage = 20;
    std::weak_ptr<ChatManager> manager_;
    QListWidget* list_;
    IChatViewDelegate* delegate_ = nullptr;
    ChatUIContextPtr context_;
    // Addresses of the messages now in the list, used only as keys and never followed. It must be
    // emptied whenever the list is.
    std::set<const void*> shown_;
    bool drops_ = false;
};

// ---- Compose area: empty

class StandInCompose : public IChatCompose {
  public:
    explicit StandInCompose(const ChatSlotDeps& deps) : view_(new QWidget(deps.parent)) {
        view_->setObjectName(QStringLiteral("composeArea"));
        view_->setMinimumHeight(120);
        // A plain QWidget takes no focus by default; this lets the empty area be reached by click
        // and by Tab, as an input field would be.
        view_->setFocusPolicy(Qt::StrongFocus);
        paintBackground(view_, Qt::white);
    }
    QWidget* view() override { return view_; }
    void setDelegate(IChatEditorDelegate*) override {}
    void setContext(const ChatUIContextPtr& context) override { context_ = context; }
    void refreshLayout() override {}
    void setEnabled(bool enabled) override { view_->setEnabled(enabled); }
    void focus() override { view_->setFocus(); }
    // There is no editor behind the blank area, so callers have to cope with null.
    IChatEditor* editor() override { return nullptr; }

  private:
    QWidget* view_;
    ChatUIContextPtr context_;
};

// ---- Right panel: the widths of its panels, an empty view

class StandInRightPanel : public IChatRightPanel {
  public:
    explicit StandInRightPanel(const ChatSlotDeps& deps) : view_(new QWidget(deps.parent)) {
        view_->setObjectName(QStringLiteral("chatRightPanel"));
        paintBackground(view_, QColor(0xfa, 0xfa, 0xfb));
    }
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& context) override { context_ = context; }
    void switchToPanel(int32_t panel) override {
        // For a view without a parent, window() is the view itself, so the width is then its own.
        const int windowWidth = view_->window() ? view_->window()->width() : 0;
        // Has to come before the switch, while panelAddWidth_ still belongs to the panel being
        // left. With history open in a window 840 wide this gives 840 - 120 = 720, the width
        // without the panel's extra; coming from no panel, nothing is taken off.
        chatWidthInit_ = windowWidth - panelAddWidth_;
        // The old panel must be saved before current_ is overwritten. Choosing the same panel
        // twice makes last and current equal.
        last_ = current_;
        current_ = panel;
        switch (panel) {
            case kHistory:
            case kFileList:
                panelWidth_ = 320;
                panelAddWidth_ = 120;
                break;
            case kServicePanel: {
                // The page width of a service-account panel is the panel family's; the stand-in
                // uses the history's.
                panelWidth_ = 320;
                // Only the part of the width above 500 widens the window. With 320 that is 0,
                // while a width of 620 would give 120.
                panelAddWidth_ = panelWidth_ > 500 ? panelWidth_ - 500 : 0;
                break;
            }
            default:
                panelWidth_ = 0;
                panelAddWidth_ = 0;
        }
        // When no panel is chosen the view keeps its last fixed width; nothing here hides it.
        if (panelWidth_ > 0)
            view_->setFixedWidth(panelWidth_);
    }
    int32_t currentPanelSelect() const override { return current_; }
    int32_t lastPanelSelect() const override { return last_; }
    int32_t panelWidth() const override { return panelWidth_; }
    int32_t chatWidthInit() const override { return chatWidthInit_; }
    int32_t panelAddWidth() const override { return panelAddWidth_; }
    void setHistoryDelegate(IChatViewDelegate*) override {}

  private:
    QWidget* view_;
    ChatUIContextPtr context_;
    int32_t current_ = kNone;
    int32_t last_ = kNone;
    int32_t panelWidth_ = 0;
    int32_t panelAddWidth_ = 0;
    int32_t chatWidthInit_ = 0;
};

// ---- Panes: empty, keeping their subject

QWidget* emptyPane(const ChatSlotDeps& deps, const char* name) {
    // The panes look alike, so the object name is what tells them apart in the widget tree. The
    // parent owns the widget, and the pane objects keep a plain pointer to it.
    auto* view = new QWidget(deps.parent);
    view->setObjectName(QString::fromUtf8(name));
    paintBackground(view, QColor(0xf4, 0xf5, 0xf7));
    return view;
}

class StandInHomePage : public IHomePagePane {
  public:
    explicit StandInHomePage(const ChatSlotDeps& deps) : view_(emptyPane(deps, "homePage")) {}
    QWidget* view() override { return view_; }
    void updateHomePage() override { ++updates_; }

  private:
    QWidget* view_;
    int updates_ = 0;
};

// Serves both the friend and the public account slot; the name passed in is the only difference.
// The section and the selected character are stored apart, so setting one leaves the other as it
// was.
class StandInCard : public ICharacterCardPane {
  public:
    StandInCard(const ChatSlotDeps& deps, const char* name) : view_(emptyPane(deps, name)) {}
    QWidget* view() override { return view_; }
    void setTeamCharatcer(const ContactListSection& section) override { section_ = section; }
    void setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> c) override {
        selected_ = std::move(c);
    }
    std::shared_ptr<ZuBMBaseCharacter> selectedCharacter() const override { return selected_; }
    void refreshInfo() override {}

  private:
    QWidget* view_;
    ContactListSection section_;
    std::shared_ptr<ZuBMBaseCharacter> selected_;
};

// Holds the group strongly, so it stays alive for as long as this pane has it.
class StandInGroupInfo : public IGroupInfoPane {
  public:
    explicit StandInGroupInfo(const ChatSlotDeps& deps) : view_(emptyPane(deps, "groupInfo")) {}
    QWidget* view() override { return view_; }
    void setGroup(std::shared_ptr<ZuBMGroup> group) override { group_ = std::move(group); }
    std::shared_ptr<ZuBMGroup> group() const override { return group_; }

  private:
    QWidget* view_;
    std::shared_ptr<ZuBMGroup> group_;
};

// Works like the group pane, for a topic: it hands back what was last set and draws nothing of it.
class StandInTopicInfo : public ITopicInfoPane {
  public:
    explicit StandInTopicInfo(const ChatSlotDeps& deps) : view_(emptyPane(deps, "topicInfo")) {}
    QWidget* view() override { return view_; }
    void setTopic(std::shared_ptr<ZuBMTopic> topic) override { topic_ = std::move(topic); }
    std::shared_ptr<ZuBMTopic> topic() const override { return topic_; }

  private:
    QWidget* view_;
    std::shared_ptr<ZuBMTopic> topic_;
};

class StandInNotifyBox : public INotifyBoxPane {
  public:
    explicit StandInNotifyBox(const ChatSlotDeps& deps) : view_(emptyPane(deps, "notifyBox")) {}
    QWidget* view() override { return view_; }
    void updateType(ZUBMChatType box) override { box_ = box; }

  private:
    QWidget* view_;
    ZUBMChatType box_ = ZUBMChatType::None;
};

// ---- Left panel

// A row of the chat list: portrait, name, last line, unread count and the close button.
class ChatRowView : public QWidget, public IChatListRow {
  public:
    // Builds two layers: content_ fills the row and is the view the mouse is tracked on, and
    // close_ is its sibling above it. The labels are children of content_, so hiding or moving the
    // button does not affect them.
    ChatRowView() {
        content_ = new QWidget(this);
        portrait_ = new QLabel(content_);
        portrait_->setGeometry(10, 10, 36, 36);
        name_ = new QLabel(content_);
        // Names and messages come from other people; as plain text, any markup in them is shown as
        // typed.
        name_->setTextFormat(Qt::PlainText);
        QFont bold = name_->font();
        bold.setBold(true);
        name_->setFont(bold);
        last_ = new QLabel(content_);
        last_->setTextFormat(Qt::PlainText);
        QPalette grey = last_->palette();
        grey.setColor(QPalette::WindowText, QColor(0x88, 0x8c, 0x90));
        last_->setPalette(grey);
        unread_ = new QLabel(content_);
        unread_->setAlignment(Qt::AlignCenter);
        unread_->setStyleSheet(QStringLiteral(
            "background:#e74c3c;color:white;border-radius:8px;font-size:10px;padding:0 4px;"));
        close_ = new QToolButton(this);
        close_->setText(QStringLiteral("×"));
        close_->setAutoRaise(true);
        close_->setFixedSize(18, 18);
        // Starts hidden; the table adapter shows it while the mouse is over the tracking view.
        close_->hide();
        setAutoFillBackground(true);
    }
    QAbstractButton* closeChatButton() const override { return close_; }
    QWidget* mouseTrackingView() const override { return content_; }
    // Puts one chat into the row. It sets every part each time, so a row that is filled again
    // keeps nothing of its former chat.
    void fill(const QString& name, const QString& last, int64_t unread, bool selected) {
        portrait_->setPixmap(portraitPlaceholder(name, 36));
        name_->setText(name);
        last_->setText(last);
        // 99 is shown as "99" and 100 as "99+", which keeps the badge narrow. At 0 the text is
        // still set, but the next line hides the label.
        unread_->setText(unread > 99 ? QStringLiteral("99+") : QString::number(unread));
        unread_->setVisible(unread > 0);
        QPalette palette = this->palette();
        // The colour of an unselected row is the left panel's own background, so only the selected
        // row stands out.
        palette.setColor(QPalette::Window, selected ? QColor(0xdc, 0xe8, 0xf7) : QColor(0xf4, 0xf5, 0xf7));
        setPalette(palette);
        // The badge's width depends on its text, so the row is laid out again even though its size
        // has not changed.
        layoutRow();
    }
    // Gives the row as one line, such as "Bee | hello | 3". The badge is judged relative to
    // content_, so a row that is not on screen still reports its count.
    QString text() const { return name_->text() + QStringLiteral(" | ") + last_->text() +
                                  (unread_->isVisibleTo(content_) ? QStringLiteral(" | ") + unread_->text() : QString()); }

  protected:
    void resizeEvent(QResizeEvent*) override { layoutRow(); }

  private:
    void layoutRow() {
        content_->setGeometry(rect());
        const int w = width();
        // 54 pixels on the left leave room for the portrait and 36 on the right for badge and
        // button. A row 250 wide gives the name 160, ending at 214. Below a width of 90 the size
        // stops at 0 instead of going negative.
        name_->setGeometry(54, 9, std::max(0, w - 90), 18);
        last_->setGeometry(54, 30, std::max(0, w - 90), 16);
        unread_->adjustSize();
        // The badge is at least 16 wide and ends 12 pixels from the right edge, growing to the
        // left. In a row 250 wide, a text 10 wide gets a badge from 222 to 238.
        unread_->setGeometry(w - 12 - std::max(16, unread_->width()), 30, std::max(16, unread_->width()), 16);
        close_->move(w - 24, 6);
        // Keeps the button above content_, which covers the whole row and would otherwise take its
        // clicks.
        close_->raise();
    }
    QWidget* content_;
    QLabel* portrait_;
    QLabel* name_;
    QLabel* last_;
    QLabel* unread_;
    QToolButton* close_;
};

// Turns a chat into the row's texts. The left panel gives one instance to both kinds of row, so
// ordinary chats and boxes look the same here.
class StandInRowLogic : public IChatRowLogic {
  public:
    explicit StandInRowLogic(std::weak_ptr<ChatManager> manager) : manager_(std::move(manager)) {}
    void refreshView(QWidget* row, const ChatUIContextPtr& context, bool isSelected) override {
        // A row of another class or a missing chat is left untouched.
        auto* view = dynamic_cast<ChatRowView*>(row);
        if (!view || !context)
            return;
        auto conversation = context->conversation();
        QString last;
        // A notify message goes before the last message. Only without one is the last message
        // read, and it must really be a ZuBMMessage; otherwise the line stays empty.
        if (conversation && conversation->lastNotifyMessage()) {
            last = QString::fromStdString(*conversation->lastNotifyMessage());
        } else if (auto message = std::dynamic_pointer_cast<ZuBMMessage>(
                       conversation ? conversation->lastMessage() : nullptr)) {
            auto manager = manager_.lock();
            last = manager && manager->isSysMessage(message)
                       ? QString::fromStdString(manager->getSysMessageToChatList(message))
                       : textOf(message->contents());
        }
        // The name comes from the chat's target, so a chat without a conversation still gets its
        // name, with an empty last line and no badge.
        view->fill(nameOf(context->target()), last, conversation ? conversation->unReadCount() : 0,
                   isSelected);
    }

  private:
    std::weak_ptr<ChatManager> manager_;
};

// The bridge needs the panel's name before the panel is defined. Its methods call panel members,
// so their bodies come after the class.
class StandInLeftPanel;

// The session's list view side, held by the session weakly: passes redraws to the panel.
class SessionBridge : public ChatSessionUIDelegate {
  public:
    explicit SessionBridge(StandInLeftPanel* panel);
    void updateChat(const ChatUIContextPtr& context) override;
    void updateChatList(const ChatUIContextPtr& highlight, bool updateAll, bool updateSilent,
                        bool selectHighlight) override;

  private:
    // Watches the panel's widget in place of the panel, which is no QObject and cannot be watched
    // itself.
    QPointer<QWidget> guard_;
    // Not owned and not watched, so it may be used only after guard_ has been found alive.
    StandInLeftPanel* panel_;
};

// One object plays the whole left side: the panel and the three lists in it. Chats come from the
// manager's session and are shown through the table adapter, while friends and groups come from
// the contacts service into plain lists. Choosing a friend or group only asks the manager to start
// a chat.
class StandInLeftPanel : public ILeftPanel,
                         public IChatListPanel,
                         public IFriendListPanel,
                         public IGroupListPanel {
  public:
    explicit StandInLeftPanel(const ChatSlotDeps& deps)
        : manager_(deps.chatManager), services_(deps.services), stack_(new QStackedWidget(deps.parent)) {
        stack_->setObjectName(QStringLiteral("leftPanel"));
        stack_->setMinimumWidth(250);
        paintBackground(stack_, QColor(0xf4, 0xf5, 0xf7));
        chats_ = new QTableView();
        chats_->setObjectName(QStringLiteral("chatList"));
        chats_->setFrameShape(QFrame::NoFrame);
        chats_->horizontalHeader()->hide();
        chats_->verticalHeader()->hide();
        chats_->horizontalHeader()->setStretchLastSection(true);
        chats_->setShowGrid(false);
        chats_->setMouseTracking(true);
        auto logic = std::make_shared<StandInRowLogic>(manager_);
        adapter_ = std::make_shared<ChatTableAdapter>(logic, logic);
        // The rows must be ChatRowView, because the row logic and chatRows both cast to it and
        // pass over anything else.
        adapter_->cellFactory = [] { return new ChatRowView(); };
        // 56 is the portrait's 36 pixels with 10 above and 10 below.
        adapter_->rowHeight = 56;
        // selectionBlock_ is looked up when a row is chosen, so the block may be set after the
        // panel is built. The static cast holds because redrawChats puts nothing but chat contexts
        // into the table.
        adapter_->itemSelectionBlock = [this](const TableItem& item) {
            if (selectionBlock_)
                selectionBlock_(std::static_pointer_cast<ChatUIContext>(item));
        };
        // The close block captures the weak manager and not the panel, so it neither keeps the
        // manager alive nor depends on the panel.
        std::weak_ptr<ChatManager> weakManager = manager_;
        adapter_->itemOperationBlock = [weakManager](const TableItem& item, int64_t tag) {
            auto manager = weakManager.lock();
            if (manager && tag == ChatTableAdapter::kCloseOperation)
                manager->session()->removeChat(std::static_pointer_cast<ChatUIContext>(item));
        };
        adapter_->bindTableView(chats_);
        chats_->verticalHeader()->setDefaultSectionSize(56);
        friends_ = makeList("friendList");
        groups_ = makeList("groupList");
        appCentre_ = new QWidget();
        // The pages were made without a parent; adding them here gives them to the stack, which
        // then deletes them.
        stack_->addWidget(chats_);
        stack_->addWidget(friends_);
        stack_->addWidget(groups_);
        stack_->addWidget(appCentre_);
        // Listening to both signals covers the keyboard as well as the mouse. A double click can
        // reach startChatOf more than once, so the same chat may be asked for repeatedly.
        QObject::connect(friends_, &QListWidget::itemActivated, friends_,
                         [this](QListWidgetItem* item) { startChatOf(item, friendItems_); });
        QObject::connect(friends_, &QListWidget::itemClicked, friends_,
                         [this](QListWidgetItem* item) { startChatOf(item, friendItems_); });
        QObject::connect(groups_, &QListWidget::itemClicked, groups_,
                         [this](QListWidgetItem* item) { startChatOf(item, groupItems_); });
        QObject::connect(groups_, &QListWidget::itemActivated, groups_,
                         [this](QListWidgetItem* item) { startChatOf(item, groupItems_); });
        // Comes last because the bridge reads the panel's view, and a redraw needs the adapter
        // bound to its table.
        bridge_ = std::make_shared<SessionBridge>(this);
        if (auto manager = manager_.lock()) {
            manager->session()->setUiDelegate(bridge_);
            // Shows the chats the session already had before this panel became its delegate.
            redrawChats(nullptr, false);
        }
    }
    ~StandInLeftPanel() override {
        // Takes the bridge off the session, which outlives the panel when the manager does.
        if (auto manager = manager_.lock())
            manager->session()->setUiDelegate({});
    }

    QWidget* view() override { return stack_; }
    void switchToChatList() override { stack_->setCurrentWidget(chats_); }
    void switchToFriendList() override {
        stack_->setCurrentWidget(friends_);
        // The friends are asked for at every switch to the list, so it is brought up to date then.
        loadFriends();
    }
    void switchToGroupList() override {
        stack_->setCurrentWidget(groups_);
        loadGroups();
    }
    void switchToAppcenter() override { stack_->setCurrentWidget(appCentre_); }
    // The stand-in has no search field.
    void searchFieldBecomeFirstResponder() override {}
    bool isChatListSelected() const override { return stack_->currentWidget() == chats_; }
    // The panel is its own list controller; this and the next two return the same object under
    // different interfaces.
    IChatListPanel& chatlistViewController() override { return *this; }
    IFriendListPanel& friendListViewController() override { return *this; }
    IGroupListPanel& topicGroupListViewController() override { return *this; }

    // IChatListPanel
    void setChatSelectionChangeBlock(std::function<void(ChatUIContextPtr)> block) override {
        selectionBlock_ = std::move(block);
    }
    // Needs the panel to be on screen as well, unlike isChatListSelected, which is true for a
    // hidden panel too.
    bool isVisibleView() const override { return stack_->isVisible() && stack_->currentWidget() == chats_; }
    void updateChat(const ChatUIContextPtr& context) override {
        if (context)
            adapter_->updateItem(context);
    }
    ChatUIContextPtr selectedItem() const override {
        return std::static_pointer_cast<ChatUIContext>(adapter_->selectedItem());
    }
    void reloadTable() override { adapter_->reloadData(); }
    void removeChat(const ChatUIContextPtr& chat) override {
        // Only the session is told; the table is not touched here and changes when its list is
        // redrawn.
        if (auto manager = manager_.lock(); manager && chat)
            manager->session()->removeChat(chat);
    }
    void selectNextChat(const ChatUIContextPtr& chat, int32_t direction) override {
        auto manager = manager_.lock();
        if (!manager)
            return;
        const auto list = manager->session()->chatList();
        if (list.empty())
            return;
        // Without a starting chat, direction 1 means the first row and any other direction the
        // last one.
        int64_t target = direction == 1 ? 0 : static_cast<int64_t>(list.size()) - 1;
        if (chat) {
            auto found = std::find(list.begin(), list.end(), chat);
            if (found == list.end())
                return;
            // One step from the given chat: in a list of three, index 2 with direction 1 gives 3,
            // which the range check below turns away. The selection doesn't wrap round.
            target = (found - list.begin()) + direction;
        } else if (selectedItem()) {
            // No chat was given, but one is already selected: the selection is left alone.
            return;
        }
        if (target < 0 || target >= static_cast<int64_t>(list.size()))
            return;
        const auto next = list[static_cast<size_t>(target)];
        // The table's selection is changed before the block is called, so a listener that asks for
        // the selected chat is meant to find the new one.
        adapter_->updateSelectedItem(next);
        if (selectionBlock_)
            selectionBlock_(next);
    }

    // IFriendListPanel, IGroupListPanel (the contact and group lists start the chat on a choice)
    void setContactSelectionChangedBlock(
        std::function<void(ContactListSection, std::shared_ptr<ZuBMBaseCharacter>)> block) override {
        contactBlock_ = std::move(block);
    }
    void setSelectionChangedBlock(
        std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> block) override {
        groupBlock_ = std::move(block);
    }

    // Replaces the table's rows with the session's present list. The highlight counts only
    // together with selectHighlight; without it the chat is ignored.
    void redrawChats(const ChatUIContextPtr& highlight, bool selectHighlight) {
        auto manager = manager_.lock();
        if (!manager)
            return;
        std::vector<TableItem> items;
        for (const auto& context : manager->session()->chatList())
            items.push_back(context);
        // Read before the update, which may change the selection. It is compared below so that the
        // block isn't called again for a chat that was selected already.
        const auto before = selectedItem();
        adapter_->updateList(std::move(items), true);
        if (highlight && selectHighlight) {
            adapter_->updateSelectedItem(highlight);
            if (highlight != before && selectionBlock_)
                selectionBlock_(highlight);
        }
    }
    QStringList chatRows() const {
        QStringList rows;
        auto* views = TableRowViews::of(chats_);
        for (int r = 0; views && r < adapter_->rowCount(); ++r) {
            // A row whose view does not exist is skipped, so the result can be shorter than the
            // table.
            if (auto* row = dynamic_cast<ChatRowView*>(views->viewAtRow(r)))
                rows << row->text();
        }
        return rows;
    }

  private:
    QListWidget* makeList(const char* name) {
        auto* list = new QListWidget();
        list->setObjectName(QString::fromUtf8(name));
        list->setFrameShape(QFrame::NoFrame);
        list->setIconSize(QSize(28, 28));
        return list;
    }
    // An item missing from the map, such as a team heading, starts nothing.
    void startChatOf(QListWidgetItem* item,
                     const std::map<QListWidgetItem*, std::shared_ptr<ZuBMBaseCharacter>>& items) {
        auto it = items.find(item);
        auto manager = manager_.lock();
        if (it != items.end() && manager)
            manager->startChat(it->second);
    }
    void addCharacter(QListWidget* list,
                      std::map<QListWidgetItem*, std::shared_ptr<ZuBMBaseCharacter>>& items,
                      const std::shared_ptr<ZuBMBaseCharacter>& character) {
        const QString name = nameOf(character);
        // Passing the list to the constructor appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(QIcon(portraitPlaceholder(name, 28)), name, list);
        items[item] = character;
    }
    void addHeading(QListWidget* list, const QString& text) {
        auto* item = new QListWidgetItem(text, list);
        // Without flags a heading can be neither selected nor activated.
        item->setFlags(Qt::NoItemFlags);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    void loadFriends() {
        auto contacts = services_ ? services_->contacts() : nullptr;
        if (!contacts)
            return;
        QPointer<QListWidget> list(friends_);
        // Works in two steps: first the teams, then one request per team for its people. The
        // errors are ignored, so a failed request simply adds nothing.
        contacts->teams(Completion<std::vector<std::shared_ptr<ZuBMTeam>>>(
            [this, list, contacts](std::vector<std::shared_ptr<ZuBMTeam>> teams, ErrorPtr) {
                ui::onMain(list.data(), [this, list, contacts, teams] {
                    // Cleared only when the teams have arrived, so the old list stays in view
                    // until then.
                    friends_->clear();
                    // The keys are items that the clear above has just deleted, so the map must be
                    // emptied with the list.
                    friendItems_.clear();
                    for (const auto& team : teams) {
                        if (!team)
                            continue;
                        addHeading(friends_, teamTitle(team.get()));
                        contacts->friendsInTeam(
                            TeamId(team->teamId()),
                            Completion<std::vector<std::shared_ptr<ZuBMPerson>>>(
                                [this, list, team](std::vector<std::shared_ptr<ZuBMPerson>> people,
                                                   ErrorPtr) {
                                    ui::onMain(list.data(), [this, people] {
                                        for (const auto& p : people)
                                            addCharacter(friends_, friendItems_, p);
                                    });
                                }));
                    }
                });
            }));
    }
    void loadGroups() {
        auto contacts = services_ ? services_->contacts() : nullptr;
        if (!contacts)
            return;
        QPointer<QListWidget> list(groups_);
        // Cleared before asking, unlike the friends, because two independent answers fill this
        // list and neither may remove what the other added. Groups and topics therefore stand in
        // the order in which their answers arrive.
        groups_->clear();
        groupItems_.clear();
        contacts->groups(Completion<std::vector<std::shared_ptr<ZuBMGroup>>>(
            [this, list](std::vector<std::shared_ptr<ZuBMGroup>> found, ErrorPtr) {
                ui::onMain(list.data(), [this, found] {
                    for (const auto& g : found)
                        addCharacter(groups_, groupItems_, g);
                });
            }));
        contacts->topics(Completion<std::vector<std::shared_ptr<ZuBMTopic>>>(
            [this, list](std::vector<std::shared_ptr<ZuBMTopic>> found, ErrorPtr) {
                ui::onMain(list.data(), [this, found] {
                    for (const auto& t : found)
                        addCharacter(groups_, groupItems_, t);
                });
            }));
    }

    std::weak_ptr<ChatManager> manager_;
    std::shared_ptr<SessionServices> services_;
    QStackedWidget* stack_;
    QTableView* chats_;
    QListWidget* friends_;
    QListWidget* groups_;
    QWidget* appCentre_;
    std::shared_ptr<ChatTableAdapter> adapter_;
    // The session holds the bridge only weakly, so this pointer is what keeps it alive.
    std::shared_ptr<SessionBridge> bridge_;
    std::function<void(ChatUIContextPtr)> selectionBlock_;
    std::function<void(ContactListSection, std::shared_ptr<ZuBMBaseCharacter>)> contactBlock_;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> groupBlock_;
    // Maps list items to their characters. The items belong to the list widget, so the keys are
    // good only until the next clear.
    std::map<QListWidgetItem*, std::shared_ptr<ZuBMBaseCharacter>> friendItems_;
    std::map<QListWidgetItem*, std::shared_ptr<ZuBMBaseCharacter>> groupItems_;
};

SessionBridge::SessionBridge(StandInLeftPanel* panel) : guard_(panel->view()), panel_(panel) {}

void SessionBridge::updateChat(const ChatUIContextPtr& context) {
    // Guard and panel are copied into locals so that the queued call captures them and not the
    // bridge, which may be gone when it runs.
    QPointer<QWidget> guard = guard_;
    auto* panel = panel_;
    ui::onMain(guard.data(), [guard, panel, context] {
        // Checked inside the queued call, since the widget may be deleted after it was queued.
        if (guard)
            panel->updateChat(context);
    });
}

// The two unnamed flags are ignored: the whole list is redrawn each time.
void SessionBridge::updateChatList(const ChatUIContextPtr& highlight, bool, bool,
                                   bool selectHighlight) {
    QPointer<QWidget> guard = guard_;
    auto* panel = panel_;
    auto redraw = [guard, panel, highlight, selectHighlight] {
        if (guard)
            panel->redrawChats(highlight, selectHighlight);
    };
    // At once on the GUI thread, so a selection follows the start of a chat before it returns.
    if (MainQueue::isMainThread())
        redraw();
    else
        ui::onMain(guard.data(), redraw);
}

}  // namespace

// Factories the caller has set stay as they are, so a test can supply some panes itself and have
// the rest filled in.
void fillWithStandIns(ChatWindowSlots& s) {
    auto fill = [](auto& factory, auto make) {
        if (!factory)
            factory = make;
    };
    fill(s.chatPage, [](const ChatSlotDeps& d) -> std::unique_ptr<IChatPage> {
        return std::make_unique<StandInChatPage>(d);
    });
    fill(s.compose, [](const ChatSlotDeps& d) -> std::unique_ptr<IChatCompose> {
        return std::make_unique<StandInCompose>(d);
    });
    fill(s.rightPanel, [](const ChatSlotDeps& d) -> std::unique_ptr<IChatRightPanel> {
        return std::make_unique<StandInRightPanel>(d);
    });
    fill(s.leftPanel, [](const ChatSlotDeps& d) -> std::unique_ptr<ILeftPanel> {
        return std::make_unique<StandInLeftPanel>(d);
    });
    fill(s.homePage, [](const ChatSlotDeps& d) -> std::unique_ptr<IHomePagePane> {
        return std::make_unique<StandInHomePage>(d);
    });
    fill(s.friendInfo, [](const ChatSlotDeps& d) -> std::unique_ptr<ICharacterCardPane> {
        return std::make_unique<StandInCard>(d, "friendInfo");
    });
    fill(s.publicInfo, [](const ChatSlotDeps& d) -> std::unique_ptr<ICharacterCardPane> {
        return std::make_unique<StandInCard>(d, "pubInfo");
    });
    fill(s.groupInfo, [](const ChatSlotDeps& d) -> std::unique_ptr<IGroupInfoPane> {
        return std::make_unique<StandInGroupInfo>(d);
    });
    fill(s.topicInfo, [](const ChatSlotDeps& d) -> std::unique_ptr<ITopicInfoPane> {
        return std::make_unique<StandInTopicInfo>(d);
    });
    fill(s.notifyBox, [](const ChatSlotDeps& d) -> std::unique_ptr<INotifyBoxPane> {
        return std::make_unique<StandInNotifyBox>(d);
    });
}

QStringList standInPageRows(IChatPage& page) {
    auto* standIn = dynamic_cast<StandInChatPage*>(&page);
    return standIn ? standIn->rows() : QStringList();
}

QStringList standInChatListRows(ILeftPanel& panel) {
    auto* standIn = dynamic_cast<StandInLeftPanel*>(&panel);
    return standIn ? standIn->chatRows() : QStringList();
}

}  // namespace quenda::app
