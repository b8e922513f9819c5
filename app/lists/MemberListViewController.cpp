/*
 * Puts a fixed-height header above the inherited table and a hidden no-result view below it.
 * setHeadViewType() swaps the header's content by visibility alone. The widgets are created
 * without a parent and pass to the panel's widget tree when the layouts take them.
 */
#include "app/lists/MemberListViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenda::app {

MemberListViewController::MemberListViewController(QWidget* parent)
    : ContactListViewController(parent),
      headerTitleLabel_(new QLabel),
      headerButtonContainerView_(new QWidget),
      searchField_(new QLineEdit),
      noSearchResultView_(new QWidget) {
    auto* header = new QWidget;
    header->setFixedHeight(36);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 4, 10, 4);
    headerTitleLabel_->setTextFormat(Qt::PlainText);
    row->addWidget(headerTitleLabel_, 1);
    new QHBoxLayout(headerButtonContainerView_);
    headerButtonContainerView_->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(headerButtonContainerView_);
    row->addWidget(searchField_, 1);
    searchField_->hide();
    noSearchResultView_->hide();
    // The cast is unchecked: the base constructor must already have installed a QVBoxLayout on
    // this widget.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(0, header);
    column->addWidget(noSearchResultView_);
}

void MemberListViewController::setHeadViewType(unsigned type) {
    // Null receiver and slot drop all connections of the signal. This comes before clear(), whose
    // textChanged would otherwise still reach the old handler.
    QObject::disconnect(searchField_, &QLineEdit::textChanged, nullptr, nullptr);
    QObject::disconnect(searchField_, &QLineEdit::textEdited, nullptr, nullptr);
    QObject::disconnect(searchField_, &QLineEdit::returnPressed, nullptr, nullptr);
    const bool search = type == 1;
    headerButtonContainerView_->setVisible(!search);
    headerTitleLabel_->setVisible(!search);
    searchField_->setVisible(search);
    if (search) {
        searchField_->clear();
    }
}

}  // namespace quenda::app
