/*
 * Drives the chat table adapter on a real QTableView, from chats to row widgets to user actions.
 * The chats go in through updateList, cellFactory makes a widget for each row, and one of two
 * naming logics writes its name into it, so the test can tell which logic was chosen. Synthetic
 * enter and leave events and a click then go to the first row, and the outcome is read from the
 * close buttons' hidden state and the recorded operations.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/chat/ChatTableAdapter.h"
#include "app/chat/ChatUIContext.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPerson.h"

namespace quenda::app {
namespace {

// A row as the chat list makes them: a close button and a view that follows the mouse.
class Row : public QWidget, public IChatListRow {
  public:
    Row() {
        // Both children have the row as parent, so Qt deletes them with it.
        close_ = new QPushButton(QStringLiteral("x"), this);
        tracking_ = new QWidget(this);
    }
    QAbstractButton* closeChatButton() const override { return close_; }
    QWidget* mouseTrackingView() const override { return tracking_; }
    QString filledBy;

  private:
    QPushButton* close_;
    QWidget* tracking_;
};

class NamingLogic : public IChatRowLogic {
  public:
    explicit NamingLogic(QString name) : name_(std::move(name)) {}
    void refreshView(QWidget* row, const ChatUIContextPtr&, bool) override {
        // The cast is unchecked; it holds because the test's cellFactory makes nothing but Row.
        static_cast<Row*>(row)->filledBy = name_;
    }

  private:
    QString name_;
};

// Both chats of the test have a peer of type Person, so the chat type set on the conversation is
// what marks the second one as a box.
ChatUIContextPtr chat(int64_t uid, ZUBMChatType conversationType) {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid);
    person->setType(ZuBMCharacterType::Person);
    auto context = std::make_shared<ChatUIContext>(person);
    auto conversation = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>{}, person);
    conversation->setChatType(conversationType);
    context->setConversation(conversation);
    return context;
}

// Rows are filled by the logic of their kind; the close button shows while the mouse is over
// the row and hands the row's chat with operation 1 to the list.
TEST(ChatTableAdapterTest, RowsGetTheirLogicAndACloseButtonUnderTheMouse) {
    auto adapter = std::make_shared<ChatTableAdapter>(std::make_shared<NamingLogic>("chat"),
                                                      std::make_shared<NamingLogic>("box"));
    adapter->cellFactory = [] { return new Row(); };
    adapter->rowHeight = 40;
    std::vector<std::pair<TableItem, int64_t>> operations;
    adapter->itemOperationBlock = [&](const TableItem& item, int64_t tag) {
        operations.emplace_back(item, tag);
    };
    QTableView table;
    table.resize(300, 200);
    adapter->bindTableView(&table);
    const auto person = chat(1, ZUBMChatType::Person);
    const auto box = chat(2, ZUBMChatType::FriendNotifyBox);
    QCursor::setPos(5000, 5000);  // the mouse over no row
    adapter->updateList({person, box}, true);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    // The cast gives null when a cell has no widget or one of another class, and the assertion
    // below stops the test before either pointer is used.
    auto* first = dynamic_cast<Row*>(table.indexWidget(adapter->index(0, 0)));
    auto* second = dynamic_cast<Row*>(table.indexWidget(adapter->index(1, 0)));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filledBy, QStringLiteral("chat"));
    EXPECT_EQ(second->filledBy, QStringLiteral("box"));
    EXPECT_TRUE(first->closeChatButton()->isHidden());

    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // sendEvent delivers before it returns, so the button can be checked at once, without running
    // the event loop.
    QCoreApplication::sendEvent(first->mouseTrackingView(), &enter);
    EXPECT_FALSE(first->closeChatButton()->isHidden());
    // The second row got no event, which shows that hovering is handled per row and not for the
    // table as a whole.
    EXPECT_TRUE(second->closeChatButton()->isHidden());

    first->closeChatButton()->click();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].first, person);
    EXPECT_EQ(operations[0].second, ChatTableAdapter::kCloseOperation);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(first->mouseTrackingView(), &leave);
    EXPECT_TRUE(first->closeChatButton()->isHidden());
}

}  // namespace
}  // namespace quenda::app
