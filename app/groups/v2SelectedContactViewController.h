#pragma once

#include <QWidget>
#include <memory>
#include <vector>

class QTableView;

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

class DicussionMemberContext;
class SimpleTableAdapter;
using MemberEntries = std::vector<std::shared_ptr<DicussionMemberContext>>;

// What the chosen pane tells its embedder (optional).
class v2SelectedContactViewControllerDelegate {
  public:
    virtual ~v2SelectedContactViewControllerDelegate() = default;
    virtual void DeleteContact(const std::shared_ptr<ZuBMPerson>&) {}
};

// The right pane of the contact picker: the people chosen so far, in order, each with a delete
// button (disabled for a fixed entry). Main thread only.
class v2SelectedContactViewController : public QWidget {
  public:
    static constexpr int kRowHeight = 47;

    explicit v2SelectedContactViewController(QWidget* parent = nullptr);
    ~v2SelectedContactViewController() override;

    v2SelectedContactViewControllerDelegate* delegate = nullptr;

    void addSelectedMember(const MemberEntries& entries);
    // A non-zero status appends the person; 0 removes its first entry.
    void updateMember(const std::shared_ptr<ZuBMPerson>& person, int64_t status);
    void removeRow(size_t index);
    // The delete button of a row was clicked.
    void btnDeleteClick(QWidget* sender);

    const MemberEntries& arContacts() const { return m_arContacts_; }
    size_t selectedContactCount() const { return m_arContacts_.size(); }
    QTableView* tableView() const { return m_tableViewContact_; }

  private:
    void reload();

    MemberEntries m_arContacts_;
    QTableView* m_tableViewContact_;
    std::shared_ptr<SimpleTableAdapter> adapter_;
};

}  // namespace quenda::app
