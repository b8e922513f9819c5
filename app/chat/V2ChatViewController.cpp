/*
 * Shows one chat: a header with portrait, name, signature and buttons, the message page above the
 * compose area, and a side panel at the right. setContext and the model events of the shown chat
 * lead to loadAndRefreshLayout, which hands the chat to the hosted children and then lets
 * refreshLayout rebuild the header. The method for the target's kind collects its buttons in
 * headerButtons_ and sets labels and flags; layoutHeaderButtons then puts those buttons on screen.
 * Several button handlers stop with a line in the chat when the user is offline, and otherwise
 * call actions_ or switch the side panel.
 */
#include "app/chat/V2ChatViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatWindowActions.h"
#include "app/services/ChatRoomService.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "runtime/base/AnyInteger.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

QString fromStd(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// The file assistant is an ordinary Person with a fixed uid. The type is tested as well, so that a
// group or topic that has the same number is not taken for it.
bool isFileAssistant(const std::shared_ptr<ZuBMBaseCharacter>& c) {
    return c && c->type() == ZuBMCharacterType::Person &&
           c->uid() == ChatUIContext::kFileAssistantUid;
}

}  // namespace

// The page, the compose area and the right panel must be set in parts, because buildLayout asks
// each for its view at once. The window callbacks, the member panels and the clock may be empty:
// the code tests the callbacks and panels before use, and the system clock stands in for a missing
// one.
V2ChatViewController::V2ChatViewController(Parts parts, QWidget* parent)
    : QWidget(parent),
      chatManager_(std::move(parts.chatManager)),
      page_(std::move(parts.page)),
      compose_(std::move(parts.compose)),
      rightPanel_(std::move(parts.rightPanel)),
      actions_(std::move(parts.actions)),
      clock_(parts.clock ? std::move(parts.clock) : ChatClock::system()),
      mainWindowRect_(std::move(parts.mainWindowRect)),
      isMainWindowZoomed_(std::move(parts.isMainWindowZoomed)),
      moveMainWindow_(std::move(parts.moveMainWindow)),
      resourceHost_(std::make_shared<ResourceHost>()),
      groupMembers_(std::move(parts.groupMembers)),
      topicMembers_(std::move(parts.topicMembers)) {
    // The button handlers and the group and topic headers call actions_ without a test, so a
    // missing one has to stop here.
    QUENDA_CHECK(actions_ != nullptr);
    // Comes first because the event filters below need the portrait and name labels that it
    // creates.
    buildLayout();
    portraitView_->installEventFilter(this);
    nameLabel_->installEventFilter(this);
    page_->setDelegate(this);
    compose_->setDelegate(this);
    rightPanel_->setHistoryDelegate(this);
    bindModelEvents();
    // No chat is set yet, so this puts the header into its empty state: no name, no buttons, drops
    // off.
    refreshLayout();
}

V2ChatViewController::~V2ChatViewController() {
    resourceHost_->disposeResources();
}

// Creates the widgets once; a change of chat only refills them. The header's children are in no Qt
// layout: portrait and status dot have fixed places, and layoutHeaderGeometry places the rest by
// hand. The 40 pixel portrait at 12 leaves 12 pixels under it in the 64 pixel header.
void V2ChatViewController::buildLayout() {
    setObjectName(QStringLiteral("chatView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    headerView_ = new QWidget(this);
    headerView_->setObjectName(QStringLiteral("chatHeader"));
    headerView_->setFixedHeight(64);
    headerView_->setAutoFillBackground(true);
    QPalette headerPalette = headerView_->palette();
    headerPalette.setColor(QPalette::Window, QColor(0xf7, 0xf8, 0xfa));
    headerView_->setPalette(headerPalette);
    portraitView_ = new QLabel(headerView_);
    portraitView_->setGeometry(12, 12, 40, 40);
    statusView_ = new QLabel(headerView_);
    statusView_->setGeometry(55, 17, 10, 10);
    nameLabel_ = new QLabel(headerView_);
    // QLabel otherwise guesses the format, and a display name that looks like HTML would be
    // rendered as such. The signature and the hint text are set to plain text for the same reason.
    nameLabel_->setTextFormat(Qt::PlainText);
    QFont nameFont = nameLabel_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() + 2);
    nameFont.setBold(true);
    nameLabel_->setFont(nameFont);
    corpIconView_ = new QLabel(headerView_);
    corpIconView_->setPixmap(chatHeaderImage(QStringLiteral("corpGroupIcon"), 16));
    corpIconView_->resize(16, 16);
    corpIconView_->hide();
    signature_ = new QLabel(headerView_);
    signature_->setTextFormat(Qt::PlainText);
    QPalette signaturePalette = signature_->palette();
    signaturePalette.setColor(QPalette::WindowText, QColor(0x88, 0x8c, 0x90));
    signature_->setPalette(signaturePalette);
    headerButtonContainer_ = new QWidget(headerView_);
    outer->addWidget(headerView_);

    // Sits in the outer layout between header and splitter, so showing it takes its height from
    // the chat area and hiding it gives the height back.
    hintBar_ = new QWidget(this);
    hintBar_->setObjectName(QStringLiteral("unEmployeeHint"));
    hintBar_->setFixedHeight(kHintRowHeight);
    hintBar_->setAutoFillBackground(true);
    QPalette hintPalette = hintBar_->palette();
    hintPalette.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xd6));
    hintBar_->setPalette(hintPalette);
    auto* hintLayout = new QHBoxLayout(hintBar_);
    hintLayout->setContentsMargins(12, 0, 8, 0);
    hintText_ = new QLabel(hintBar_);
    hintText_->setTextFormat(Qt::PlainText);
    auto* hintClose = new QToolButton(hintBar_);
    hintClose->setText(QStringLiteral("×"));
    hintClose->setAutoRaise(true);
    connect(hintClose, &QToolButton::clicked, this, [this] { closeHintBtnPressed(); });
    hintLayout->addWidget(hintText_, 1);
    hintLayout->addWidget(hintClose);
    hintBar_->hide();
    outer->addWidget(hintBar_);

    splitView_ = new QSplitter(Qt::Horizontal, this);
    // The side panel has a fixed width, so there is nothing to drag between it and the chat; the
    // handle gets no room.
    splitView_->setHandleWidth(0);
    splitView_->setChildrenCollapsible(false);
    auto* left = new QSplitter(Qt::Vertical, splitView_);
    left->setHandleWidth(1);
    left->addWidget(page_->view());
    left->addWidget(compose_->view());
    // Extra height is shared 3 to 1: of 400 added pixels the page gets about 300 and the compose
    // area about 100.
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 1);
    rightPanelHost_ = new QWidget(splitView_);
    auto* rightLayout = new QVBoxLayout(rightPanelHost_);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(rightPanel_->view());
    rightPanelHost_->setFixedWidth(rightPanel_->panelWidth());
    rightPanelHost_->hide();
    splitView_->addWidget(left);
    splitView_->addWidget(rightPanelHost_);
    outer->addWidget(splitView_, 1);
}

