#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/services/ChatService.h"

class QListWidget;

namespace quenda::app {

// The messages of one chat as a list, oldest first: one row per message, "me: text" for the
// user's own and "peer: text" for the other side's, marked while it is being sent, failed or
// recalled. It knows the core only through IChatService; the core's news arrive on its thread
// and reach the list on the GUI thread while the view lives.
class ChatMessageListView : public QWidget {
  public:
    ChatMessageListView(std::shared_ptr<IChatService> service,
                        std::shared_ptr<ZuBMBaseCharacter> character, QWidget* parent = nullptr);
    ~ChatMessageListView() override;

    // Shows the newest `count` messages of the chat (replacing what the list showed).
    void loadNewest(int64_t count);
    // Sends a text into the chat; its row shows at once and follows the send.
    void sendText(const QString& text);

    // The rows as shown, oldest first.
    QStringList rows() const;
    // The text of one message's row in a chat with `peerUid`.
    static QString rowText(const ZuBMMessage& message, int64_t peerUid);

  private:
    class Observer;
    static QString rowText(const ZuBMMessage& message, int64_t peerUid, int32_t status,
                           bool recalled);
    void showMessage(const ZuBMMessagePtr& message);
    void showChange(const ZuBMMessagePtr& message, const MessageChange& change);
    int rowOf(const ZuBMMessage& message) const;

    std::shared_ptr<ZuBMBaseCharacter> character_;
    std::shared_ptr<Observer> observer_;
    std::shared_ptr<IChat> chat_;
    QListWidget* list_ = nullptr;
    std::vector<ZuBMMessagePtr> shown_;  // parallel to the list's rows
};

}  // namespace quenda::app
