#include "app/lists/ContactListSectionHeaderView.h"

#include <QHBoxLayout>
#include <QPainter>

namespace quenda::app {

ContactListSectionHeaderView::ContactListSectionHeaderView(QWidget* parent)
    : V2BaseTableCellView(parent),
      nameLabel_(new QLabel),
      memberStatusLabel_(new QLabel),
      expendImage_(new QLabel) {
    for (QLabel* label : {nameLabel_, memberStatusLabel_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    expendImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
    expendImage_->setFixedSize(12, 12);
    expendImage_->setScaledContents(true);
    memberStatusLabel_->setStyleSheet(QStringLiteral("color: #888888;"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(6);
    layout->addWidget(expendImage_);
    layout->addWidget(nameLabel_);
    layout->addWidget(memberStatusLabel_);
    layout->addStretch(1);
}

void ContactListSectionHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(244, 244, 244));
}

}  // namespace quenda::app