// Turns session events into refreshes of the shown chat. Events about one item pass its id with
// named set to true, so onModelEvent can drop those about others; events about a loaded list pass
// no id and refresh any shown chat of that type. Without a chat core or room nothing is
// subscribed, and the header then changes only through direct calls.
void V2ChatViewController::bindModelEvents() {
    auto core = chatManager_ ? chatManager_->core() : nullptr;
    if (!core || !core->room)
        return;
    const auto person = static_cast<int32_t>(ZuBMCharacterType::Person);
    const auto group = static_cast<int32_t>(ZuBMCharacterType::Group);
    const auto topic = static_cast<int32_t>(ZuBMCharacterType::Topic);
    hubEvents_.on<PersonChanged>(
        [this, person](const PersonChanged& e) { onModelEvent(person, true, e.personId); });
    hubEvents_.on<TeamMembersLoaded>(
        [this, person](const TeamMembersLoaded&) { onModelEvent(person, false, {}); });
    hubEvents_.on<GroupChanged>(
        [this, group](const GroupChanged& e) { onModelEvent(group, true, e.groupId); });
    hubEvents_.on<GroupListLoaded>(
        [this, group](const GroupListLoaded&) { onModelEvent(group, false, {}); });
    hubEvents_.on<TopicChanged>(
        [this, topic](const TopicChanged& e) { onModelEvent(topic, true, e.topicId); });
    hubEvents_.on<TopicMembersChanged>(
        [this, topic](const TopicMembersChanged& e) { onModelEvent(topic, true, e.topicId); });
    hubEvents_.on<TopicListLoaded>(
        [this, topic](const TopicListLoaded&) { onModelEvent(topic, false, {}); });
    // Only the header can change here, through the corporation badge, so the children are not
    // given their context again.
    hubEvents_.on<CorpGroupInfoRefreshed>(
        [this](const CorpGroupInfoRefreshed&) { refreshLayout(); });
    {
        // Held weakly so that the subscription by itself does not keep the chat manager alive.
        std::weak_ptr<ChatManager> manager = chatManager_;
        hubEvents_.on<PresenceChanged>([this, manager](const PresenceChanged& e) {
            if (!context_)
                return;
            // True only for the step from offline to another status. A change between two online
            // statuses refreshes the header but does not load the messages again.
            const bool backOnline = e.current != SessionEvents::kStatusOffline &&
                                    e.previous == SessionEvents::kStatusOffline;
            if (backOnline) {
                // The sync flags are reset before the page loads, so that the load does not run
                // with the marks from before the connection was lost.
                if (auto m = manager.lock())
                    m->resetSyncFlags(context_);
                page_->loadMessagesFromServer(1);
            }
            loadAndRefreshLayout();
        });
    }
}

// Makes the two plain labels clickable. A filter sees the mouse event before the label handles it,
// even when the label is disabled, so the enabled state set by setControlStatus has to be tested
// here. The event is passed on in either case.
bool V2ChatViewController::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == portraitView_ || watched == nameLabel_) &&
        event->type() == QEvent::MouseButtonRelease && static_cast<QWidget*>(watched)->isEnabled()) {
        // The name line of a topic opens nothing; every other click goes to the info window.
        if (watched == portraitView_ || !asTopic(context_ ? context_->target() : nullptr))
            onPortraitClick();
    }
    return QWidget::eventFilter(watched, event);
}

