/*
 * Runs a search from a text field and shows the results in a popover under it. A change of the
 * text goes through textChanged, which opens the popover and searches, or closes it when no
 * keyword is left, and then records an undo step. Text set by the program goes in with the field's
 * signals blocked, and the caller decides whether textChanged runs. Keys that reach the open
 * popover are sent on to the field, whose event filter turns arrows, Return and the undo keys into
 * commands for the results page and the undo stack.
 */
#include "app/leftpanel/TitleBarViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/leftpanel/SearchTextStep.h"
#include "app/toolkit/ArrowPopover.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

TitleBarViewController::TitleBarViewController(TitleBarParts parts, QWidget* parent)
    : QWidget(parent),
      startChat_(std::move(parts.startChat)),
      searchField_(new CustomSearchField),
      searchResultContainer_(new QWidget),
      searchViewController_(parts.searchViewController
                                ? std::move(parts.searchViewController)
                                : std::make_unique<EmptySearchPage>()),
      searchPopover_(new CustomPopover(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    searchField_->setObjectName(QStringLiteral("titleBarSearchField"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedHeight(26);
    searchField_->setPlaceholderText(
        ui::localized(QStringLiteral("titleBarViewController_SearchPlaceholder")));
    row->addWidget(searchField_);

    // The results fill the container, which is the popover's content.
    auto* hosted = new QVBoxLayout(searchResultContainer_);
    hosted->setContentsMargins(0, 0, 0, 0);
    hosted->addWidget(searchViewController_->view());
    searchResultContainer_->resize(kPopoverWidth, kPopoverHeight);
    searchPopover_->setContentView(searchResultContainer_);
    // The popover takes the keyboard when it opens: typing goes on in the field.
    searchPopover_->installEventFilter(this);

    connect(searchField_, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    searchField_->clickDelegate = [this](QMouseEvent*) { handleMouseDown(); };
    searchField_->installEventFilter(this);
    searchViewController_->onChatConfirmedToStart =
        [this](std::shared_ptr<ZuBMBaseCharacter> character) { onChatConfirmedToStart(character); };
    lastInput_ = QString();
}

TitleBarViewController::~TitleBarViewController() {
    // The child widgets are deleted in the QWidget destructor, when this class's members are
    // already gone. The filters and the callback are cut here, while everything they use still
    // exists.
    searchPopover_->removeEventFilter(this);
    searchField_->removeEventFilter(this);
    searchViewController_->onChatConfirmedToStart = nullptr;
    // The page's view belongs to the page, not to the popover.
    if (searchViewController_->view()->parent() == searchResultContainer_)
        searchViewController_->view()->setParent(nullptr);
}

void TitleBarViewController::setSearchText(const QString& text) {
    // Blocking the signals keeps textChanged from firing, which would search and push an undo step
    // for text the user did not type.
    const QSignalBlocker quiet(searchField_);
    searchField_->setText(text);
}

void TitleBarViewController::setSearchFieldText(const QString& text) {
    // The old text must be read before it is replaced. The change is handled with registerUndo
    // false because this method pushes its own step; the redo that QUndoStack runs on a push is
    // skipped by the step itself.
    const QString before = searchField_->text();
    setSearchText(text);
    textChanged(false);
    undoStack_.push(new SearchTextStep(
        [this](const QString& typed) { replay(typed); }, before, text));
}

void TitleBarViewController::replay(const QString& text) {
    setSearchText(text);
    // No step may be pushed while the stack is undoing or redoing. The call still updates
    // lastInput_, so after an undo back to "a", typing "ac" records the step from "a" to "ac".
    textChanged(false);
}

void TitleBarViewController::controlTextDidChange() {
    textChanged(true);
}

void TitleBarViewController::textChanged(bool registerUndo) {
    const QString keyword = searchKeywordOf(searchField_->text());
    if (!keyword.isEmpty()) {
        if (!popoverShown()) {
            searchPopover_->showRelativeToView(searchField_, CustomPopover::kMaxYEdge);
            // Typing goes on in the field, after the keyword (blanks typed before it count).
            const qsizetype lead = std::max<qsizetype>(0, searchField_->text().indexOf(keyword));
            searchField_->setFocus(Qt::OtherFocusReason);
            searchField_->deselect();
            // For the text "  ann" with the keyword "ann", lead is 2 and the cursor goes to 5. A
            // keyword that does not occur literally gives -1, which max turns into 0. This happens
            // just when the popover opens, so later edits in the middle of the text keep their
            // cursor.
            searchField_->setCursorPosition(static_cast<int>(lead + keyword.size()));
        }
        searchViewController_->performSearch(keyword);
    } else {
        closePopover();
    }
    // The field already holds the new text when its signal arrives, so the text before the change
    // has to come from lastInput_, which is updated after the push.
    if (registerUndo)
        undoStack_.push(new SearchTextStep(
            [this](const QString& typed) { replay(typed); }, lastInput_, searchField_->text()));
    lastInput_ = searchField_->text();
}

bool TitleBarViewController::doCommandBySelector(std::string_view command) {
    if (command == "moveUp:") {
        searchViewController_->selectPrev();
        return true;
    }
    if (command == "moveDown:") {
        searchViewController_->selectNext();
        return true;
    }
    if (command == "insertNewline:") {
        if (popoverShown())
            searchViewController_->startSelectedChat();
        // Return ends the search's undo history even with the popover closed. The result stays
        // false, so the field handles Return as well.
        undoStack_.clear();
    }
    return false;
}

bool TitleBarViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchPopover_) {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::InputMethod:
                // The event passes through this same filter again, now with the field as the
                // watched object, so arrows, Return and undo work with the focus in the popover.
                // Returning true keeps the popover from handling it too.
                QCoreApplication::sendEvent(searchField_, event);
                return true;
            default:
                return QWidget::eventFilter(watched, event);
        }
    }
    if (watched != searchField_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Checked before the other keys and consumed, so the field's built-in undo does not run beside
    // this stack.
    if (handleUndoKeys(undoStack_, *key))
        return true;
    switch (key->key()) {
        case Qt::Key_Up:
            return doCommandBySelector("moveUp:");
        case Qt::Key_Down:
            return doCommandBySelector("moveDown:");
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return doCommandBySelector("insertNewline:");
        default:
            return false;
    }
}

void TitleBarViewController::handleMouseDown() {
    if (!searchField_->text().isEmpty())
        searchField_->setSelection(0, static_cast<int>(searchField_->text().size()));
}

void TitleBarViewController::onChatConfirmedToStart(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // Clearing the field quietly does not run textChanged, so the popover has to be closed
    // explicitly. A null character still closes and clears, but opens no chat.
    closePopover();
    setSearchText(QString());
    undoStack_.clear();
    if (character && startChat_)
        startChat_(character);
}

void TitleBarViewController::searchFieldBecomeFirstResponder() {
    searchField_->setFocus(Qt::OtherFocusReason);
}

void TitleBarViewController::closePopover() {
    if (popoverShown())
        searchPopover_->closePopover();
}

bool TitleBarViewController::popoverShown() const {
    return searchPopover_->isShown();
}

}  // namespace quenda::app
