#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QTableView;

namespace quenda {
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class IGroupsService;

// The member table of the group information window: column 0 the role mark, 1 the account
// name, 2 the nickname, 3 the card name in the group, which the user edits for his own row
// only when the page starts it. Main thread only.
class GroupInfoAdapter : public QAbstractTableModel {
  public:
    static constexpr int kCardLimit = 30;

    GroupInfoAdapter(QTableView* table, std::shared_ptr<IGroupsService> groups);

    void setContent(std::shared_ptr<ZuBMGroup> group,
                    std::vector<std::shared_ptr<ZuBMPerson>> members);
    const std::vector<std::shared_ptr<ZuBMPerson>>& memberSource() const { return memberSource_; }
    const std::shared_ptr<ZuBMGroup>& group() const { return group_; }
    // A committed card name: cut to 29 when it has 30 or more UTF-16 units.
    static QString cutCardName(const QString& text);
    // Sends an edited card name (the page's task runner; tests read the last one).
    std::function<void(int64_t gid, int64_t member, const QString& name)> saveCard;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QPointer<QTableView> table_;
    std::shared_ptr<IGroupsService> groups_;
    std::shared_ptr<ZuBMGroup> group_;
    std::vector<std::shared_ptr<ZuBMPerson>> memberSource_;
};

}  // namespace quenda::app
