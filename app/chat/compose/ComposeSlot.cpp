#include "app/chat/compose/ComposeSlot.h"

#include <QImage>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/chat/ChatCore.h"
#include "app/chat/ChatManager.h"
#include "app/chat/compose/EditorContents.h"
#include "model/entity/ZuBMPerson.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/message/ZuBMChatContext.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Both lengths are refused from this value on.
constexpr qsizetype kSendLimit = 20481;
// The character-format property that ties an inline mention to its content (its index in the
// editor's list of mentions, plus one).
constexpr int kMentionProperty = QTextFormat::UserProperty + 1;

// The message editor: Return or Enter asks for a send while it is editable, Ctrl+Return puts a
// line break.
class EditorView : public QTextEdit {
  public:
    explicit EditorView(QWidget* parent) : QTextEdit(parent) {
        setObjectName(QStringLiteral("composeEditor"));
        setAcceptRichText(false);
        setFrameShape(QFrame::NoFrame);
    }
    std::function<void()> onSend;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool newline = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (newline && (event->modifiers() & Qt::ControlModifier)) {
            textCursor().insertText(QStringLiteral("\n"));
            return;
        }
        if (newline && !isReadOnly()) {
            if (onSend)
                onSend();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }
};

class ComposeEditor : public IChatCompose, public IChatEditor {
  public:
    explicit ComposeEditor(const ChatSlotDeps& deps)
        : manager_(deps.chatManager), view_(new QWidget(deps.parent)) {
        view_->setObjectName(QStringLiteral("composeArea"));
        view_->setMinimumHeight(120);
        view_->setAutoFillBackground(true);
        QPalette palette = view_->palette();
        palette.setColor(QPalette::Window, Qt::white);
        view_->setPalette(palette);
        auto* layout = new QVBoxLayout(view_);
        layout->setContentsMargins(12, 8, 12, 8);
        editor_ = new EditorView(view_);
        layout->addWidget(editor_);
        editor_->onSend = [this] { sendMSG(); };
        // A member list or the chat page asks for a mention of someone.
        NotificationCenter::defaultCenter().addObserver(
            this, "atSendNotification", nullptr,
            [guard = QPointer<QTextEdit>(editor_), this](const NotificationCenter::Notification& n) {
                auto it = n.userInfo.find("message");
                if (it == n.userInfo.end())
                    return;
                const auto* content = std::any_cast<ZuBMMessageContentPtr>(&it->second);
                auto mention = content ? std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(*content)
                                       : nullptr;
                if (!mention)
                    return;
                ui::onMain(guard, [this, mention] { insertMention(mention); });
            });
    }
    ~ComposeEditor() override { NotificationCenter::defaultCenter().removeObserver(this); }

    QWidget* view() override { return view_; }
    void setDelegate(IChatEditorDelegate* delegate) override { delegate_ = delegate; }

    void setContext(const ChatUIContextPtr& context) override {
        if (context != context_ && sameChat(context, context_)) {
            // The same chat in a context made anew (a sign-in rebuilds the chat list): what
            // is being written stays, with its undo.
            context_ = context;
        } else if (context != context_) {
            if (context_)
                context_->setEditingText(editor_->document()->isEmpty()
                                             ? QString()
                                             : editor_->document()->toHtml());
            context_ = context;
            mentions_.clear();  // a draft keeps its mentions as plain text
            const QString draft = context_ ? context_->editingText() : QString();
            if (draft.isEmpty())
                editor_->clear();
            else
                editor_->setHtml(draft);
            editor_->moveCursor(QTextCursor::End);
            editor_->document()->clearUndoRedoStacks();
        }
        refreshLayout();
    }
    static bool sameChat(const ChatUIContextPtr& a, const ChatUIContextPtr& b) {
        if (!a || !b || !a->target() || !b->target())
            return false;
        return a->chatType() == b->chatType() && a->target()->uid() == b->target()->uid();
    }
    // The chat's settings of the editor: a person who is neither a friend nor the user, while
    // any-chat mode is off, makes a stranger's chat.
    void refreshLayout() override {
        auto person = context_ ? std::dynamic_pointer_cast<ZuBMPerson>(context_->target())
                               : nullptr;
        stranger_ = person && !context_->isAnyChatModeEnabled() &&
                    (person->relation() == 0 || person->relation() == 1);
    }
    void setEnabled(bool enabled) override { editor_->setReadOnly(!enabled); }
    void focus() override {
        ui::onMain(QPointer<QObject>(editor_), [editor = QPointer<QTextEdit>(editor_)] {
            if (editor)
                editor->setFocus();
        });
    }
    IChatEditor* editor() override { return this; }

