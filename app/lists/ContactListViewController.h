#pragma once

#include <QTableView>
#include <QWidget>
#include <atomic>

#include "app/lists/ISettingVisibleView.h"

namespace quenda::app {

// The base of the contact-style lists: a view holding one borderless one-column table that
// fills it, and the visible mark the left panel sets.
class ContactListViewController : public QWidget, public ISettingVisibleView {
  public:
    explicit ContactListViewController(QWidget* parent = nullptr);
    QTableView* tableView() const { return tableView_; }
    bool isVisibleView() const override { return visible_; }
    void setIsVisibleView(bool visible) override { visible_ = visible; }

  protected:
    // The table a subclass wants instead of the plain one (made before any use).
    void replaceTableView(QTableView* table);

  private:
    QTableView* tableView_;
    std::atomic<bool> visible_{false};
};

}  // namespace quenda::app
