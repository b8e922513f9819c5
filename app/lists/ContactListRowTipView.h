#pragma once

#include <QLabel>

#include "app/lists/BaseListCellView.h"
#include "app/toolkit/TableAdapters.h"

namespace quenda::app {

// A one-line tip row at the end of a list section (the search results' offer of more
// message records). A click on it does nothing of its own.
class ContactListRowTipView : public BaseListCellView {
  public:
    explicit ContactListRowTipView(QWidget* parent = nullptr);
    QLabel* desc() const { return desc_; }
    TableItem item;

  private:
    QLabel* desc_;
};

}  // namespace quenda::app