    bool isEditable() const override { return !editor_->isReadOnly(); }
    QString friendType() const override {
        return stranger_ ? QStringLiteral("user_stranger") : QStringLiteral("user_friend");
    }
    // A picture handed to the editor (a screen capture) is put in at the end of the message
    // being written, shown no wider than the editor.
    void appendImageByPath(const QString& path, const QString& description) override {
        const QImage image(path);
        if (image.isNull()) {
            log("no picture at " + path.toStdString());
            return;
        }
        const QUrl name = QUrl::fromLocalFile(path);
        editor_->document()->addResource(QTextDocument::ImageResource, name, image);
        QTextImageFormat format;
        format.setName(name.toString());
        const double room = std::max(40, editor_->viewport()->width() - 24);
        const double scale = image.width() > room ? room / image.width() : 1.0;
        format.setWidth(image.width() * scale);
        format.setHeight(image.height() * scale);
        QTextCursor cursor(editor_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertImage(format);
        editor_->setTextCursor(cursor);
        log("picture added: " + description.toStdString());
    }
    // The pictures in the message being written.
    int pictureCount() const {
        int count = 0;
        for (QTextBlock block = editor_->document()->begin(); block.isValid();
             block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    ++count;
        return count;
    }

    // Inserts the mention at the cursor as one inline piece drawn from its display name (the
    // content stays attached to it), records the person as recently mentioned in the chat's
    // group or discussion group and takes the keyboard focus.
    void insertMention(const std::shared_ptr<ZuBMMessageContentGroupAt>& mention) {
        if (!context_ || editor_->isReadOnly())
            return;
        mentions_.push_back(mention);
        QTextCharFormat format;
        format.setProperty(kMentionProperty, static_cast<int>(mentions_.size()));
        format.setForeground(QColor(0x40, 0x8F, 0xE1));
        QTextCursor cursor = editor_->textCursor();
        cursor.insertText(QString::fromStdString(mention->displayname), format);
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
        editor_->setTextCursor(cursor);
        if (auto core = manager_ ? manager_->core() : nullptr) {
            const int64_t uid = context_->uid();
            if (context_->chatType() == ZUBMChatType::Group && core->groups)
                core->groups->addNewAtPerson(mention->imid, uid);
            else if (context_->chatType() == ZUBMChatType::Topic && core->topics)
                core->topics->addNewAtPerson(mention->imid, uid);
        }
        editor_->setFocus();
    }
    const std::vector<std::shared_ptr<ZuBMMessageContentGroupAt>>& mentions() const {
        return mentions_;
    }

  private:
    // The contents of the editor in order: typed runs as text and links, each inline mention
    // as its mention content.
    std::vector<ZuBMMessageContentPtr> contentsOfEditor() const {
        std::vector<ZuBMMessageContentPtr> contents;
        QString run;
        auto flush = [&] {
            for (auto& content : contentsOfText(run))
                contents.push_back(std::move(content));
            run.clear();
        };
        for (QTextBlock block = editor_->document()->begin(); block.isValid();
             block = block.next()) {
            if (block != editor_->document()->begin())
                run += QLatin1Char('\n');
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const int index = fragment.charFormat().property(kMentionProperty).toInt();
                if (index > 0 && index <= static_cast<int>(mentions_.size())) {
                    flush();
                    contents.push_back(mentions_[static_cast<size_t>(index - 1)]);
                } else {
                    run += fragment.text();
                }
            }
        }
        flush();
        return contents;
    }

    void log(const std::string& what) const {
        LogHelper::log("compose send to " + std::to_string(context_ ? context_->uid() : 0) +
                       " type " + std::to_string(context_ ? int(context_->chatType()) : 0) +
                       ": " + what);
    }
    void oneTimeLine(const QString& text) {
        if (manager_ && context_)
            manager_->addOnetimeMessage(text, context_);
    }

    // The send action: the checks in order, each refusal keeps the editor's text.
    void sendMSG() {
        if (!context_)
            return;
        // Pictures do not travel yet: the message stays as written and the chat says why.
        if (pictureCount() > 0) {
            oneTimeLine(
                ui::localized(QStringLiteral("v2ChatEditorViewController_PictureNotSent")));
            log("picture not sent");
            return;
        }
        const QString text = editor_->toPlainText();
        if (text.trimmed().isEmpty()) {
            log("发送内容为空");
            return;
        }
        if (text.size() >= kSendLimit) {
            oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_TextOver")));
            log("text over");
            return;
        }
        auto contents = contentsOfEditor();
        const size_t body = ZuBMChatContext::getBodyLength(contents);
        if (body >= size_t(kSendLimit)) {
            oneTimeLine(ui::localized(QStringLiteral("v2ChatEditorViewController_TextOver")));
            log("body over");
            return;
        }
        if (body == 0) {
            oneTimeLine(QStringLiteral("发送内容包含不支持的字符"));
            log("body empty");
            return;
        }
        sendMessage(std::move(contents), true);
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
            mentions_.clear();
            editor_->document()->clearUndoRedoStacks();
        }
        log("sent");
        manager_->sendMessages(std::move(contents), context_, nullptr);
    }

    std::shared_ptr<ChatManager> manager_;
    QWidget* view_;
    EditorView* editor_;
    IChatEditorDelegate* delegate_ = nullptr;
    ChatUIContextPtr context_;
    bool stranger_ = false;
    std::vector<std::shared_ptr<ZuBMMessageContentGroupAt>> mentions_;
};

}  // namespace

std::unique_ptr<IChatCompose> makeComposeEditor(const ChatSlotDeps& deps) {
    return std::make_unique<ComposeEditor>(deps);
}

void installComposeEditor(ChatWindowSlots& windowSlots) {
    windowSlots.compose = makeComposeEditor;
}

}  // namespace quenda::app
