/*
 * Builds the area where a chat message is written: a toolbar row, a note line and a text editor
 * with mention completion, paste rules and drafts per chat. setContext swaps the chat by storing
 * the old draft, loading the new one and letting refreshLayout rebuild the toolbar. sendMSG turns
 * the document into message contents, possibly after picture uploads, and sendMessage hands them
 * to the chat manager; a picture chosen with the image button skips the document. The counter
 * conversion_ ties a late answer to the send that started it.
 */
#include "app/chat/compose/ComposeSlot.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/capture/SnipManager.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/compose/ComposeToolbar.h"
#include "app/chat/compose/EditorContents.h"
#include "app/chat/compose/EditorPasteDrop.h"
#include "app/chat/compose/EditorView.h"
#include "app/chat/compose/MentionCompletion.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/services/ChatRoomService.h"
#include "app/toolkit/AlertWindow.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/message/ZuBMChatContext.h"
#include "model/session/IZuBMEmoticons.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Both lengths are refused from this value on.
constexpr qsizetype kSendLimit = 20481;
// One object is the compose area, the editor others insert into and the host given to the toolbar
// slots. Its widgets hang in Qt's parent tree below deps.parent, while the object itself belongs
// to the unique_ptr from makeComposeEditor. The two lifetimes are separate, so late callbacks
// carry a QPointer guard or a weak reference to alive_.
class ComposeEditor : public IChatCompose, public IChatEditor, public IComposeHost {
  public:
    explicit ComposeEditor(const ChatSlotDeps& deps)
        : manager_(deps.chatManager), services_(deps.services), view_(new QWidget(deps.parent)) {
        view_->setObjectName(QStringLiteral("composeArea"));
        view_->setMinimumHeight(150);
        // Without autoFillBackground a plain child widget would not paint the white Window colour
        // set below.
        view_->setAutoFillBackground(true);
        QPalette palette = view_->palette();
        palette.setColor(QPalette::Window, Qt::white);
        view_->setPalette(palette);
        auto* layout = new QVBoxLayout(view_);
        layout->setContentsMargins(12, 4, 12, 8);
        layout->setSpacing(2);
        toolBarContainer_ = new QWidget(view_);
        toolBarContainer_->setObjectName(QStringLiteral("composeToolbar"));
        toolBarContainer_->setFixedHeight(ComposeToolBarButton::kSize);
        auto* row = new QHBoxLayout(toolBarContainer_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(toolBarContainer_);
        // Why the editor takes no text, while it takes none.
        readOnlyNote_ = new QLabel(view_);
        readOnlyNote_->setObjectName(QStringLiteral("composeReadOnlyNote"));
        // Plain text keeps Qt from reading markup into the localized sentence.
        readOnlyNote_->setTextFormat(Qt::PlainText);
        readOnlyNote_->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
        readOnlyNote_->hide();
        layout->addWidget(readOnlyNote_);
        editor_ = new EditorView(view_);
        layout->addWidget(editor_);
        editor_->onSend = [this] { sendMSG(); };
        installPasteAndDrop();
        // The completion gets a function rather than the core itself, so it sees whatever core the
        // manager has at the time of asking, or null without a manager.
        completion_ = new MentionCompletion(editor_, [this] {
            return manager_ ? manager_->core() : std::shared_ptr<const ChatServices>();
        });
        editor_->keyFilter = [this](QKeyEvent* event) { return completion_->keyPress(event); };
        // The completion's hooks: before every change the list's Return waits for the change;
        // after it, in group and discussion-group chats, the "@" text is looked up again.
        editor_->onWillChangeText = [this] {
            if (completion_->sendOrAt() != MentionCompletion::kChanging)
                completion_->setSendOrAt(MentionCompletion::kChanging);
        };
        editor_->onDidChangeText = [this] {
            if (!mentionChat())
                return;
            // The search has to run first, because its outcome decides what Return does next:
            // kPick when there are hits, kPassOn when there are none.
            completion_->complete();
            completion_->setSendOrAt(completion_->hasSearchResult() ? MentionCompletion::kPick
                                                                    : MentionCompletion::kPassOn);
        };
        editor_->onMousePressed = [this] {
            if (completion_->showAutoComplete())
                completion_->closeCompletePop();
        };
        editor_->onEndEditing = [this] {
            if (mentionChat())
                completion_->closeCompletePop();
        };
        // Gives 0 and 0 while no chat is shown.
        editor_->logTarget = [this] {
            return std::pair<int64_t, int>{context_ ? context_->uid() : 0,
                                           context_ ? int(context_->chatType()) : 0};
        };
        // A member list or the chat page asks for a mention of someone, the chat page's menu
        // for a quoted reply.
        QPointer<QObject> guard(editor_);
        // Notifications are registered under `this`, the key by which the destructor removes them.
        // The work itself is passed through ui::onMain, since it changes the editor's widgets.
        NotificationCenter::defaultCenter().addObserver(
            this, "atSendNotification", nullptr,
            [guard, this](const NotificationCenter::Notification& n) {
                auto mention = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(contentOf(n));
                if (mention)
                    ui::onMain(guard, [this, mention] { onAtNotify(mention); });
            });
        NotificationCenter::defaultCenter().addObserver(
            this, "ReplyNotification", nullptr,
            [guard, this](const NotificationCenter::Notification& n) {
                auto reply = std::dynamic_pointer_cast<ZuBMMessageContentReply>(contentOf(n));
                auto it = n.userInfo.find("image");
                // The pointer form of any_cast returns null for a value of another type instead of
                // throwing, so a wrongly typed image ends in the check below.
                const QImage* image =
                    it == n.userInfo.end() ? nullptr : std::any_cast<QImage>(&it->second);
                // The lambda takes its own QImage because the pointer leads into the
                // notification's userInfo, which need not outlive this callback. QImage shares its
                // pixels, so the copy is cheap.
                if (reply && image && !image->isNull())
                    ui::onMain(guard, [this, reply, picture = *image] { onReplyNotify(reply, picture); });
            });
    }
    // Takes the message out of a notification, or null when the key is absent or holds another
    // type. std::any matches the stored type exactly: a poster has to store a
    // ZuBMMessageContentPtr, as a shared_ptr to a derived content class would come back as null
    // here. Callers then narrow the result with dynamic_pointer_cast.
    static ZuBMMessageContentPtr contentOf(const NotificationCenter::Notification& n) {
        auto it = n.userInfo.find("message");
        if (it == n.userInfo.end())
            return nullptr;
        const auto* content = std::any_cast<ZuBMMessageContentPtr>(&it->second);
        return content ? *content : nullptr;
    }
    ~ComposeEditor() override { NotificationCenter::defaultCenter().removeObserver(this); }
    // Pasted and dropped files, pictures, links and text go by the draft's rules.
    void installPasteAndDrop() {
        // The rules are handed over as lambdas that read the members at call time. When
        // refreshLayout changes stranger_ or dragDisable_, the next paste or drop therefore
        // follows the new values without a new installation.
        EditorPasteDrop::Editor paste;
        paste.appendImage = [this](const QString& path, const QString& description) {
            appendImageByPath(path, description);
        };
        paste.isStranger = [this] { return stranger_; };
        paste.dragDisable = [this] { return dragDisable_; };
        paste.context = [this] { return context_; };
        paste.customFolder = [] {
            auto emoticons = CustomEmoticons::current();
            return emoticons ? QString::fromStdString(emoticons->getEmotionPath()) : QString();
        };
        paste.isBuiltInEmotion = [this](const QString& path) {
            // The folder comes from a toolbar slot that may be empty; in that case no picture
            // counts as built in, because the && below stops before calling it.
            const auto& folder = ComposeToolbarSlots::shared().emotionFolder;
            auto core = manager_ ? manager_->core() : nullptr;
            auto emoticons = core && core->room ? core->room->emoticons() : nullptr;
            return folder && EditorView::checkEmotion(emoticons.get(), path, folder());
        };
        paste.pasteOwnCopy = [this](const QMimeData* data) { return editor_->insertOwnCopy(data); };
        // A pasted "@" text opens the member list (group and discussion-group chats).
        paste.mentionSearch = [this] {
            // The constructor installs these rules before it creates completion_, so the pointer
            // is still null at that moment.
            if (!completion_)
                return;
            completion_->complete();
            completion_->setSendOrAt(completion_->hasSearchResult() ? MentionCompletion::kPick
                                                                    : MentionCompletion::kPassOn);
        };
        paste.text = editor_;
        // The menu's Paste takes the same rules as the paste key.
        editor_->pasteHandler = [paste](const QMimeData* data) {
            return EditorPasteDrop::paste(data, paste);
        };
        EditorPasteDrop::install(editor_, std::move(paste));
    }

    QWidget* view() override { return view_; }
    void setDelegate(IChatEditorDelegate* delegate) override { delegate_ = delegate; }

    // Three cases: the identical context just refreshes the layout; a new context for the same
    // chat replaces the pointer and leaves document and running conversion alone; a different chat
    // swaps the drafts. In the second case a send in progress still completes, and sendMessage
    // uses the new context.
    void setContext(const ChatUIContextPtr& context) override {
        if (context != context_ && sameChat(context, context_)) {
            // The same chat in a context made anew (a sign-in rebuilds the chat list): what
            // is being written stays, with its undo.
            context_ = context;
            completion_->setContext(context_);
        } else if (context != context_) {
            // The draft of the chat left is kept as a copy of the document, attachments
            // included (its text as the context's editing text).
            if (context_) {
                // An empty document skips draftText. Whenever the text comes out empty, a draft
                // stored earlier for this chat is erased too, so old text does not return on the
                // next visit.
                const QString text = editor_->document()->isEmpty() ? QString() : editor_->draftText();
                context_->setEditingText(text);
                if (text.isEmpty())
                    drafts_.erase(context_.get());
                else
                    drafts_[context_.get()] = {context_, std::unique_ptr<QTextDocument>(editor_->document()->clone())};
            }
            context_ = context;
            // A conversion under way belongs to the chat left: its answer is dropped.
            endConversion();
            completion_->setContext(context_);
            // Drafts whose context is gone are dropped before the lookup. The map is keyed by
            // address, and a new context could be allocated where a dead one was and would
            // otherwise be shown the dead one's text.
            std::erase_if(drafts_, [](const auto& entry) { return entry.second.owner.expired(); });
            auto draft = context_ ? drafts_.find(context_.get()) : drafts_.end();
            if (draft != drafts_.end()) {
                // release() gives the document up before the entry is erased; otherwise the erase
                // would delete the document the editor has just been given.
                editor_->showDocument(draft->second.document.release());
                drafts_.erase(draft);
            } else {
                editor_->clear();
            }
            editor_->moveCursor(QTextCursor::End);
            // Clearing the stacks keeps undo from reaching back past the switch into what was
            // loaded or cleared here.
            editor_->document()->clearUndoRedoStacks();
        }
        refreshLayout();
    }
    // Compares type and uid together, so a group 42 and a discussion group 42 are different chats.
    // A missing context or target never counts as the same chat, which sends setContext down the
    // draft-swapping path.
    static bool sameChat(const ChatUIContextPtr& a, const ChatUIContextPtr& b) {
        if (!a || !b || !a->target() || !b->target())
            return false;
        return a->chatType() == b->chatType() && a->target()->uid() == b->target()->uid();
    }
    // The toolbar row and the editor's settings for the chat shown, rebuilt from scratch: the
    // face button alone, then what the chat's kind and the user's relation to it allow, then
    // the history button.
    void refreshLayout() override {
        // The mention list of another chat closes.
        auto shown = context_ ? context_->target() : nullptr;
        // A list stays open when chat type and uid still match, as after a context made anew for
        // the same chat.
        if (completion_->isOpen() &&
            (!shown || completion_->tagetUid() != shown->uid() ||
             completion_->chatType() != context_->chatType()))
            completion_->closeCompletePop();
        // The strictest values come first: no files, no completion. The branches below then grant
        // what the chat allows, so a branch that grants nothing, such as the one for strangers,
        // needs no code to forbid it.
        dragDisable_ = true;
        stranger_ = false;
        showAutoComplete_ = false;
        readOnlyReason_.clear();
        for (QAbstractButton* button : toolBarButtons_) {
            // deleteLater waits for the event loop, so without hide() the old buttons would remain
            // visible beside the new ones until then.
            button->hide();
            button->deleteLater();
        }
        toolBarButtons_.clear();
        emotionBtn_ = createToolBarButton(QStringLiteral("face"),
                                          QStringLiteral("v2ChatEditorViewController_FaceTip"),
                                          &ComposeEditor::onEmotionButtonClick);
        // The order of pushes into toolBarButtons_ is the order on screen, because the loop at the
        // end adds them to the row as they stand in the vector.
        toolBarButtons_.push_back(emotionBtn_);
        if (auto target = context_ ? context_->target() : nullptr) {
            auto core = manager_ ? manager_->core() : nullptr;
            if (auto person = asPerson(target)) {
                // With any-chat mode on, the relation does not matter and the full set of a friend
                // applies. With it off, relation values 0 and 1 mark a stranger, for whom
                // dragDisable_ stays true.
                if (!context_->isAnyChatModeEnabled() &&
                    (person->relation() == 0 || person->relation() == 1))
                    stranger_ = true;  // only the face button, no files
                else
                    updateLayoutForFriend();
            } else if (auto group = asGroup(target)) {
                // Set before the membership test, because updateLayoutForMember(false) calls
                // setEnabled(false), which already draws the note from this key.
                readOnlyReason_ = QStringLiteral("v2ChatEditorViewController_NotGroupMemberTip");
                // value_or(false) treats an unknown membership like none, and so does a missing
                // core or room.
                updateLayoutForMember(core && core->room &&
                                      core->room->isMyGroup(GroupId(group->uid())).value_or(false));
            } else if (auto topic = asTopic(target)) {
                readOnlyReason_ = QStringLiteral("v2ChatEditorViewController_NotTopicMemberTip");
                updateLayoutForMember(core && core->room &&
                                      core->room->isMyTopic(TopicId(topic->uid())).value_or(false));
            } else if (auto pub = asPublicAccount(target)) {
                readOnlyReason_ = QStringLiteral("v2ChatEditorViewController_NotFollowedTip");
                if (core && core->room &&
                    core->room->isMyPub(PublicAccountId(pub->uid())).value_or(false))
                    updateLayoutForNormalConversation();
                else
                    setEnabled(false);
            }
        }
        // Created after the branches above, so a setEnabled(false) made there did not reach it:
        // the history button stays usable in a chat the user cannot write to.
        toolBarButtons_.push_back(createToolBarButton(
            QStringLiteral("mesmgr"), QStringLiteral("v2ChatEditorViewController_MesmgrTip"),
            &ComposeEditor::onShowMessageManager));
        // Passed on this late because updateLayoutForMember is what turns the flag on for members.
        completion_->setShowAutoComplete(showAutoComplete_);
        // The constructor gave the container a QHBoxLayout, which is what the static_cast relies
        // on.
        auto* row = static_cast<QHBoxLayout*>(toolBarContainer_->layout());
        for (QAbstractButton* button : toolBarButtons_) {
            row->addWidget(button, 0, Qt::AlignTop);
            button->show();
        }
        showReadOnlyNote();
    }
    // Switches writing on or off together with the buttons made so far. During a conversion the
    // editor is read-only anyway, so the wish is stored in wasReadOnly_ and endConversion applies
    // it; setting the editor directly would be overwritten there, or would let text change while
    // pictures upload.
    void setEnabled(bool enabled) override {
        if (converting_)
            wasReadOnly_ = !enabled;  // taken up when the conversion ends
        else
            editor_->setReadOnly(!enabled);
        for (QAbstractButton* button : toolBarButtons_)
            button->setEnabled(enabled);
        showReadOnlyNote();
    }
    // The line under the toolbar saying why the chat takes no text: shown while the chat's
    // editor is read-only for the user's relation to the chat (not while a picture converts).
    void showReadOnlyNote() {
        // While a picture converts, the editor's own flag says read-only for another reason, so
        // the state remembered from before, or updated by setEnabled, is used instead.
        const bool readOnly = converting_ ? wasReadOnly_ : editor_->isReadOnly();
        const bool show = readOnly && !readOnlyReason_.isEmpty();
        if (show)
            readOnlyNote_->setText(ui::localized(readOnlyReason_));
        readOnlyNote_->setVisible(show);
    }
    // Whether files may be dropped on or pasted into the editor.
    void setDragDropFileEnable(bool enabled) { dragDisable_ = !enabled; }
    void focus() override {
        ui::onMain(QPointer<QObject>(editor_), [editor = QPointer<QTextEdit>(editor_)] {
            // Checked again here because the editor may be gone by the time the lambda runs.
            if (editor)
                editor->setFocus();
        });
    }
    IChatEditor* editor() override { return this; }

    // IComposeHost
    ChatUIContextPtr currentContext() const override { return context_; }
    QAbstractButton* emotionButton() override { return emotionBtn_; }
    bool dragDisable() const override { return dragDisable_; }
    std::shared_ptr<ChatManager> chatManager() const override { return manager_; }
    std::shared_ptr<SessionServices> services() const override { return services_; }

    bool mentionChat() const {
        return context_ && (context_->chatType() == ZUBMChatType::Group ||
                            context_->chatType() == ZUBMChatType::Topic);
    }
    MentionCompletion& completion() { return *completion_; }
    // Also false while a send waits for its uploads, since sendMSG makes the editor read-only for
    // that time.
    bool isEditable() const override { return !editor_->isReadOnly(); }
    QString friendType() const override {
        return stranger_ ? QStringLiteral("user_stranger") : QStringLiteral("user_friend");
    }
    // A picture handed to the editor (a screen capture) goes in at the selection.
    void appendImageByPath(const QString& path, const QString& description) override {
        editor_->appendImageByPath(path, description);
        editor_->setFocus();
    }

    // Puts the mention at the selection, drawn in the editor's font, and records the person as
    // recently mentioned in the chat's group or discussion group.
    void onAtNotify(const std::shared_ptr<ZuBMMessageContentGroupAt>& mention) {
        // A mention that arrives during a conversion is dropped as well, since the editor is
        // read-only then. onReplyNotify applies the same test.
        if (!context_ || editor_->isReadOnly())
            return;
        const QTextCursor cursor = editor_->textCursor();
        // Passes start and length rather than two ends: a selection from 5 to 9 gives 5 and 4, and
        // a bare cursor gives length 0, so nothing is replaced.
        editor_->appendAtInfoImage(
            EditorView::mentionImage(QString::fromStdString(mention->displayname), editor_->font()),
            mention, cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
        if (auto core = manager_ ? manager_->core() : nullptr) {
            const int64_t uid = context_->uid();
            if (context_->chatType() == ZUBMChatType::Group && core->room)
                core->room->addGroupMention(UserId(mention->imid), GroupId(uid));
            else if (context_->chatType() == ZUBMChatType::Topic && core->room)
                core->room->addTopicMention(UserId(mention->imid), TopicId(uid));
        }
        editor_->setFocus();
    }
    void onReplyNotify(const std::shared_ptr<ZuBMMessageContentReply>& reply, const QImage& image) {
        if (!context_ || editor_->isReadOnly())
            return;
        editor_->appendImage(image, reply);
        editor_->setFocus();
    }

  private:
    using Action = void (ComposeEditor::*)();

    ComposeToolBarButton* createToolBarButton(const QString& image, const QString& toolTipKey,
                                              Action action) {
        auto* button = new ComposeToolBarButton(image, ui::localized(toolTipKey), toolBarContainer_);
        // Using view_ as the context object ends the connection with the view. The member pointer
        // lets one helper serve buttons with different actions.
        QObject::connect(button, &QAbstractButton::clicked, view_, [this, action] { (this->*action)(); });
        return button;
    }
    // The picture and screen-capture buttons.
    void updateLayoutForNormalConversation() {
        toolBarButtons_.push_back(createToolBarButton(
            QStringLiteral("image"), QStringLiteral("v2ChatEditorViewController_ImageTip"),
            &ComposeEditor::onImageButtonClick));
        toolBarButtons_.push_back(createToolBarButton(
            QStringLiteral("capture"), QStringLiteral("v2ChatEditorViewController_CaptureTip"),
            &ComposeEditor::onCaptureButtonClick));
    }
    ComposeToolBarButton* fileButton() {
        return createToolBarButton(QStringLiteral("sendfile"),
                                   QStringLiteral("v2ChatEditorViewController_SendFileTip"),
                                   &ComposeEditor::onSendFileButtonClick);
    }
    void updateLayoutForFriend() {
        updateLayoutForNormalConversation();
        toolBarButtons_.push_back(fileButton());
        setDragDropFileEnable(true);
    }
    // A group or a discussion group: members get pictures, files when group files are on, the
    // message-scheme button and mention completion; others a read-only editor.
    void updateLayoutForMember(bool member) {
        if (!member) {
            setEnabled(false);
            return;
        }
        updateLayoutForNormalConversation();
        auto core = manager_ ? manager_->core() : nullptr;
        if (core && core->room && core->room->isGroupFileEnabled()) {
            toolBarButtons_.push_back(fileButton());
            setDragDropFileEnable(true);
        }
        // The slot may be empty, and its function may return null; in both cases the toolbar
        // simply has no scheme button.
        if (const auto& makeScheme = ComposeToolbarSlots::shared().schemeButton)
            if (DropDownButton* scheme = makeScheme(*this, toolBarContainer_)) {
                scheme->setFixedSize(ComposeToolBarButton::kSize, ComposeToolBarButton::kSize);
                toolBarButtons_.push_back(scheme);
            }
        showAutoComplete_ = true;
    }

    void onEmotionButtonClick() {
        if (const auto& picker = ComposeToolbarSlots::shared().emotionPicker)
            picker(*this);
        else
            log("no emoticon picker to open");
    }
    void onCaptureButtonClick() { SnipManager::sharedInstance().startCapture(); }
    void onShowMessageManager() {
        if (delegate_)
            delegate_->onShowMessageMgrClick();
    }
    // A missing manager or core counts as offline.
    bool online() const {
        auto core = manager_ ? manager_->core() : nullptr;
        return core && core->isOnLine();
    }
    // A new open panel as a sheet of the compose area's window; one still showing is closed.
    ZuOpenPanel* newOpenPanel() {
        // The QPointer turns null if Qt deletes the panel on its own, so this branch does not
        // touch a dead dialog. Afterwards openDlg_ is overwritten and the old panel is left to
        // deleteLater.
        if (openDlg_) {
            openDlg_->reject();
            openDlg_->hide();
            openDlg_->deleteLater();
        }
        openDlg_ = ZuOpenPanel::openPanel(view_->window());
        openDlg_->setObjectName(QStringLiteral("composeOpenPanel"));
        // The panel must survive its own closing, because the accepted handlers still read
        // selectedFiles from it. It then stays until the next opening replaces it or Qt deletes
        // it.
        openDlg_->setAttribute(Qt::WA_DeleteOnClose, false);
        openDlg_->setWindowModality(Qt::WindowModal);
        return openDlg_;
    }
    // One picture of at most a million bytes, sent at once on its own; the editor keeps what
    // is written.
    void onImageButtonClick() {
        if (!online()) {
            oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSendImageTip")));
            return;
        }
        ZuOpenPanel* panel = newOpenPanel();
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setNameFilter(QStringLiteral("(*.png *.gif *.jpg *.jpeg *.bmp)"));
        QPointer<ZuOpenPanel> guard(panel);
        QObject::connect(panel, &QFileDialog::accepted, view_, [this, guard] {
            // The first file is enough, as the ExistingFile mode lets the user pick one.
            if (guard && !guard->selectedFiles().isEmpty())
                sendPictureFile(guard->selectedFiles().first());
        });
        panel->open();
    }
    void sendPictureFile(const QString& path) {
        // Reading one byte past the limit tells a picture that is too large without reading
        // all of it.
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(kPictureLimit + 1);
        if (bytes.size() > kPictureLimit) {
            ui::Alert::beginSheet(
                {ui::localized(QStringLiteral("v2ChatEditorViewController_ErrorTip")),
                 ui::localized(QStringLiteral("global_OK")), {}, {},
                 ui::localized(QStringLiteral("v2ChatEditorViewController_ImageOver"))},
                view_->window(), [](int) {});
            log("picture over the limit: " + path.toStdString());
            return;
        }
        auto core = manager_ ? manager_->core() : nullptr;
        // The room is used for uploading just when it has resources; otherwise the pointer stays
        // null and shares the failure path with an empty file.
        auto resource = core && core->room && core->room->hasResources() ? core->room : nullptr;
        if (bytes.isEmpty() || !resource) {
            showImageFail();
            log(std::string("图片发送失败: ") + (bytes.isEmpty() ? "unreadable " : "no resource ") +
                path.toStdString());
            return;
        }
        // suffix() is the part after the last dot, with its case kept: "a.b.PNG" gives "PNG".
        const std::string type = QFileInfo(path).suffix().toStdString();
        QPointer<QWidget> guard(view_);
        resource->uploadPicture(
            std::vector<uint8_t>(bytes.begin(), bytes.end()),
            [this, guard, type](std::optional<std::string> fileID, ErrorPtr error) {
                // The answer may arrive on another thread, so the messages and alerts are moved to
                // the main one, guarded by the view.
                ui::onMain(guard, [this, fileID, error, type] {
                    // An empty id is treated like an error, since the message would have nothing
                    // to point to.
                    if (error || !fileID || fileID->empty()) {
                        log("uploadImageResource fail: " + (error ? error->description : std::string("no id")));
                        showImageFail();
                        return;
                    }
                    sendPictureMsg(*fileID, type);
                });
            });
    }
    void sendPictureMsg(const std::string& fileID, const std::string& type) {
        auto picture = std::make_shared<ZuBMMessageContentPicture>();
        picture->fileID = fileID;
        picture->type = type;
        // false keeps the editor's content, because this picture did not come from the document.
        sendMessage({picture}, false);
    }
    void showImageFail() {
        ui::Alert::beginSheet(
            {ui::localized(QStringLiteral("v2ChatEditorViewController_ImageFail")),
             ui::localized(QStringLiteral("global_OK")), {}, {},
             ui::localized(QStringLiteral("v2ChatEditorViewController_TryLater"))},
            view_->window(), [](int) {});
    }
    // Several files of any type go to the chat page's file sending, to be sent without asking.
    void onSendFileButtonClick() {
        if (!online()) {
            oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSendFileTip")));
            return;
        }
        ZuOpenPanel* panel = newOpenPanel();
        panel->setFileMode(QFileDialog::ExistingFiles);
        QPointer<ZuOpenPanel> guard(panel);
        QObject::connect(panel, &QFileDialog::accepted, view_, [this, guard] {
            // The chat is read when the user accepts, not when the panel opened; with no chat at
            // that moment nothing is posted.
            if (!guard || !context_)
                return;
            std::vector<std::string> paths;
            for (const QString& path : guard->selectedFiles())
                paths.push_back(path.toStdString());
            // This class does not send the files itself: paths and context travel in the
            // notification to whoever observes FilesHandedOver.
            NotificationCenter::defaultCenter().post(
                ChatEvent::FilesHandedOver::kName, nullptr,
                ChatEvent::FilesHandedOver{std::move(paths), context_, true}.payload());
        });
        panel->open();
    }

    void log(const std::string& what) const {
        LogHelper::log("compose send to " + std::to_string(context_ ? context_->uid() : 0) +
                       " type " + std::to_string(context_ ? int(context_->chatType()) : 0) +
                       ": " + what);
    }
    void oneTimeLine(const QString& text) {
        // Without a manager or a chat there is no place to show the line, and the text is dropped.
        if (manager_ && context_)
            manager_->addOnetimeMessage(text, context_);
    }

    // The send action: the checks in order, each refusal keeps the editor's content. The
    // pictures are uploaded before the last checks; meanwhile the editor is read-only, so a
    // second Return sends nothing more.
    void sendMSG() {
        // converting_ covers the time between Return and the answer, so the same text is not
        // converted twice.
        if (!context_ || converting_)
            return;
        const QString text = editor_->draftText();
        if (text.trimmed().isEmpty()) {
            log("发送内容为空");
            return;
        }
        // size() counts UTF-16 units, so 20480 pass and 20481 are refused. This cheap test comes
        // before the uploads; the body length is tested again later, because the converted
        // contents can measure differently from the draft text.
        if (text.size() >= kSendLimit) {
            oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_TextOver")));
            log("text over");
            return;
        }
        auto core = manager_ ? manager_->core() : nullptr;
        auto room = core ? core->room : nullptr;
        EditorView::PictureUploads uploads;
        // Without resources `uploads` stays an empty function, and getMessageContent is given it
        // in that form. The lambda holds the room by shared_ptr, which keeps it alive for the
        // uploads.
        if (room && room->hasResources())
            uploads = [room](std::vector<ImageUploadItem> items,
                             IChatRoomService::PicturesAnswer done) {
                room->uploadPictures(std::move(items), std::move(done));
            };
        // The flag, the remembered state and the generation are set before getMessageContent,
        // because its callback may run inside that very call and endConversion relies on them.
        converting_ = true;
        wasReadOnly_ = editor_->isReadOnly();
        editor_->setReadOnly(true);
        // Example: the first send makes this 1. If the chat changes while pictures upload,
        // endConversion makes it 2, and the answer that still carries 1 is ignored.
        const uint64_t generation = ++conversion_;
        editor_->getMessageContent(
            std::move(uploads), room ? room->emoticons() : nullptr,
            [this, alive = std::weak_ptr<bool>(alive_),
             generation](std::optional<std::vector<ZuBMMessageContentPtr>> contents) {
                // alive is tested first: once it has expired, conversion_ belongs to a destroyed
                // object and must not be read.
                if (alive.expired() || generation != conversion_)
                    return;  // the compose area is gone, or the chat changed meanwhile
                // Runs before the results are judged, so the editor gets its former state back on
                // failure, refusal and success alike. It also raises conversion_, which turns a
                // second answer or the timer below into a no-op.
                endConversion();
                if (!contents) {
                    showImageFail();
                    log("图片发送失败");
                    return;
                }
                const size_t body = ZuBMChatContext::getBodyLength(*contents);
                if (body >= size_t(kSendLimit)) {
                    oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_TextOver")));
                    log("body over");
                    return;
                }
                if (body == 0) {
                    oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_UnsupportedCharacters")));
                    log("body empty");
                    return;
                }
                // The editor is cleared inside sendMessage and not here, as the connection may
                // have dropped during the uploads and the text has to stay then.
                sendMessage(std::move(*contents), true);
            });
        // An upload that never answers (its service went away) fails the send after a while
        // instead of leaving the editor read-only.
        if (converting_ && generation == conversion_)
            QTimer::singleShot(kUploadWaitMs, view_, [this, alive = std::weak_ptr<bool>(alive_), generation] {
                // The timer is never stopped, so it has to recognise that its send is over. A
                // newer send may be converting by then, which the generation tells apart.
                if (alive.expired() || !converting_ || generation != conversion_)
                    return;
                endConversion();
                showImageFail();
                log("图片发送失败: no upload answer");
            });
    }
    // Does nothing without a running conversion, so setContext can call it on every change of
    // chat. Otherwise it restores the read-only state and makes callbacks of the current
    // generation stale.
    void endConversion() {
        if (!converting_)
            return;
        converting_ = false;
        ++conversion_;
        editor_->setReadOnly(wasReadOnly_);
    }

    // The hand-off: offline keeps everything, else the editor empties and the chat manager
    // sends.
    void sendMessage(std::vector<ZuBMMessageContentPtr> contents, bool clearEditor) {
        auto core = manager_ ? manager_->core() : nullptr;
        if (!core || !core->isOnLine()) {
            oneTimeLine(
                ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSendMsgTip")));
            log("StatusOffline");
            return;
        }
        if (clearEditor) {
            editor_->clear();
            // Clears the undo history along with the text, so that undo does not bring a sent
            // message back into the editor.
            editor_->document()->clearUndoRedoStacks();
        }
        log("sent");
        // The chat is the one in context_ at this moment; for text, setContext drops the
        // conversion when another chat is shown, so it is still the chat the text was written in.
        manager_->sendMessages(std::move(contents), context_, nullptr);
    }

    static constexpr qsizetype kPictureLimit = 1000000;
    static constexpr int kUploadWaitMs = 30000;

    std::shared_ptr<ChatManager> manager_;
    std::shared_ptr<SessionServices> services_;
    QWidget* view_;
    QWidget* toolBarContainer_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QString readOnlyReason_;  // the key of the note's text for the chat shown ("" for none)
    std::vector<QAbstractButton*> toolBarButtons_;
    QAbstractButton* emotionBtn_ = nullptr;
    // A QPointer because the panel can be destroyed with its window while this object still refers
    // to it.
    QPointer<ZuOpenPanel> openDlg_;
    bool dragDisable_ = true;
    bool showAutoComplete_ = false;
    EditorView* editor_;
    MentionCompletion* completion_ = nullptr;
    IChatEditorDelegate* delegate_ = nullptr;
    ChatUIContextPtr context_;
    bool stranger_ = false;
    // A send waiting for its pictures' uploads, and the editor's state before it.
    bool converting_ = false;
    bool wasReadOnly_ = false;
    // Raised when a send starts and again when it ends, so a callback is current exactly while its
    // own number stands here.
    uint64_t conversion_ = 0;
    // The value is never read. Callbacks hold weak pointers to it, and these expire when this
    // object is destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The unsent drafts of the chats not shown, by their context.
    struct Draft {
        // Weak, so a stored draft does not keep a closed chat's context alive; expired() is what
        // marks the entry for removal in setContext.
        std::weak_ptr<ChatUIContext> owner;
        // Owned here until the chat is shown again and setContext releases it to the editor.
        std::unique_ptr<QTextDocument> document;
    };
    // Keyed by raw address for lookup alone; the pointer is not dereferenced, as the context may
    // already be gone.
    std::map<const ChatUIContext*, Draft> drafts_;
};

}  // namespace

std::unique_ptr<IChatCompose> makeComposeEditor(const ChatSlotDeps& deps) {
    return std::make_unique<ComposeEditor>(deps);
}

// Puts the factory into the slot, so no editor exists until the chat window calls it with its
// dependencies.
void installComposeEditor(ChatWindowSlots& windowSlots) {
    windowSlots.compose = makeComposeEditor;
}

}  // namespace quenda::app
