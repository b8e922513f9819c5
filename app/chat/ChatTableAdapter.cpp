/*
 * Refreshes a chat row in three steps: the base adapter's refresh, the row logic picked by chat
 * type, then the close button. The first pass over a row connects its button and installs the
 * event filter on its tracking view; from then on the mouse entering or leaving shows or hides the
 * button without a refresh. Rows that do not implement IChatListRow go without the button
 * handling.
 */
#include "app/chat/ChatTableAdapter.h"

#include <QAbstractButton>
#include <QEvent>

#include "model/entity/ZuBMConversation.h"

namespace quenda::app {
namespace {

constexpr const char* kWiredProperty = "quendaChatRowWired";

IChatListRow* rowOf(QWidget* view) {
    return dynamic_cast<IChatListRow*>(view);
}

}  // namespace

// Follows the mouse entering and leaving the rows' tracking views.
class ChatTableAdapter::Tracker : public QObject {
  public:
    explicit Tracker(ChatTableAdapter& adapter) : adapter_(adapter) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* view = qobject_cast<QWidget*>(watched);
        if (view && event->type() == QEvent::Enter)
            adapter_.handleMouseEntered(view);
        else if (view && event->type() == QEvent::Leave)
            adapter_.handleMouseExited(view);
        // False lets the event go on to the view, so the filter only observes.
        return false;
    }

  private:
    ChatTableAdapter& adapter_;
};

ChatTableAdapter::ChatTableAdapter(std::shared_ptr<IChatRowLogic> chatLogic,
                                   std::shared_ptr<IChatRowLogic> notifyLogic)
    : chatLogic_(std::move(chatLogic)),
      notifyLogic_(std::move(notifyLogic)),
      tracker_(new Tracker(*this)) {}

ChatTableAdapter::~ChatTableAdapter() {
    // The tracker has no QObject parent, so it is deleted here; Qt drops a destroyed filter from
    // the views it was watching.
    delete tracker_;
}

const std::shared_ptr<IChatRowLogic>& ChatTableAdapter::logicFor(ZUBMChatType chatType) const {
    return chatType == ZUBMChatType::GroupNotifyBox || chatType == ZUBMChatType::FriendNotifyBox
               ? notifyLogic_
               : chatLogic_;
}

QWidget* ChatTableAdapter::refreshCellView(QWidget* cell, const TableItem& item, bool isSelected,
                                           bool isMouseOn) {
    SimpleTableAdapter::refreshCellView(cell, item, isSelected, isMouseOn);
    // The cast is unchecked, so an item of another type would be undefined behaviour.
    auto context = std::static_pointer_cast<ChatUIContext>(item);
    if (context) {
        auto conversation = context->conversation();
        // The conversation's type comes first because the context's own reports None for the two
        // notify boxes, which would pick the chat logic.
        const ZUBMChatType type = conversation ? conversation->chatType() : context->chatType();
        if (const auto& logic = logicFor(type))
            logic->refreshView(cell, context, isSelected);
    }
    setupCloseChatButton(cell, isMouseOn);
    return cell;
}

void ChatTableAdapter::setupCloseChatButton(QWidget* row, bool isMouseOn) {
    IChatListRow* chatRow = rowOf(row);
    if (!chatRow)
        return;
    QAbstractButton* button = chatRow->closeChatButton();
    // This runs on every refresh, so the property marks a button already wired; a second
    // connection would make one click call the operation twice.
    if (button && !button->property(kWiredProperty).toBool()) {
        button->setProperty(kWiredProperty, true);
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { closeBtnOnClick(button); });
    }
    if (QWidget* tracking = chatRow->mouseTrackingView()) {
        if (!tracking->property(kWiredProperty).toBool()) {
            tracking->setProperty(kWiredProperty, true);
            tracking->setAttribute(Qt::WA_Hover);
            tracking->installEventFilter(tracker_);
        }
    }
    if (button)
        button->setVisible(isMouseOn);
}

void ChatTableAdapter::handleMouseEntered(QWidget* trackingView) {
    // The tracking view must be a direct child of the row: only its immediate parent is tried.
    IChatListRow* row = trackingView ? rowOf(trackingView->parentWidget()) : nullptr;
    if (row && row->closeChatButton())
        row->closeChatButton()->setVisible(true);
}

void ChatTableAdapter::handleMouseExited(QWidget* trackingView) {
    IChatListRow* row = trackingView ? rowOf(trackingView->parentWidget()) : nullptr;
    if (row && row->closeChatButton())
        row->closeChatButton()->setVisible(false);
}

void ChatTableAdapter::closeBtnOnClick(QAbstractButton* button) {
    if (button)
        itemOperationForView(button->parentWidget(), kCloseOperation);
}

}  // namespace quenda::app
