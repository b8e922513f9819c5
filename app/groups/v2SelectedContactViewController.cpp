/*
 * Shows the chosen people and lets the user remove them. m_arContacts_ is the one source: every
 * change edits it and then calls reload(), so table row n is entry n. Changes from the embedder
 * come through updateMember and are not reported back; only a click on a delete button reaches the
 * delegate, which keeps the two panes from answering each other in a loop.
 */
#include "app/groups/v2SelectedContactViewController.h"

#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

#include "app/groups/ContactPickerCells.h"
#include "app/groups/GroupImages.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/lists/UserStatusUI.h"
#include "app/toolkit/TableAdapters.h"
#include "model/entity/ZuBMPerson.h"

namespace quenda::app {
namespace {

// The cast is unchecked; it holds because reload() gives the adapter nothing but these entries.
std::shared_ptr<DicussionMemberContext> entryOf(const TableItem& item) {
    return std::static_pointer_cast<DicussionMemberContext>(item);
}

}  // namespace

v2SelectedContactViewController::v2SelectedContactViewController(QWidget* parent)
    : QWidget(parent), m_tableViewContact_(new QTableView), adapter_(std::make_shared<SimpleTableAdapter>()) {
    setObjectName(QStringLiteral("v2SelectedContactViewController"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tableViewContact_->horizontalHeader()->hide();
    m_tableViewContact_->verticalHeader()->hide();
    m_tableViewContact_->horizontalHeader()->setStretchLastSection(true);
    m_tableViewContact_->setShowGrid(false);
    m_tableViewContact_->setFrameShape(QFrame::NoFrame);
    m_tableViewContact_->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableViewContact_->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    column->addWidget(m_tableViewContact_);
    adapter_->bindTableView(m_tableViewContact_);
    adapter_->rowHeight = kRowHeight;
    QPointer<v2SelectedContactViewController> self(this);
    // Each cell passes its button rather than a row number, since rows move up after a removal and
    // a stored number would go stale.
    adapter_->cellFactory = [self] {
        auto* cell = new SelectedContactTableCellView;
        QObject::connect(cell->btnDelete(), &QPushButton::clicked, cell, [self, cell] {
            if (self)
                self->btnDeleteClick(cell->btnDelete());
        });
        return cell;
    };
    adapter_->cellViewRefreshBlock = [](QWidget* view, const TableItem& item, bool) {
        auto* cell = dynamic_cast<SelectedContactTableCellView*>(view);
        auto entry = entryOf(item);
        if (!cell || !entry)
            return;
        auto member = entry->member();
        const QImage portrait = UserStatusUI::getPortraitImage(member.get());
        // Fits the portrait into 32 by 32 and keeps its shape: 64 by 48 becomes 32 by 24.
        if (!portrait.isNull())
            cell->imgPortrait()->setPixmap(QPixmap::fromImage(portrait.scaled(
                32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        cell->textName()->setText(
            QString::fromStdString(member ? member->displayName().value_or(std::string()) : ""));
        cell->statusImage = chosenStatusImageName(entry->eMemberStatus());
        cell->btnDelete()->setIcon(cell->statusImage.isEmpty() ? QIcon()
                                                               : groupIcon(cell->statusImage, 18));
        cell->btnDelete()->setEnabled(entry->eMemberStatus() != DicussionMemberContext::Fixed);
    };
}

v2SelectedContactViewController::~v2SelectedContactViewController() = default;

void v2SelectedContactViewController::reload() {
    std::vector<TableItem> items(m_arContacts_.begin(), m_arContacts_.end());
    adapter_->updateList(std::move(items), true);
}

// Appends to what is already listed. Null entries are dropped here because updateMember and
// btnDeleteClick use the entries without a check.
void v2SelectedContactViewController::addSelectedMember(const MemberEntries& entries) {
    for (const auto& entry : entries)
        if (entry)
            m_arContacts_.push_back(entry);
    reload();
}

// Appending does not look for an entry the person already has, so two non-zero calls give two
// rows, and one call with 0 then removes only the first. A person who is not listed is ignored.
void v2SelectedContactViewController::updateMember(const std::shared_ptr<ZuBMPerson>& person,
                                                   int64_t status) {
    if (!person)
        return;
    if (status != 0) {
        m_arContacts_.push_back(std::make_shared<DicussionMemberContext>(person, status));
        reload();
        // Scrolls after the reload, because the new row is not in the table before it.
        m_tableViewContact_->scrollToBottom();
        return;
    }
    for (size_t i = 0; i < m_arContacts_.size(); ++i) {
        auto member = m_arContacts_[i]->member();
        if (member && member->uid() == person->uid()) {
            removeRow(i);
            // Shows the row before the removed one: after row 5 goes, row 4 is brought into view.
            if (i > 0)
                m_tableViewContact_->scrollTo(adapter_->index(static_cast<int>(i) - 1, 0));
            return;
        }
    }
}

// Checks neither for a fixed entry nor tells the delegate; btnDeleteClick does both.
void v2SelectedContactViewController::removeRow(size_t index) {
    if (index >= m_arContacts_.size())
        return;
    m_arContacts_.erase(m_arContacts_.begin() + static_cast<std::ptrdiff_t>(index));
    reload();
}

void v2SelectedContactViewController::btnDeleteClick(QWidget* sender) {
    const int row = adapter_->rowForView(sender);
    if (row < 0 || row >= static_cast<int>(m_arContacts_.size()))
        return;
    // Holds a reference of its own, as the entry is still needed after it has left the list.
    auto entry = m_arContacts_[static_cast<size_t>(row)];
    if (entry->eMemberStatus() == DicussionMemberContext::Fixed)
        return;
    // Removes first, so a delegate that reads the count or the entries already sees the shorter
    // list.
    removeRow(static_cast<size_t>(row));
    if (delegate)
        delegate->DeleteContact(asPerson(entry->member()));
}

}  // namespace quenda::app
