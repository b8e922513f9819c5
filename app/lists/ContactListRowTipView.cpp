#include "app/lists/ContactListRowTipView.h"

#include <QHBoxLayout>

namespace quenda::app {

ContactListRowTipView::ContactListRowTipView(QWidget* parent)
    : BaseListCellView(parent), desc_(new QLabel) {
    desc_->setTextFormat(Qt::PlainText);
    desc_->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(desc_);
}

}  // namespace quenda::app
