#pragma once

#include <QString>
#include <QUndoStack>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

#include "app/chat/ChatWindowSlots.h"
#include "app/leftpanel/EmptySearchPage.h"
#include "app/toolkit/CustomSearchField.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class CustomPopover;

// What the title bar's search is built from: the search page it shows and what opens a chat.
struct TitleBarParts {
    std::unique_ptr<ISearchPage> searchViewController;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
};

// A search field whose results show in a popover below it. The arrow keys move the selection
// in the results (also while the popover is closed), Return opens the selected chat, and every
// change of the text is one step of the field's own undo stack, whose undo runs the search for
// the earlier text again.
class TitleBarViewController : public QWidget, public ITitleBarSearch {
  public:
    static constexpr int kPopoverWidth = 300;
    static constexpr int kPopoverHeight = 420;

    explicit TitleBarViewController(TitleBarParts parts, QWidget* parent = nullptr);
    ~TitleBarViewController() override;

    // Puts the text into the field and does nothing else.
    void setSearchText(const QString& text);
    // Puts the text into the field and handles it as typed; undo brings back the text before.
    void setSearchFieldText(const QString& text);
    void controlTextDidChange();
    // A command of the field's keys ("moveUp:", "moveDown:", "insertNewline:"): true when it
    // was handled here and the field is not to act on it too.
    bool doCommandBySelector(std::string_view command);
    void handleMouseDown();
    void onChatConfirmedToStart(const std::shared_ptr<ZuBMBaseCharacter>& character);

    // ITitleBarSearch.
    QWidget* view() override { return this; }
    void searchFieldBecomeFirstResponder() override;
    void closePopover() override;

    CustomSearchField* searchField() const { return searchField_; }
    QWidget* searchResultContainer() const { return searchResultContainer_; }
    ISearchPage* searchViewController() const { return searchViewController_.get(); }
    CustomPopover* searchPopover() const { return searchPopover_; }
    const QString& lastInput() const { return lastInput_; }
    QUndoStack& undoStack() { return undoStack_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void textChanged(bool registerUndo);
    // Undo and redo: the text goes into the field and is handled as typed, with no new step.
    void replay(const QString& text);
    bool popoverShown() const;

    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat_;
    CustomSearchField* searchField_;
    QWidget* searchResultContainer_;
    std::unique_ptr<ISearchPage> searchViewController_;
    CustomPopover* searchPopover_;
    QString lastInput_;
    QUndoStack undoStack_;
};

}  // namespace quenda::app
