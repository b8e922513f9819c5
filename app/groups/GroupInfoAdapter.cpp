/*
 * Serves a group's members to a table view in four columns. setContent swaps in a group and an
 * ordered member list, where row n is entry n and a null entry stays as a blank row. data takes
 * the card name from the groups service's cache at each request, so no copy is kept here. An edit
 * goes the other way: setData shortens the text and passes it to the saveCard callback, leaving
 * the members unchanged.
 */
#include "app/groups/GroupInfoAdapter.h"

#include <QPixmap>
#include <QTableView>

#include "app/groups/GroupImages.h"
#include "app/groups/GroupKeyText.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The two role marks, drawn once for every table.
const QPixmap& roleIcon(bool owner) {
    // Local statics are painted at the first call, not at program start, when QPixmap could not be
    // used yet.
    static const QPixmap ownerIcon = groupImage(QStringLiteral("group_owner"), 16);
    static const QPixmap adminIcon = groupImage(QStringLiteral("group_admin"), 16);
    return owner ? ownerIcon : adminIcon;
}

}  // namespace

GroupInfoAdapter::GroupInfoAdapter(QTableView* table, std::shared_ptr<IGroupsService> groups)
    : QAbstractTableModel(table), table_(table), groups_(std::move(groups)) {}

void GroupInfoAdapter::setContent(std::shared_ptr<ZuBMGroup> group,
                                  std::vector<std::shared_ptr<ZuBMPerson>> members) {
    // The reset makes attached views drop their selection, so a caller that wants to keep it must
    // restore it afterwards.
    beginResetModel();
    group_ = std::move(group);
    memberSource_ = std::move(members);
    endResetModel();
}

QString GroupInfoAdapter::cutCardName(const QString& text) {
    return text.size() >= kCardLimit ? text.left(kCardLimit - 1) : text;
}

int GroupInfoAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(memberSource_.size());
}

int GroupInfoAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant GroupInfoAdapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& member = memberSource_[static_cast<size_t>(index.row())];
    if (!member)
        return {};
    if (index.column() == 0) {
        if (role != Qt::DecorationRole || !group_)
            return {};
        // The owner is tested first, so an owner who is also a manager still gets the owner's
        // mark.
        if (member->uid() == group_->owner())
            return roleIcon(true);
        if (group_->isManager(member->uid()))
            return roleIcon(false);
        return {};
    }
    // EditRole returns the same text, so the cell editor opens with the current value.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
        case 1:
            return textOf(member->userName());
        case 2:
            return textOf(member->nickName());
        case 3:
            if (!groups_ || !group_)
                return QString();
            return textOf(groups_->getCachedUserGroupCardInfoById(GroupId(group_->uid()),
                                                                  UserId(member->uid()), "name"));
        default:
            return {};
    }
}

QVariant GroupInfoAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* keys[] = {"groupInfoMemberViewController_Role",
                                 "groupInfoMemberViewController_Account",
                                 "groupInfoMemberViewController_Nickname",
                                 "groupInfoMemberViewController_CardName"};
    // The keys stand in the order of the column numbers in data; the range check guards the array
    // access.
    return section >= 0 && section < 4 ? ui::localized(QString::fromUtf8(keys[section])) : QVariant();
}

bool GroupInfoAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 3)
        return false;
    const QString text = cutCardName(value.toString());
    if (index.row() >= rowCount() || !group_)
        return false;
    const auto& member = memberSource_[static_cast<size_t>(index.row())];
    if (!member)
        return false;
    if (saveCard)
        saveCard(group_->uid(), member->uid(), text);
    // True means the edit was accepted, not that it was saved. No dataChanged is emitted; the cell
    // shows the new name once the service's cache returns it.
    return true;
}

Qt::ItemFlags GroupInfoAdapter::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Without this flag the view refuses to open an editor even when code asks for one. It is set
    // in each row, so the choice of row is left to the page.
    if (index.column() == 3)
        flags |= Qt::ItemIsEditable;
    return flags;
}

}  // namespace quenda::app
