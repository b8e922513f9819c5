#pragma once

#include <QLabel>
#include <QLineEdit>

#include "app/lists/ContactListViewController.h"

namespace quenda::app {

// The base of the member panels: above the table a header that shows either a title with a
// row of buttons (normal mode) or a search field (search mode).
class MemberListViewController : public ContactListViewController {
  public:
    explicit MemberListViewController(QWidget* parent = nullptr);

    // 1: search mode (an empty search field); any other: normal mode. Either way the field
    // loses its text handler first; a subclass that searches connects it again.
    void setHeadViewType(unsigned type);

    QLabel* headerTitleLabel() const { return headerTitleLabel_; }
    QWidget* headerButtonContainerView() const { return headerButtonContainerView_; }
    QLineEdit* searchField() const { return searchField_; }
    QWidget* noSearchResultView() const { return noSearchResultView_; }

  private:
    QLabel* headerTitleLabel_;
    QWidget* headerButtonContainerView_;
    QLineEdit* searchField_;
    QWidget* noSearchResultView_;
};

}  // namespace quenda::app
