#pragma once

#include <QWidget>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/groups/GroupWindowParts.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda {
class ResourceHost;
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

// The information page of the group information window: portrait, name, number, owner,
// bulletin, description, the user's own remark and the organisation mark. Every member edits
// the remark (saved by a click on the page and at OK); the owner and the administrators edit
// the name, bulletin and description (saved at OK, only the changed keys). Main thread only.
class GroupInfoViewController : public QWidget {
  public:
    static constexpr int kNameLimit = 30;
    static constexpr int kBulletinLimit = 100;
    static constexpr int kDescLimit = 100;
    static constexpr int kRemarkLimit = 20;

    explicit GroupInfoViewController(GroupWindowParts parts, QWidget* parent = nullptr);
    ~GroupInfoViewController() override;

    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    const std::shared_ptr<ZuBMGroup>& group() const { return group_; }
    bool isReadOnly() const { return isReadOnly_; }
    void setIsReadOnly(bool readOnly) { isReadOnly_ = readOnly; }
    bool isOwner() const { return isOwner_; }
    bool isAdmin() const { return isAdmin_; }

    // Shows `group` when it is the shown one (by id).
    void RefreshGroupChange(const std::shared_ptr<ZuBMGroup>& group);
    // OK: ends editing, saves the remark and (owner or administrator) the changed fields.
    void doFinish();
    void updateGroupRemark();
    void updateGroupInfo();
    bool isShowCorpGroupIcon(const ZuBMGroup& group) const;
    // Two texts that are each missing or empty are equal; otherwise the same characters.
    static bool stringEqualIgnoreEmpty(const std::optional<std::string>& a, const QString& b);
    void onStartChatBtnClick();

    QLabel* portraitView() const { return portraitView_; }
    QLineEdit* nameField() const { return nameField_; }
    QLabel* idField() const { return idField_; }
    QLabel* ownerField() const { return ownerField_; }
    QLineEdit* boardcastField() const { return boardcastField_; }
    QLineEdit* descriptionField() const { return descriptionField_; }
    QLabel* noteField() const { return noteField_; }
    QLineEdit* remarkField() const { return remarkField_; }
    QLabel* corpIconView() const { return corpIconView_; }
    QPushButton* startChatButton() const { return startChatButton_; }

  protected:
    // A click that no control takes: editing ends and the remark is saved.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void onGroupChangedEventHandler(const GroupChanged& change);
    void endEditing();

    GroupWindowParts parts_;
    std::shared_ptr<ZuBMGroup> group_;
    bool isReadOnly_ = false;
    bool isOwner_ = false;
    bool isAdmin_ = false;
    // Counts owner lookups; only the newest one fills the owner line.
    uint64_t ownerLookup_ = 0;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    QLabel* portraitView_;
    QLineEdit* nameField_;
    QLabel* idField_;
    QLabel* ownerField_;
    QLineEdit* boardcastField_;
    QLineEdit* descriptionField_;
    QLabel* noteField_;
    QLineEdit* remarkField_;
    QLabel* corpIconView_;
    QPushButton* startChatButton_;
};

}  // namespace quenda::app
