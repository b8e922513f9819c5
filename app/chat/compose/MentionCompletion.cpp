/*
 * Turns "@" text typed in the editor into a mention. complete() cuts the text from the nearest "@"
 * to the caret out of the draft, asks the room service for matching members and fills candidates_
 * and the list in the same order. keyPress() or a click then leads to insertContent(), which takes
 * the member at the highlighted row and replaces the range complete() remembered. sendOrAt_
 * decides whether Return, Enter or Tab picks from the open list or goes on to the editor.
 */
#include "app/chat/compose/MentionCompletion.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>

#include "app/chat/ChatServices.h"
#include "app/chat/compose/EditorView.h"
#include "app/services/ChatRoomService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/ui/MiscHelper.h"

namespace quenda::app {
namespace {

constexpr int kWidth = 150;
constexpr int kRowHeight = 24;
constexpr int kRowSpacing = 26;
constexpr int kRowsShown = 5;

QFont listFont() {
    QFont font = QGuiApplication::font();
    font.setPointSize(13);
    return font;
}

}  // namespace

// The popup is a child of the editor's window, while this object is a child of the editor. popup_
// is therefore a guarded pointer, which turns null if the window is destroyed first and takes the
// popup with it.
MentionCompletion::MentionCompletion(EditorView* editor,
                                     std::function<std::shared_ptr<const ChatServices>()> core)
    : QObject(editor), editor_(editor), core_(std::move(core)) {
    // A frameless window over the editor's window that never takes the keyboard.
    auto* popup = new QWidget(editor->window(), Qt::Tool | Qt::FramelessWindowHint |
                                                    Qt::WindowDoesNotAcceptFocus);
    popup->setObjectName(QStringLiteral("mentionPopup"));
    // Showing the popup must not move the keyboard focus: the editor has to go on receiving the
    // keys, and a change of focus window closes the list through the connection below.
    popup->setAttribute(Qt::WA_ShowWithoutActivating);
    popup->setAttribute(Qt::WA_StyledBackground);
    popup->setFocusPolicy(Qt::NoFocus);
    popup->setStyleSheet(QStringLiteral(
        "#mentionPopup { background: #D8D8D8; border-radius: 3px; }"
        "QListWidget { background: #FFFFFF; border: none; color: #333333; outline: none; }"
        "QListWidget::item { height: 24px; padding-left: 10px; border: none; color: #333333;"
        " background: #FFFFFF; }"
        "QListWidget::item:selected { background: #EEEEEE; border: 1px solid #EEEEEE; color: #333333; }"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    list_ = new QListWidget(popup);
    list_->setObjectName(QStringLiteral("mentionList"));
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFont(listFont());
    list_->setUniformItemSizes(true);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_);
    // A click picks.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // insertContent() reads the current row, so the clicked item has to become current first.
        list_->setCurrentItem(item);
        insertContent();
    });
    popup->hide();
    popup_ = popup;
    // Any window losing the keyboard closes the list.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { closeCompletePop(); });
}

MentionCompletion::~MentionCompletion() {
    if (popup_)
        delete popup_.data();
}

QWidget* MentionCompletion::popup() const {
    return popup_.data();
}

bool MentionCompletion::isOpen() const {
    return popup_ && popup_->isVisible();
}

void MentionCompletion::setShowAutoComplete(bool show) {
    showAutoComplete_ = show;
}

void MentionCompletion::closeCompletePop() {
    if (isOpen())
        popup_->hide();
}

// QRect::bottom() is the last row inside the rectangle, hence the + 1 to reach the edge below it.
// With three candidates (78 high) and a screen bottom of 1079, a line whose bottom() is 119 puts
// the list at y 120. One whose bottom() is 1019 has 60 left, so the list starts at 1020 - 20 - 78
// = 922 and ends at 1000.
QRect MentionCompletion::popupFrame(const QRect& line, int count, int screenBottom) {
    const int height = count < kRowsShown ? kRowSpacing * count : kRowSpacing * kRowsShown;
    const int x = line.x() + 14;
    // Under the line, or when that reaches the screen's bottom edge, ending 20 above the
    // line's bottom.
    int y = line.bottom() + 1;
    if (height >= screenBottom - line.bottom())
        y = line.bottom() + 1 - 20 - height;
    return {x, y, kWidth, height};
}

