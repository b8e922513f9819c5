#pragma once

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>
#include <QUndoStack>
#include <QUndoCommand>
#include <functional>
#include <utility>

namespace quenda::app {

// One change of a search field's text: undo puts back the text from before, redo the text after,
// each handed to `replay`, which handles it as typed again without a new step. The push itself
// changes nothing: the text is in the field already.
class SearchTextStep : public QUndoCommand {
  public:
    SearchTextStep(std::function<void(const QString&)> replay, QString before, QString after)
        : replay_(std::move(replay)), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { replay_(before_); }
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        replay_(after_);
    }

  private:
    std::function<void(const QString&)> replay_;
    QString before_;
    QString after_;
    bool first_ = true;
};

// Undo or redo of a search field's text by its key: true when the key was one of them.
inline bool handleUndoKeys(QUndoStack& stack, const QKeyEvent& key) {
    if (key.matches(QKeySequence::Undo)) {
        stack.undo();
        return true;
    }
    if (key.matches(QKeySequence::Redo)) {
        stack.redo();
        return true;
    }
    return false;
}

}  // namespace quenda::app
