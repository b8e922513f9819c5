/*
 * Shows one chat's messages as text rows and keeps them in step with the core. News comes in
 * through Observer, which hands each call to the GUI thread, where showMessage adds or replaces a
 * row and showChange rewrites the text of a row already there. History from loadNewest takes the
 * same showMessage path, so a message that rowOf recognises keeps a single row whichever way it
 * arrives. This relies on shown_ and list_ having the same length and order.
 */
#include "app/chat/ChatMessageListView.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "model/entity/ZuBMBaseCharacter.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {

// Carries the chat's news from the core's thread to the view.
class ChatMessageListView::Observer : public IChatObserver {
  public:
    explicit Observer(ChatMessageListView* view) : view_(view) {}
    void onNewMessage(const ZuBMMessagePtr& message) override {
        // The lambda captures the guard and the message but not the observer, so it can still run
        // after the observer is gone. It casts the guard without testing it, and so depends on
        // onMain running it only while the view lives.
        QPointer<QObject> guard = view_;
        ui::onMain(guard, [guard, message] {
            static_cast<ChatMessageListView*>(guard.data())->showMessage(message);
        });
    }
    void onMessageChange(const ZuBMMessagePtr& message, const MessageChange& change) override {
        QPointer<QObject> guard = view_;
        // The change is captured by value, because the reference is only good during this call.
        ui::onMain(guard, [guard, message, change] {
            static_cast<ChatMessageListView*>(guard.data())->showChange(message, change);
        });
    }

  private:
    // Made on the GUI thread with the view; read-only afterwards.
    const QPointer<QObject> view_;
};

ChatMessageListView::ChatMessageListView(std::shared_ptr<IChatService> service,
                                         std::shared_ptr<ZuBMBaseCharacter> character,
                                         QWidget* parent)
    : QWidget(parent), character_(std::move(character)) {
    setObjectName(QStringLiteral("chatMessageList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The list is a child of this widget, so Qt deletes it with the view and list_ needs no owner.
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("rows"));
    layout->addWidget(list_);
    resize(360, 420);
    observer_ = std::make_shared<Observer>(this);
    // The list and the observer exist before the chat is opened, so early news has somewhere to
    // go. Without a service chat_ stays null, and loadNewest and sendText then do nothing.
    if (service)
        chat_ = service->openChat(character_, observer_);
}

ChatMessageListView::~ChatMessageListView() = default;

QString ChatMessageListView::rowText(const ZuBMMessage& message, int64_t peerUid) {
    return rowText(message, peerUid, message.status(), message.isCancel());
}

QString ChatMessageListView::rowText(const ZuBMMessage& message, int64_t peerUid, int32_t status,
                                     bool recalled) {
    // A message with no addresser counts as the user's own. With peerUid 7, addresser 7 gives
    // "peer: " and addresser 5 gives "me: ".
    const bool mine = !message.addresser() || message.addresser()->uid() != peerUid;
    QString text;
    for (const auto& content : message.contents()) {
        if (!content)
            continue;
        const std::string part = content->searchText();
        // Content without searchable text still leaves a mark in the row, its content type in
        // brackets.
        text += part.empty() ? QStringLiteral("[%1]").arg(content->contentType())
                             : QString::fromStdString(part);
    }
    QString row = (mine ? QStringLiteral("me: ") : QStringLiteral("peer: ")) + text;
    // Recall wins over the send status, so a recalled message that had failed shows only "
    // (recalled)".
    if (recalled)
        return row + QStringLiteral(" (recalled)");
    switch (status) {
        case ZuBMMessageStatus::Waiting:
        case ZuBMMessageStatus::Sending:
            return row + QStringLiteral(" (sending)");
        case ZuBMMessageStatus::Failed:
            return row + QStringLiteral(" (failed)");
        default:
            return row;
    }
}

void ChatMessageListView::loadNewest(int64_t count) {
    if (!chat_)
        return;
    chat_->historyPage(nullptr, count,
                       ui::guarded<ChatPage>(this, [this](const ChatPage& page, ErrorPtr error) {
                           if (error)
                               return;
                           // Old rows go only once a page has arrived, so a failed request leaves
                           // the list as it was. Both containers are cleared together to keep
                           // their indexes matched.
                           list_->clear();
                           shown_.clear();
                           // The page comes newest first.
                           for (auto it = page.rbegin(); it != page.rend(); ++it)
                               showMessage(*it);
                       }));
}

void ChatMessageListView::sendText(const QString& text) {
    if (!chat_ || text.isEmpty())
        return;
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = text.toStdString();
    // The rows follow the send through the chat's news; the answer itself adds nothing.
    chat_->send({content}, Completion<ChatPage>([](ChatPage, ErrorPtr) {}));
}

QStringList ChatMessageListView::rows() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i)
        out << list_->item(i)->text();
    return out;
}

// Searches from the oldest row and returns an index valid for both shown_ and list_, or -1.
int ChatMessageListView::rowOf(const ZuBMMessage& message) const {
    for (size_t i = 0; i < shown_.size(); ++i) {
        const ZuBMMessage& row = *shown_[i];
        if (&row == &message)
            return static_cast<int>(i);
        // An id of 0 means not assigned and must not match, or two messages without ids would
        // share a row. A row with client id 12 and server id 0 is still found by an update
        // carrying 12 and 900, through the client id.
        const bool sameClientId =
            row.c_basemsgid() != 0 && row.c_basemsgid() == message.c_basemsgid();
        const bool sameServerId =
            row.s_basemsgid() != 0 && row.s_basemsgid() == message.s_basemsgid();
        if (sameClientId || sameServerId)
            return static_cast<int>(i);
    }
    return -1;
}

void ChatMessageListView::showMessage(const ZuBMMessagePtr& message) {
    if (!message)
        return;
    const int64_t peer = character_ ? character_->uid() : 0;
    const int row = rowOf(*message);
    if (row >= 0) {
        // Keeps the newer object, so later lookups compare against its ids.
        shown_[static_cast<size_t>(row)] = message;
        list_->item(row)->setText(rowText(*message, peer));
        return;
    }
    shown_.push_back(message);
    list_->addItem(rowText(*message, peer));
}

void ChatMessageListView::showChange(const ZuBMMessagePtr& message, const MessageChange& change) {
    if (!message)
        return;
    // A change to a message that has no row is dropped; only showMessage adds rows.
    const int row = rowOf(*message);
    if (row < 0)
        return;
    // The row shows the change's values, whatever the shared message holds by now.
    const int32_t status = change.has(MessageChange::Status) ? change.status : message->status();
    const bool recalled =
        change.has(MessageChange::Recalled) ? change.recalled : message->isCancel();
    list_->item(row)->setText(
        rowText(*message, character_ ? character_->uid() : 0, status, recalled));
}

}  // namespace quenda::app
