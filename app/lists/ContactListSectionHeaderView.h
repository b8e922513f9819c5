#pragma once

#include <QLabel>

#include "app/toolkit/V2BaseTableCellView.h"

namespace quenda::app {

// The header of a contact-list section: the collapse arrow, the title and the counts. Its
// mouse-downs go to the table's controller as a header click.
class ContactListSectionHeaderView : public V2BaseTableCellView {
  public:
    explicit ContactListSectionHeaderView(QWidget* parent = nullptr);
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* memberStatusLabel() const { return memberStatusLabel_; }
    QLabel* expendImage() const { return expendImage_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* nameLabel_;
    QLabel* memberStatusLabel_;
    QLabel* expendImage_;
};

}  // namespace quenda::app
