#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "app/groups/MemberPanelBase.h"

class QToolButton;

namespace quenda {
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

class GroupMemberListRowRefreshLogic;

// The member list of a group chat, shown in a popover on the chat view's members button:
// members ordered by presence, role and name, their count in the header, the add-members button
// for the owner and the administrators, a search within the members, a chat on double click and
// the member menu's mention, removal and administrator items. It follows the group's events
// while its popover is shown. Main thread only.
class GroupMemberViewController : public MemberPanelBase {
  public:
    static constexpr int kSearchLimit = 30;
    static constexpr size_t kMaxAdministrators = 20;
    static constexpr int kHeaderButtonSize = 24;

    explicit GroupMemberViewController(MemberPanelParts parts, QWidget* parent = nullptr);
    ~GroupMemberViewController() override;

    // Shows the group: only its uid is used, the panel shows the cached group object.
    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    std::shared_ptr<ZuBMGroup> group() const { return group_; }

    void refreshListHeader();
    void loadGroupMembers();
    // Reads the members and the search text now and lists them, sorted in the background.
    void refreshLayout() override;

    MemberList sortMembers(const MemberList& members) const;
    QString getMemberSortWeight(const ZuBMPerson& person) const;
    bool isGroupOwner(int64_t uid) const;
    bool isGroupAdmin(int64_t uid) const;
    // 1 owner, 2 administrator, 0 others.
    int64_t memberRole(int64_t uid) const;

    void deleteMember(const std::shared_ptr<ZuBMPerson>& person);
    void addOrDeleteGroupManager(const std::shared_ptr<ZuBMPerson>& person);
    void onAddMemberButtonClick();
    void onSearchMemberButtonClick();
    void controlTextDidChange();
    void controlTextDidEndEditing();

    void onGroupChangedEventHandler(const GroupChanged& change);
    void onGroupMembersChangedEventHandler(const GroupMembersChanged& change);
    void onGroupMembersLoadedEventHandler(const GroupMembersLoaded& loaded);

    // What tests read.
    QToolButton* searchMemberButton() const { return searchMemberButton_; }
    QToolButton* addMemberButton() const { return addMemberButton_; }
    bool isSearchResult() const { return m_bSearchResult_; }
    const QString& searchText() const { return strKeySearch_; }

  protected:
    std::string mentionDisplayName(const ZuBMPerson& person) const override;

  private:
    void initializeRows();
    void initializeMenu();
    void bindEvents();
    bool isShownForGroup(std::optional<int64_t> groupId) const;
    void showList(MemberList members);
    void showSorted(const MemberList& sorted, bool search);

    std::shared_ptr<ZuBMGroup> group_;
    bool m_bSearchResult_ = false;
    QString strKeySearch_;
    std::shared_ptr<GroupMemberListRowRefreshLogic> rowRefreshLogic_;
    QToolButton* searchMemberButton_ = nullptr;
    QToolButton* addMemberButton_ = nullptr;
    // Every refresh takes the next number; a sorted list lands only while it is the newest.
    uint64_t refreshGeneration_ = 0;
};

}  // namespace quenda::app