// Refreshes only if the event concerns the shown chat. The type is compared before the id, since
// ids are only compared within one kind: a change of group 42 is dropped while person 42 is shown.
// A named event without an id matches nothing.
void V2ChatViewController::onModelEvent(int32_t type, bool named, std::optional<int64_t> id) {
    if (!context_)
        return;
    auto target = context_->target();
    if (!target || static_cast<int32_t>(target->type()) != type)
        return;
    if (named && (!id || *id != target->uid()))
        return;
    loadAndRefreshLayout();
}

// A null context empties the header and clears the children's context. initChat runs only here and
// not on model events, because it takes the page to its newest messages and would pull the user
// away from older ones at each change. It comes last, after loadAndRefreshLayout has given the
// page its context.
void V2ChatViewController::setContext(const ChatUIContextPtr& context) {
    context_ = context;
    loadAndRefreshLayout();
    if (context_)
        page_->initChat();
}

// Gives the chat to the children and redraws, then finds out for a stranger whether chatting is
// allowed. The answer may come late or on another thread, so every step holds the view through a
// QPointer and tests it again before use.
void V2ChatViewController::loadAndRefreshLayout() {
    QPointer<V2ChatViewController> self(this);
    auto work = [self] {
        if (!self)
            return;
        auto& v = *self;
        auto core = v.chatManager_ ? v.chatManager_->core() : nullptr;
        auto target = v.context_ ? v.context_->target() : nullptr;
        auto group = asGroup(target);
        const auto member = group && core && core->room
                                ? core->room->isMyGroup(GroupId(group->uid()))
                                : std::nullopt;
        // An unknown membership, with no value, does not count as kicked; only a definite "not a
        // member" does.
        v.isKickedFromGroup_ = member && !*member;
        // The children get the context before refreshLayout, which already calls the compose
        // area's own refresh and sets the page's file drops.
        v.page_->setContext(v.context_);
        v.compose_->setContext(v.context_);
        v.rightPanel_->setContext(v.context_);
        v.refreshLayout();
        auto person = asPerson(target);
        // Relations 0 and 1 are the ones refreshLayoutForPerson treats as strangers. For other
        // people and other kinds of chat there is nothing to ask.
        if (!person || (person->relation() != 0 && person->relation() != 1))
            return;
        // The file assistant can always be written to, so the mode is set here without asking. The
        // second refresh is needed because the first one ran with the old value.
        if (isFileAssistant(person)) {
            if (!v.context_->isAnyChatModeEnabled()) {
                v.context_->setIsAnyChatModeEnabled(true);
                v.compose_->refreshLayout();
                v.refreshLayout();
            }
            return;
        }
        // The context is kept with the request: the answer belongs to this chat even if another
        // one is shown when it arrives.
        auto context = v.context_;
        person->canAnyChat([self, context](std::optional<bool> allowed, ErrorPtr error) {
            ui::onMain(self.data(), [self, context, allowed, error] {
                if (!self)
                    return;
                // On an error the context keeps the value it had. An answer without error and
                // without value counts as not allowed.
                if (error) {
                    LogHelper::logError(*error);
                    return;
                }
                const bool value = allowed.value_or(false);
                // Nothing is redrawn when the answer agrees with what is already shown. If the
                // user has moved to another chat, the value is still stored in its own context,
                // but this view is left alone.
                if (value != context->isAnyChatModeEnabled()) {
                    context->setIsAnyChatModeEnabled(value);
                    if (self->context_ == context) {
                        self->compose_->refreshLayout();
                        self->refreshLayout();
                    }
                }
            });
        });
    };
    ui::onMainNow(self, work);
}

// Rebuilds the header from nothing: it first clears what any kind of chat may have set, then lets
// the method for the target's kind switch on what it needs. A new header flag therefore needs its
// reset here, or it would stay on from the previous chat.
void V2ChatViewController::refreshLayout() {
    QPointer<V2ChatViewController> self(this);
    ui::onMainNow(self, [self] {
        if (!self)
            return;
        auto& v = *self;
        v.compose_->refreshLayout();
        // Empties only the list; the buttons themselves stay visible until layoutHeaderButtons
        // compares them with the new list.
        v.headerButtons_.clear();
        v.setDragDropFileEnable(false);
        v.signature_->hide();
        v.portraitClickable_ = false;
        v.corpIconView_->hide();
        auto target = v.context_ ? v.context_->target() : nullptr;
        if (target) {
            // A target without a display name is shown by its uid, so neither the placeholder
            // portrait nor the name line is left empty.
            QString name = fromStd(target->displayName());
            if (name.isEmpty())
                name = QString::number(target->uid());
            v.portraitView_->setPixmap(portraitPlaceholder(name, 40));
            const bool coloured =
                v.context_->chatType() == ZUBMChatType::PublicAccount || isFileAssistant(target);
            const QColor ink =
                coloured ? QColor::fromRgb(kColouredName) : QColor(0x22, 0x22, 0x22);
            // Setting a palette makes the label repaint, so it is done only when the colour really
            // differs.
            if (v.nameLabel_->palette().color(QPalette::WindowText) != ink) {
                QPalette palette = v.nameLabel_->palette();
                palette.setColor(QPalette::WindowText, ink);
                v.nameLabel_->setPalette(palette);
            }
            v.nameLabel_->setText(name);
            v.nameLabel_->setToolTip(ui::plainToolTip(name));
            auto person = asPerson(target);
            // Only a real person has a presence dot. The name offset follows this choice and is
            // used when layoutHeaderGeometry runs further down.
            if (person && !isFileAssistant(person)) {
                v.nameOffset_ = kNameOffsetWithStatus;
                // While the signed-in user is offline nobody's presence is known: grey.
                const bool online = v.isOnline() && person->statusType() != 0 &&
                                    person->statusType() != 5;
                v.statusView_->setPixmap(presenceDot(online));
                v.statusView_->show();
            } else {
                v.nameOffset_ = kNameOffsetWithoutStatus;
                v.statusView_->clear();
                v.statusView_->hide();
            }
            if (person)
                v.refreshLayoutForPerson();
            else if (asGroup(target))
                v.refreshLayoutForGroup();
            else if (asTopic(target))
                v.refreshLayoutForTopic();
            else if (asPublicAccount(target))
                v.refreshLayoutForPub();
        } else {
            v.portraitView_->clear();
            v.nameLabel_->clear();
            v.statusView_->hide();
        }
        // These two run last, for every kind: the first needs the finished button list and name
        // text, the second sets the enabled state on exactly the buttons of the new list.
        v.layoutHeaderButtons();
        v.setControlStatus(v.isEnabled());
    });
}

