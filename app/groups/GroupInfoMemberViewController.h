#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/groups/GroupWindowParts.h"

class QPushButton;
class QTableView;
class QTimer;

namespace quenda {
class ResourceHost;
class ZUIMSSecurityResult;
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class GroupInfoAdapter;
class ZUTipView;

// The members page of the group information window: the members ordered owner, administrators,
// others (each by name), the user's own card name, and by role the transfer of the ownership
// (behind a verification code), administrators, removal and adding. Short results show as a
// tip that fades. Main thread only.
class GroupInfoMemberViewController : public QWidget {
  public:
    static constexpr size_t kMaxAdministrators = 20;
    static constexpr int kTipTickMs = 50;
    static constexpr int kTipHoldTicks = 20;
    static constexpr double kTipAlpha = 0.7;
    static constexpr double kTipFadeStep = 0.025;

    explicit GroupInfoMemberViewController(GroupWindowParts parts, QWidget* parent = nullptr);
    ~GroupInfoMemberViewController() override;

    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    const std::shared_ptr<ZuBMGroup>& group() const { return group_; }
    bool isReadOnly() const { return isReadOnly_; }
    void setIsReadOnly(bool readOnly) { isReadOnly_ = readOnly; }
    bool isOwner() const { return isOwner_; }
    bool isAdmin() const { return isAdmin_; }
    // OK: commits the user's card name while its cell is being edited.
    void doFinish();

    void setMyGroupCard();
    void transferOwner();
    void setAdmin();
    void removeMember();
    void addMember();
    void transferGroupOwner(bool invalidCode, const std::shared_ptr<ZuBMPerson>& member);
    void transferOwnerByVerifyCode(bool invalidCode, const std::shared_ptr<ZuBMPerson>& member,
                                   const std::shared_ptr<ZUIMSSecurityResult>& result);

    void refreshMembers();
    std::shared_ptr<ZuBMPerson> getSelectedItem() const;
    // "%d%d%@": role (0 owner, 1 administrator, 2 others), 0 when the transliterated name
    // begins with a letter or digit (any script), then the transliterated name; a member
    // without an account name weighs "21{".
    static QString getMemberSortWeight(const ZuBMPerson& member, const ZuBMGroup& group);
    // The members ordered by their weights, each weight computed once.
    static std::vector<std::shared_ptr<ZuBMPerson>> sortMembers(
        const std::vector<std::shared_ptr<ZuBMPerson>>& members, const ZuBMGroup& group);
    bool isGroupOwner(int64_t uid) const;
    bool isGroupAdmin(int64_t uid) const;
    void onCloseWindow();
    void changeButtonStatus(const std::shared_ptr<ZuBMPerson>& selected);
    void showTipView(const QString& text);
    void fadeOutLabels();

    QTableView* table() const { return table_; }
    GroupInfoAdapter& adapter() const { return *tableDataSource_; }
    QPushButton* setMyGroupCardButton() const { return setMyGroupCardButton_; }
    QPushButton* transferButton() const { return transferButton_; }
    QPushButton* setButton() const { return setButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* addMemberButton() const { return addMemberButton_; }
    ZUTipView* tipView() const { return tipView_; }
    QTimer* tipTimer() const { return tipTimer_; }
    // Read by tests: how many sorted lists have landed.
    int reloads() const { return reloads_; }

  private:
    void initReadOnlyStatus();
    void initMember();
    void reloadTableData(std::vector<std::shared_ptr<ZuBMPerson>> sorted);
    void placeCardButton();
    void onGroupChangedEventHandler(std::optional<int64_t> groupId);
    void onMembersEvent(std::optional<int64_t> groupId);
    QWidget* hostWindow();

    GroupWindowParts parts_;
    std::shared_ptr<ZuBMGroup> group_;
    bool isOwner_ = false;
    bool isAdmin_ = false;
    bool isReadOnly_ = false;
    int reloads_ = 0;
    uint64_t refreshGeneration_ = 0;
    uint64_t groupFetch_ = 0;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    QTableView* table_;
    GroupInfoAdapter* tableDataSource_;
    QPushButton* setMyGroupCardButton_;
    QPushButton* transferButton_;
    QPushButton* setButton_;
    QPushButton* removeButton_;
    QPushButton* addMemberButton_;
    QTimer* tipTimer_ = nullptr;
    ZUTipView* tipView_ = nullptr;
    int tipCounter_ = 0;
};

}  // namespace quenda::app
