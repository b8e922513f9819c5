#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/chat/ChatWindowSlots.h"
#include "app/kernel/SessionListener.h"
#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/NotifyCellData.h"
#include "app/toolkit/TableAdapters.h"
#include "runtime/base/ChatTypes.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QTableView;

namespace quenda {
class ResourceHost;
}

namespace quenda::app {

class NotifyBoxMessageConverter;
class NotifyBoxTableCellView;

// The rows of the box: one entry a row, 140 points high with a bottom text, else 110.
class NotifyBoxDataSource : public BaseTableAdapter {
  public:
    static constexpr int kRowHeight = 110;
    static constexpr int kRowHeightWithBottom = 140;

    std::vector<NotifyCellDataPtr> data() const;
    void setData(std::vector<NotifyCellDataPtr> rows);
    // The cells take the table's enabled state.
    bool cellsEnabled = false;

    QWidget* viewForTableRow(int64_t row) override;
    double heightOfRow(int64_t row) const override;
};

// The notify box in the main window's right panel: the group (5) or friend (6) verification
// messages of the store, newest first, each a card; it reloads when a box message of its kind
// arrives, redraws one card when an answer changed it, deletes all after a confirmation and is
// disabled while the user is offline.
class NotifyBoxViewController : public QWidget, public INotifyBoxPane {
  public:
    NotifyBoxViewController(NotifyBoxContext context, QWidget* parent = nullptr);
    ~NotifyBoxViewController() override;

    QWidget* view() override { return this; }
    void updateType(ZUBMChatType box) override;
    void loadData();
    void updateCellByUuid(const QString& uuid);
    void updateCellByCellData(const NotifyCellDataPtr& data);
    void onDeleteClick();
    void setBoxEnabled(bool enabled);

    ZUBMChatType boxType() const { return boxType_; }
    QTableView* boxTableView() const { return table_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* portraitImageView() const { return portrait_; }
    const std::shared_ptr<NotifyBoxDataSource>& dataSource() const { return dataSource_; }
    // The cell view shown at a row, or null.
    NotifyBoxTableCellView* cellAt(int row) const;
    // The delete confirmation while it is open.
    QMessageBox* confirmation() const { return confirmation_; }

  private:
    void onBoxNotifyChange(ZUBMChatType chatType);
    void onBoxPerson(int64_t uid);
    void onStatusChange(int64_t newStatus);
    void installUpdateBlock(const NotifyCellDataPtr& cell);
    void refreshDeleteButton();

    NotifyBoxContext context_;
    ZUBMChatType boxType_ = ZUBMChatType::None;
    std::shared_ptr<NotifyBoxMessageConverter> converter_;
    std::shared_ptr<NotifyBoxDataSource> dataSource_;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    std::shared_ptr<bool> alive_;
    uint64_t storedToken_ = 0;
    QLabel* portrait_;
    QLabel* titleLabel_;
    QPushButton* deleteButton_;
    QTableView* table_;
    QPointer<QMessageBox> confirmation_;
};

// The name the message centre posts on the default notification centre after it stored a box
// message ("box": the chat type as int32_t).
inline constexpr const char* kNotifyBoxStoredNotification = "QuendaNotifyBoxStored";

}  // namespace quenda::app