// Shows the line again after refreshLayout has hidden it. A kind that never calls this, such as a
// topic, has no signature line.
void V2ChatViewController::setSignatureText(const QString& text) {
    signature_->setText(text);
    signature_->setToolTip(ui::plainToolTip(text));
    signature_->show();
}

void V2ChatViewController::setDragDropFileEnable(bool enabled) {
    dropsAllowed_ = enabled;
    page_->setDragDropFileEnable(enabled);
}

// The button starts hidden, because layoutHeaderButtons takes the visible children of the
// container as the ones now in use. The image name is also kept as a property, from which
// headerButtonImage reads it back.
QToolButton* V2ChatViewController::createHeaderButton(const QString& image,
                                                      void (V2ChatViewController::*action)(),
                                                      const QString& toolTip) {
    auto* button = new QToolButton(headerButtonContainer_);
    button->setObjectName(image);
    button->setProperty("image", image);
    button->setIcon(chatHeaderButtonIcon(image));
    button->setIconSize(QSize(kHeaderButtonSize, kHeaderButtonSize));
    button->setFixedSize(kHeaderButtonSize, kHeaderButtonSize);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->hide();
    connect(button, &QToolButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

// Makes the button on first use and keeps it in the slot. Image, action and tooltip count only on
// that first call, so a button shared by several kinds of chat must have its tooltip set
// afterwards by the caller, as the mail and members buttons do.
QToolButton* V2ChatViewController::cachedButton(QToolButton*& slot, const QString& image,
                                                void (V2ChatViewController::*action)(),
                                                const QString& toolTip) {
    if (!slot)
        slot = createHeaderButton(image, action, toolTip);
    return slot;
}

QString V2ChatViewController::headerButtonImage(const QAbstractButton* button) const {
    return button ? button->property("image").toString() : QString();
}

// Three cases. The file assistant gets drops and a comment but no buttons, and its portrait stays
// unclickable. A contact gets drops and the create-topic button. A stranger, relation 0 or 1, gets
// the add-friend button and a tip instead of the comment, and the rest only once any-chat mode is
// on.
void V2ChatViewController::refreshLayoutForPerson() {
    auto person = asPerson(context_->target());
    const QString comment = fromStd(person->personalComment());
    if (isFileAssistant(person)) {
        setDragDropFileEnable(true);
        setSignatureText(comment);
        return;
    }
    portraitClickable_ = true;
    auto createTopic = [this] {
        return cachedButton(createTopicButton_, QStringLiteral("create_topic"),
                            &V2ChatViewController::onCreateTopicButtonClick,
                            ui::localized(QStringLiteral("v2ChatViewController_CreateTopic")));
    };
    if (person->relation() != 0 && person->relation() != 1) {
        setDragDropFileEnable(true);
        headerButtons_.push_back(createTopic());
        setSignatureText(comment);
        return;
    }
    headerButtons_.push_back(cachedButton(
        addFriendButton_, QStringLiteral("stranger_add_friend"),
        &V2ChatViewController::onAddFriendButtonClick,
        ui::localized(QStringLiteral("topicMemberMenuController_AddContacts"))));
    setSignatureText(ui::localized(QStringLiteral("v2ChatViewController_StrangerTip")));
    // Off until canAnyChat has answered yes; loadAndRefreshLayout then refreshes the header, and
    // this branch adds the button and the drops.
    if (context_->isAnyChatModeEnabled()) {
        setDragDropFileEnable(true);
        headerButtons_.push_back(createTopic());
    }
}

void V2ChatViewController::refreshLayoutForGroup() {
    auto group = asGroup(context_->target());
    auto core = chatManager_ ? chatManager_->core() : nullptr;
    if (actions_->isShowMailButtonForGroup(group)) {
        auto* mail = cachedButton(mailButton_, QStringLiteral("sendmail"),
                                  &V2ChatViewController::onSendMailButtonClick, QString());
        // Set on each refresh, since the same button serves topics with another text.
        mail->setToolTip(ui::localized(QStringLiteral("v2ChatEditorViewController_GroupSendMailTip")));
        headerButtons_.push_back(mail);
    }
    headerButtons_.push_back(cachedButton(fileListButton_, QStringLiteral("filelist"),
                                          &V2ChatViewController::onFileListButtonClick,
                                          ui::localized(QStringLiteral("v2ChatViewController_FileList"))));
    auto* members = cachedButton(memberButton_, QStringLiteral("members"),
                                 &V2ChatViewController::onMembersButtonClick, QString());
    members->setToolTip(ui::localized(QStringLiteral("v2ChatViewController_GroupMembers")));
    headerButtons_.push_back(members);
    setSignatureText(fromStd(group->bulletin()));
    auto user = core ? core->currentUser() : nullptr;
    // The badge needs an authenticated user with a corporation whose id equals one of the group's
    // two ids. Without the test for a positive id, a user with id 0 would match a group whose id
    // is also 0.
    if (user && user->corp_id() > 0 && user->authed() &&
        (group->inner_group() == user->corp_id() || group->corpID() == user->corp_id()))
        corpIconView_->show();
    portraitClickable_ = true;
    setDragDropFileEnable(core && core->room && core->room->isGroupFileEnabled());
}

// Unlike the other kinds, a topic replaces the name line: with the name and member count, or with
// a notice when the user is no longer in it. The order of push_back is the order of the buttons
// from left to right.
void V2ChatViewController::refreshLayoutForTopic() {
    auto topic = asTopic(context_->target());
    auto core = chatManager_ ? chatManager_->core() : nullptr;
    headerButtons_.push_back(cachedButton(
        addTopicmemberButton_, QStringLiteral("create_topic"),
        &V2ChatViewController::onAddTopicMemberButtonClick,
        ui::localized(QStringLiteral("v2ChatViewController_AddMembers"))));
    if (actions_->isShowMailButtonForTopic(topic)) {
        auto* mail = cachedButton(mailButton_, QStringLiteral("sendmail"),
                                  &V2ChatViewController::onSendMailButtonClick, QString());
        mail->setToolTip(ui::localized(QStringLiteral("v2ChatEditorViewController_SendMailTip")));
        headerButtons_.push_back(mail);
    }
    headerButtons_.push_back(cachedButton(quitButton_, QStringLiteral("quit"),
                                          &V2ChatViewController::onQuitTopicButtonClick,
                                          ui::localized(QStringLiteral("v2ChatViewController_Quit"))));
    headerButtons_.push_back(cachedButton(fileListButton_, QStringLiteral("filelist"),
                                          &V2ChatViewController::onFileListButtonClick,
                                          ui::localized(QStringLiteral("v2ChatViewController_FileList"))));
    auto* members = cachedButton(memberButton_, QStringLiteral("members"),
                                 &V2ChatViewController::onMembersButtonClick, QString());
    members->setToolTip(ui::localized(QStringLiteral("v2ChatViewController_TopicMembers")));
    headerButtons_.push_back(members);
    portraitClickable_ = true;
    // Leaves before drops are enabled, so refreshLayout's reset keeps them off. The member count
    // is not fetched either.
    if (isKickedFromTopic()) {
        nameLabel_->setText(ui::localized(QStringLiteral("v2ChatViewController_RemoveTip"))
                                .arg(fromStd(topic->displayName())));
        return;
    }
    const int64_t count =
        core && core->room
            ? static_cast<int64_t>(core->room->topicMemberCount(TopicId(topic->uid())))
            : 0;
    refreshTopicName(count);
    setDragDropFileEnable(core && core->room && core->room->isGroupFileEnabled());
    // A count of 0 is taken to mean that the members are not loaded yet. The name appears with 0
    // at first, and the list is loaded on a queue so that the header does not wait for it. If
    // loading fails, the 0 stays until a later refresh tries again.
    if (count == 0 && core && core->room) {
        QPointer<V2ChatViewController> self(this);
        ExecutionHelper::invoke(
            [self, core, topic] {
                if (auto members = core->room->loadTopicMembers(TopicId(topic->uid()), true);
                    !members.ok()) {
                    LogHelper::logError(*members.error());
                    return;
                }
                const auto loaded =
                    static_cast<int64_t>(core->room->topicMemberCount(TopicId(topic->uid())));
                // Only the name line is updated. A full refreshLayout would come back here, and
                // with a count that is still 0 it would start the load once more, without end. Uid
                // and type are both compared because the user may have opened another chat in the
                // meantime.
                ui::onMain(self.data(), [self, topic, loaded] {
                    auto shown = self && self->context_ ? self->context_->target() : nullptr;
                    if (shown && shown->uid() == topic->uid() &&
                        shown->type() == ZuBMCharacterType::Topic)
                        self->refreshTopicName(loaded);
                });
            },
            ExecutionHelper::defaultQueue());
    }
}

// The new text may be wider or narrower, so the geometry is laid out again; the badge's place
// depends on the right edge of the name.
void V2ChatViewController::refreshTopicName(int64_t memberCount) {
    auto target = context_ ? context_->target() : nullptr;
    if (!target)
        return;
    nameLabel_->setText(ui::localized(QStringLiteral("v2ChatViewController_strDisplayName"))
                            .arg(fromStd(target->displayName()))
                            .arg(memberCount));
    layoutHeaderGeometry();
}

// File drops stay off for a service account, as refreshLayout left them. The panel button appears
// only when the account has a panel address.
void V2ChatViewController::refreshLayoutForPub() {
    auto account = asPublicAccount(context_->target());
    if (isPubHasPanel(account)) {
        headerButtons_.push_back(cachedButton(
            publicPanelButton_, QStringLiteral("public_panel"),
            &V2ChatViewController::onPublicPanelButtonClick,
            ui::localized(QStringLiteral("v2ChatViewController_CustomPanel"))));
    }
    setSignatureText(fromStd(account->desc()));
    portraitClickable_ = true;
}

void V2ChatViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutHeaderGeometry();
}

void V2ChatViewController::layoutHeaderGeometry() {
    // The name at its offset, the badge after it, the signature under it, the buttons at the
    // right edge.
    const int width = this->width();  // the header spans the view
    // Counts the buttons of the new list, not those on screen. Three buttons need three sizes and
    // two spacings; none needs 0, which the formula alone would turn into a negative spacing.
    const int count = static_cast<int>(headerButtons_.size());
    const int buttons =
        count == 0 ? 0 : count * kHeaderButtonSize + (count - 1) * kHeaderButtonSpacing;
    headerButtonContainer_->setGeometry(width - buttons - 16, 20, buttons, kHeaderButtonSize);
    // The 40 pixels are the 16 at the right edge and 24 between name and buttons. A name cut to
    // this width leaves 5 free pixels, then the 16 pixel badge, then 3 more before the first
    // button. In a very narrow view the room is 0, never negative.
    const int room = std::max(0, width - nameOffset_ - buttons - 40);
    nameLabel_->adjustSize();
    nameLabel_->setGeometry(nameOffset_, 12, std::min(nameLabel_->width(), room),
                            nameLabel_->height());
    // QRect::right() is the last column inside the name, so adding 6 leaves 5 empty ones.
    corpIconView_->move(nameLabel_->geometry().right() + 6, 15);
    signature_->setGeometry(nameOffset_, 36, room, 18);
}

// Compares the buttons on screen with headerButtons_ and changes them only if the sets differ, so
// that a refresh of the same chat does not make them flicker. Going from a contact to a stranger
// with any-chat mode on, one visible button against two wanted ones, hides the old one and places
// both anew from x = 0.
void V2ChatViewController::layoutHeaderButtons() {
    std::vector<QToolButton*> shown;
    for (QObject* child : headerButtonContainer_->children()) {
        auto* button = qobject_cast<QToolButton*>(child);
        // Asks for visibility relative to the container, so the answer is right even while the
        // whole chat view is hidden.
        if (button && button->isVisibleTo(headerButtonContainer_))
            shown.push_back(button);
    }
    const bool same = shown.size() == headerButtons_.size() &&
                      std::all_of(shown.begin(), shown.end(), [&](QToolButton* b) {
                          return std::find(headerButtons_.begin(), headerButtons_.end(), b) !=
                                 headerButtons_.end();
                      });
    // Done before the early return: with the same buttons the name or its offset may still have
    // changed.
    layoutHeaderGeometry();
    if (same)
        return;
    for (QToolButton* button : shown)
        button->hide();
    int x = 0;
    for (QToolButton* button : headerButtons_) {
        button->move(x, 0);
        button->show();
        x += kHeaderButtonSize + kHeaderButtonSpacing;
    }
}

// Disabling the two labels also stops their clicks, because eventFilter tests their enabled state.
void V2ChatViewController::setControlStatus(bool enabled) {
    compose_->setEnabled(enabled);
    for (QToolButton* button : headerButtons_)
        button->setEnabled(enabled);
    nameLabel_->setEnabled(enabled);
    portraitView_->setEnabled(enabled);
}

// Without a chat manager, core or signed-in user the answer is offline, so the handlers that ask
// first only add their offline line.
bool V2ChatViewController::isOnline() const {
    auto core = chatManager_ ? chatManager_->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    return user && user->statusType() != 5;
}

// True for a topic that no longer exists or in which the relation is anything but 2. For other
// kinds of chat and for no chat it is false.
bool V2ChatViewController::isKickedFromTopic() const {
    auto topic = asTopic(context_ ? context_->target() : nullptr);
    return topic && (!topic->isExisting() || topic->relation() != 2);
}

bool V2ChatViewController::isPubHasPanel(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto account = asPublicAccount(character);
    return account && account->panelUrl() && !account->panelUrl()->empty();
}

// Allows a mail click and records it, or refuses it when the last accepted click was for the same
// chat and at most kMailThrottleSeconds whole seconds ago. A refused click does not change the
// record, so repeated clicking cannot extend the wait. A click for another chat passes at once and
// replaces the record, since only one uid is remembered.
bool V2ChatViewController::isCanClickMail(int64_t uid) {
    const Date now = clock_->now();
    if (lastClickByUid_ != 0 && lastClickMailDate_) {
        const auto seconds = static_cast<int64_t>(
            std::floor(now.timeIntervalSince1970 - lastClickMailDate_->timeIntervalSince1970));
        if (seconds <= kMailThrottleSeconds && uid == lastClickByUid_) {
            LogHelper::log("clickMailBtn:second=" + std::to_string(seconds) + ";uid=" +
                           std::to_string(uid) + ";lastuid=" + std::to_string(lastClickByUid_));
            return false;
        }
    }
    lastClickMailDate_ = now;
    lastClickByUid_ = uid;
    return true;
}

// Tells the user in the chat itself why a button did nothing. Without a chat manager or an open
// chat the text is dropped.
void V2ChatViewController::addOfflineLine(const QString& text) {
    if (chatManager_ && context_)
        chatManager_->addOnetimeMessage(text, context_);
}

void V2ChatViewController::onAddFriendButtonClick() {
    if (!isOnline())
        return addOfflineLine(ui::localized(QStringLiteral("v2ChatViewController_OfflineAddContactTip")));
    actions_->showAddFriendWindowWithFriendInfo(context_ ? context_->target() : nullptr);
}

void V2ChatViewController::onCreateTopicButtonClick() {
    if (!isOnline())
        return addOfflineLine(ui::localized(QStringLiteral("v2ChatViewController_OfflineCreateTopicTip")));
    actions_->createDiscussGroup(context_ ? context_->target() : nullptr);
}

void V2ChatViewController::onAddTopicMemberButtonClick() {
    if (!isOnline())
        return addOfflineLine(
            ui::localized(QStringLiteral("v2ChatViewController_OfflineAddTopicMemberTip")));
    actions_->addTopicMember(asTopic(context_->target()));
}

void V2ChatViewController::onQuitTopicButtonClick() {
    if (!isOnline())
        return addOfflineLine(ui::localized(QStringLiteral("v2ChatViewController_OfflineQuitTopicTip")));
    actions_->onQuitTopic(asTopic(context_->target()));
}

// The offline test comes before isCanClickMail, so a click made offline does not use up the
// allowed one, and the user can send as soon as the connection is back.
void V2ChatViewController::onSendMailButtonClick() {
    if (!isOnline())
        return addOfflineLine(ui::localized(QStringLiteral("v2ChatViewController_OfflineSendMailTip")));
    auto target = context_ ? context_->target() : nullptr;
    if (!target || !isCanClickMail(target->uid()))
        return;
    if (auto group = asGroup(target))
        actions_->sendMailsForGroup(group);
    else if (auto topic = asTopic(target))
        actions_->sendMailsForTopic(topic);
}

// Works offline too, unlike the other topic actions. The popover is made on the first click, one
// for groups and one for topics, and kept together with its panel; only the target changes from
// click to click.
void V2ChatViewController::onMembersButtonClick() {
    auto target = context_ ? context_->target() : nullptr;
    const bool group = asGroup(target) != nullptr;
    const bool topic = !group && asTopic(target) != nullptr;
    IMemberPanel* panel = group ? groupMembers_.get() : topic ? topicMembers_.get() : nullptr;
    if (panel == nullptr) {
        LogHelper::log("member list of " + std::to_string(context_ ? context_->uid() : 0) +
                       " asked for; there is no member list for it");
        return;
    }
    CustomPopover*& popover = group ? groupPopover_ : topicPopover_;
    if (popover == nullptr) {
        popover = new CustomPopover(this);
        popover->setContentView(panel->view());
        panel->setPopover(popover);
    }
    // A popover that is still open is closed first, then shown at the button again, so a click
    // always ends with the list open for the current chat.
    if (popover->isShown())
        popover->closePopover();
    popover->showRelativeToView(memberButton_ ? static_cast<QWidget*>(memberButton_) : this,
                                CustomPopover::kMaxYEdge);
    panel->setTarget(target);
}

// Takes the click on the portrait and, except for a topic, on the name. portraitClickable_ is
// false for the file assistant and without a chat. A topic opens its rename action, and only while
// it still exists.
void V2ChatViewController::onPortraitClick() {
    auto target = context_ ? context_->target() : nullptr;
    if (!target || !portraitClickable_)
        return;
    if (asPerson(target))
        actions_->showPersonInfoWindow(target);
    else if (auto group = asGroup(target))
        actions_->showGroupInfoWindow(group, 0);
    else if (asPublicAccount(target))
        actions_->showPubInfoWindow(target);
    else if (auto topic = asTopic(target); topic && topic->isExisting())
        actions_->modifyTopicName(topic, window());
}

// ---- Right panel

void V2ChatViewController::onFileListButtonClick() {
    // The button is a toggle. Closing works offline, because the online test stands only on the
    // opening path; a refused opening returns before panel or window width are touched.
    if (rightPanel_->currentPanelSelect() == IChatRightPanel::kFileList) {
        rightPanel_->switchToPanel(IChatRightPanel::kNone);
        rightPanelHost_->hide();
    } else {
        if (!isOnline())
            return addOfflineLine(ui::localized(QStringLiteral("v2ChatViewController_OfflineFileList")));
        rightPanel_->switchToPanel(IChatRightPanel::kFileList);
        rightPanelHost_->show();
    }
    refreshLayoutForChatRightPanel();
}

void V2ChatViewController::onPublicPanelButtonClick() {
    if (rightPanel_->currentPanelSelect() == IChatRightPanel::kServicePanel) {
        rightPanel_->switchToPanel(IChatRightPanel::kNone);
        rightPanelHost_->hide();
    } else {
        if (!isOnline())
            return addOfflineLine(
                ui::localized(QStringLiteral("v2ChatViewController_OfflineOpenPubPanelTip")));
        rightPanel_->switchToPanel(IChatRightPanel::kServicePanel);
        rightPanelHost_->show();
    }
    refreshLayoutForChatRightPanel();
}

// Toggles the history panel. Changing the width makes the page lay out its text anew, so the page
// is told to record its position before the change and to update its scrollbar after it.
void V2ChatViewController::onShowMessageMgrClick() {
    page_->executeJavaScript(QStringLiteral("recordLastLocation();"));
    if (rightPanel_->currentPanelSelect() == IChatRightPanel::kHistory) {
        // History opened over the service-account panel gives way to that panel again; after any
        // other panel, closing history leaves the side empty.
        if (rightPanel_->lastPanelSelect() == IChatRightPanel::kServicePanel) {
            rightPanel_->switchToPanel(IChatRightPanel::kServicePanel);
            rightPanelHost_->show();
        } else {
            rightPanel_->switchToPanel(IChatRightPanel::kNone);
            rightPanelHost_->hide();
        }
    } else {
        rightPanel_->switchToPanel(IChatRightPanel::kHistory);
        rightPanelHost_->show();
    }
    refreshLayoutForChatRightPanel();
    page_->executeJavaScript(QStringLiteral("updateScrollbar();"));
}

// Fits the main window to the side panel, so callers must switch the panel and show or hide its
// host before calling. With a chat width of 700 and a panel that adds 250, the window becomes 950
// wide when open and 700 when closed. The left edge stays and the right one moves; a width the
// user dragged is replaced.
void V2ChatViewController::refreshLayoutForChatRightPanel() {
    // The host takes the width of the pane shown now.
    rightPanelHost_->setFixedWidth(std::max(0, rightPanel_->panelWidth()));
    if (!mainWindowRect_ || !moveMainWindow_)
        return;
    QRect frame = mainWindowRect_();
    const int width = rightPanel_->chatWidthInit() +
                      (rightPanelHost_->isVisibleTo(this) ? rightPanel_->panelAddWidth() : 0);
    frame.setWidth(width);
    // A zoomed window keeps its size, so the splitter divides the existing width between chat and
    // panel instead.
    if (isMainWindowZoomed_ && isMainWindowZoomed_()) {
        splitView_->updateGeometry();
        return;
    }
    moveMainWindow_(frame);
}

// Sets the side panel for a newly shown chat. The service panel opens only for pane index 1, an
// account with a panel address and a user who is online; in all other cases the panel left from
// the chat before is closed.
void V2ChatViewController::refreshLayoutForChatRightPanelInit(int32_t paneIndex) {
    auto target = context_ ? context_->target() : nullptr;
    if (paneIndex == 1 && isPubHasPanel(target) && isOnline()) {
        rightPanelHost_->show();
        rightPanel_->switchToPanel(IChatRightPanel::kServicePanel);
    } else {
        rightPanelHost_->hide();
        rightPanel_->switchToPanel(IChatRightPanel::kNone);
    }
    refreshLayoutForChatRightPanel();
}

void V2ChatViewController::focusEditor() {
    compose_->focus();
}

// Nothing is emptied here: the page loads from the server again and so shows what is left there.
void V2ChatViewController::clearMessageView() {
    if (context_)
        page_->loadMessagesFromServer(1);
}

// ---- Former-employee hint

void V2ChatViewController::showUnEmployeeHint(bool show, int64_t uid) {
    QPointer<V2ChatViewController> self(this);
    ui::onMainNow(self, [self, show, uid] {
        if (!self)
            return;
        if (!show) {
            self->hideHint();
            return;
        }
        if (!self->context_ || self->context_->uid() != uid ||
            self->context_->chatType() != ZUBMChatType::Person)
            return;
        // timers_ holds one handle for both purposes. Set while the bar is hidden, it means a
        // waiting show, which must not be started over by a repeated request; set while the bar is
        // visible, it means the waiting hide.
        if (self->timers_ && !self->isHintShown())
            return;  // a show is pending already
        self->timers_ = self->clock_->after(kHintShowDelay, self.data(), [self] {
            if (self)
                self->showHint();
        });
    });
}

// Replaces the show timer by the one that hides the bar after kHintShowTime. Without a signed-in
// user or a short corporation name, a general word for the organisation fills the text.
void V2ChatViewController::showHint() {
    timers_.reset();
    timers_ = clock_->after(kHintShowTime, this, [this] { hideHint(); });
    auto core = chatManager_ ? chatManager_->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    const auto shortName = user ? user->corpShortName() : std::nullopt;
    hintText_->setText(ui::localized(QStringLiteral("v2ChatViewController_ColleagueTip"))
                           .arg(shortName ? QString::fromStdString(*shortName)
                                          : ui::localized(QStringLiteral("v2ChatViewController_Organisation"))));
    hintBar_->show();
}

// The one way to take the bar down, used by the timer, the close button and showUnEmployeeHint.
// Resetting timers_ matters as much as hiding: a handle left behind would look like a waiting show
// and block the next request.
void V2ChatViewController::hideHint() {
    timers_.reset();
    hintBar_->hide();
}

// Tells whether the bar itself is switched on, even while the chat view is hidden. isVisible would
// then say no, and a running hide timer would be taken for a waiting show.
bool V2ChatViewController::isHintShown() const {
    return hintBar_->isVisibleTo(const_cast<V2ChatViewController*>(this));
}

void V2ChatViewController::closeHintBtnPressed() {
    QPointer<V2ChatViewController> self(this);
    ui::onMainNow(self, [self] {
        if (self)
            self->hideHint();
    });
}

}  // namespace quenda::app
