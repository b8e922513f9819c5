#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

#include "app/chat/ChatUIContext.h"

class QKeyEvent;
class QListWidget;
class QWidget;

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

class ChatServices;
class EditorView;

// The @-mention completion of the editor in group and discussion-group chats: the text from an
// "@" before the caret to the caret is looked up among the chat's members, and a small list
// under it offers them; Return, Tab or a click puts the chosen member in as a mention.
class MentionCompletion : public QObject {
  public:
    // What Return and Tab do while the list shows: pick, pass on, or (2) the text is changing.
    static constexpr int kPick = 1;
    static constexpr int kPassOn = 0;
    static constexpr int kChanging = 2;

    MentionCompletion(EditorView* editor,
                      std::function<std::shared_ptr<const ChatServices>()> core);
    ~MentionCompletion() override;

    void setContext(const ChatUIContextPtr& context) { context_ = context; }
    // The keys of the completion work (group and discussion-group chats).
    void setShowAutoComplete(bool show);
    bool showAutoComplete() const { return showAutoComplete_; }
    int sendOrAt() const { return sendOrAt_; }
    void setSendOrAt(int value) { sendOrAt_ = value; }
    bool hasSearchResult() const { return hasSearchResult_; }

    // Looks up the "@" text before the caret and opens, refreshes or closes the list.
    void complete();
    void closeCompletePop();
    bool isOpen() const;
    // The chat the list was last opened for.
    int64_t tagetUid() const { return tagetUid_; }
    ZUBMChatType chatType() const { return chatType_; }
    // The editor's key while the completion works: true when the list took it.
    bool keyPress(QKeyEvent* event);
    // Puts the highlighted member in as a mention.
    void insertContent();

    QWidget* popup() const;
    QListWidget* list() const { return list_; }
    const std::vector<std::shared_ptr<ZuBMPerson>>& candidates() const { return candidates_; }
    // The popup's frame on the screen for `count` candidates under the line `line` (screen
    // coordinates), the screen's bottom edge being `screenBottom`.
    static QRect popupFrame(const QRect& line, int count, int screenBottom);

  private:
    void openAt(const QRect& frame);

    EditorView* editor_;
    std::function<std::shared_ptr<const ChatServices>()> core_;
    ChatUIContextPtr context_;
    QPointer<QWidget> popup_;
    QListWidget* list_ = nullptr;
    std::vector<std::shared_ptr<ZuBMPerson>> candidates_;
    bool showAutoComplete_ = false;
    bool hasSearchResult_ = false;
    int sendOrAt_ = kPassOn;
    int substringStart_ = 0;
    int substringLength_ = 0;
    int64_t tagetUid_ = 0;
    ZUBMChatType chatType_{};
};

}  // namespace quenda::app