void MentionCompletion::complete() {
    hasSearchResult_ = false;
    if (!context_) {
        closeCompletePop();
        return;
    }
    // draftText() has one character for an attachment, as the document does, so caret positions of
    // the document can index the text.
    const QString text = editor_->draftText();
    const int caret = editor_->textCursor().selectionStart();
    // Back from the caret to an "@", across spaces and lines.
    int start = 0;
    for (int k = caret - 1; k >= 0; --k)
        if (k < text.size() && text.at(k) == QLatin1Char('@')) {
            start = k;
            break;
        }
    // In "hi @an" with the caret at 6 the search stops at 3, which gives "@an", the match "an" and
    // a range of 3 characters. With no "@" before the caret, start stays 0 and the check below
    // fails, as it does for an empty text.
    const QString substring = text.mid(start, caret - start);
    if (!substring.startsWith(QLatin1Char('@'))) {
        sendOrAt_ = kPassOn;
        closeCompletePop();
        return;
    }
    substringStart_ = start;
    substringLength_ = caret - start;
    const std::string match = substring.mid(1).toStdString();
    auto core = core_ ? core_() : nullptr;
    auto target = context_->target();
    candidates_.clear();
    if (core && asGroup(target) && core->room)
        candidates_ = core->room->groupMentionCandidates(GroupId(target->uid()), match);
    else if (core && asTopic(target) && core->room)
        candidates_ = core->room->topicMentionCandidates(TopicId(target->uid()), match);
    hasSearchResult_ = !candidates_.empty();
    sendOrAt_ = hasSearchResult_ ? kPick : kPassOn;
    if (!hasSearchResult_) {
        closeCompletePop();
        return;
    }
    list_->clear();
    for (const auto& member : candidates_) {
        auto* item = new QListWidgetItem(
            QString::fromStdString(member->groupDisplayName(target->uid())), list_);
        item->setSizeHint(QSize(kWidth, kRowHeight));
    }
    QTextCursor at(editor_->document());
    at.setPosition(start);
    // Taken at the "@" and not at the caret, so the list does not wander along while the name is
    // typed.
    QRect line = editor_->cursorRect(at);
    line.moveTopLeft(editor_->viewport()->mapToGlobal(line.topLeft()));
    QScreen* screen = editor_->window()->screen();
    const int screenBottom = screen ? screen->geometry().bottom() : line.bottom() + 1000;
    tagetUid_ = target->uid();
    chatType_ = context_->chatType();
    openAt(popupFrame(line, static_cast<int>(candidates_.size()), screenBottom));
}

void MentionCompletion::openAt(const QRect& frame) {
    // The list hangs from the window the editor is in now.
    if (popup_->parentWidget() != editor_->window())
        popup_->setParent(editor_->window(), popup_->windowFlags());
    list_->setCurrentRow(0);
    list_->scrollToItem(list_->currentItem());
    popup_->setGeometry(frame);
    if (!popup_->isVisible())
        popup_->show();
    popup_->raise();
}

// True stops the key here; false lets the editor handle it as well, even where the list was closed
// or sendOrAt_ changed on the way.
bool MentionCompletion::keyPress(QKeyEvent* event) {
    if (!showAutoComplete_)
        return false;
    const bool open = isOpen();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            if (!open) {
                sendOrAt_ = kChanging;
                return false;
            }
            if (sendOrAt_ == kPick) {
                insertContent();
                sendOrAt_ = kPassOn;
                return true;
            }
            // Outside kPick the key goes to the editor and moves the state on: kPassOn becomes
            // kChanging, and kChanging becomes kPick again if the last lookup found someone.
            if (sendOrAt_ == kPassOn)
                sendOrAt_ = kChanging;
            else
                sendOrAt_ = hasSearchResult_ ? kPick : kPassOn;
            return false;
        case Qt::Key_Backspace:
            if (open)
                closeCompletePop();
            return false;
        case Qt::Key_Escape:
            if (!open)
                return false;
            closeCompletePop();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up: {
            if (!open)
                return false;
            const int row = list_->currentRow() + (event->key() == Qt::Key_Down ? 1 : -1);
            // At the first or last row the highlight stays where it is, but the key is still
            // taken, so the caret does not move under the open list.
            if (row >= 0 && row < list_->count()) {
                list_->setCurrentRow(row);
                list_->scrollToItem(list_->currentItem());
            }
            return true;
        }
        default:
            return false;
    }
}

void MentionCompletion::insertContent() {
    const int row = list_->currentRow();
    const int length = static_cast<int>(editor_->draftText().size());
    // The draft may have changed since complete() ran. A range past its end, a row without a
    // candidate or a missing context closes the list without inserting.
    if (row < 0 || row >= static_cast<int>(candidates_.size()) || length == 0 ||
        substringStart_ + substringLength_ > length || !context_) {
        closeCompletePop();
        return;
    }
    const auto& member = candidates_[static_cast<size_t>(row)];
    auto core = core_ ? core_() : nullptr;
    const int64_t targetUid = context_->uid();
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    // username carries the public name, or a bare "@" when there is none; displayname carries the
    // name used in this chat, and that one is drawn.
    mention->username = "@" + member->publicDisplayName().value_or(std::string());
    mention->displayname = "@" + member->groupDisplayName(targetUid);
    mention->imid = member->uid();
    // 1 marks a mention of the current user, 2 one of somebody else, also when there are no
    // services to ask.
    mention->type = core && member->uid() == core->currentUserId() ? 1 : 2;
    const QImage image = ui::MiscHelper::generateImage(
        QString::fromStdString(mention->displayname), EditorView::kMentionColour, listFont());
    editor_->appendAtInfoImage(image, mention, substringStart_, substringLength_);
    if (core && context_->chatType() == ZUBMChatType::Group && core->room)
        core->room->addGroupMention(UserId(member->uid()), GroupId(targetUid));
    else if (core && context_->chatType() == ZUBMChatType::Topic && core->room)
        core->room->addTopicMention(UserId(member->uid()), TopicId(targetUid));
    closeCompletePop();
}

}  // namespace quenda::app
