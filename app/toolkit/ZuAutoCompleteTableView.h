#pragma once

#include <QTableView>

namespace quenda::app {

// The table of the mention popup of the editor: a plain table view.
class ZuAutoCompleteTableView : public QTableView {
  public:
    using QTableView::QTableView;
};

}  // namespace quenda::app
