#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/groups/MemberPanelParts.h"
#include "app/groups/MemberSort.h"
#include "app/lists/MemberListViewController.h"
#include "app/toolkit/ArrowPopover.h"
#include "platform/foundation/Dictionary.h"

class QToolButton;

namespace quenda {
class ResourceHost;
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class GroupMemberListRowRefreshLogic;
class SimpleTableAdapter;

// The member list of a group chat, shown in a popover on the chat view's members button:
// members ordered by presence, role and name, their count in the header, the add-members button
// for the owner and the administrators, a search within the members, a chat on double click and
// the member menu's mention, removal and administrator items. It follows the group's events
// while its popover is shown. Main thread only.
class GroupMemberViewController : public MemberListViewController {
  public:
    static constexpr int kRowHeight = 40;
    static constexpr int kSearchLimit = 30;
    static constexpr size_t kMaxAdministrators = 20;
    static constexpr int kHeaderButtonSize = 24;

    explicit GroupMemberViewController(MemberPanelParts parts, QWidget* parent = nullptr);
    ~GroupMemberViewController() override;

    // The popover that shows the panel (the hosting chat view connects it).
    void setPopoverDelegate(CustomPopover* popover) { popoverDelegate_ = popover; }
    CustomPopover* popoverDelegate() const { return popoverDelegate_.data(); }

    // Shows the group: only its uid is used, the panel shows the cached group object.
    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    std::shared_ptr<ZuBMGroup> group() const { return group_; }

    void refreshListHeader();
    void loadGroupMembers();
    // Reads the members and the search text now and lists them, sorted in the background.
    void refreshLayout();

    MemberList sortMembers(const MemberList& members) const;
    QString getMemberSortWeight(const ZuBMPerson& person) const;
    bool isGroupOwner(int64_t uid) const;
    bool isGroupAdmin(int64_t uid) const;
    // 1 owner, 2 administrator, 0 others.
    int64_t memberRole(int64_t uid) const;

    void sendAtMsg(const std::shared_ptr<ZuBMPerson>& person);
    void deleteMember(const std::shared_ptr<ZuBMPerson>& person);
    void addOrDeleteGroupManager(const std::shared_ptr<ZuBMPerson>& person);
    void onAddMemberButtonClick();
    void onSearchMemberButtonClick();
    void controlTextDidChange();
    void controlTextDidEndEditing();
    void deSelectItem();

    void onGroupChangedEventHandler(const Dictionary& data);
    void onGroupMembersChangedEventHandler(const Dictionary& data);
    void onGroupMembersLoadedEventHandler(const Dictionary& data);
    void onStatusChangeEventHandler();

    // What tests read.
    SimpleTableAdapter& tableAdapter() const { return *tableAdapter_; }
    MemberListMenuController& menuController() const { return *menuController_; }
    QToolButton* searchMemberButton() const { return searchMemberButton_; }
    QToolButton* addMemberButton() const { return addMemberButton_; }
    bool isSearchResult() const { return m_bSearchResult_; }
    const QString& searchText() const { return strKeySearch_; }
    // The window alerts and sheets hang on: the popover's chat window, else the panel's.
    QWidget* hostWindow() const;

  private:
    void initializeTable();
    void initializeMenu();
    void bindEvents();
    bool isShownForGroup(const Dictionary& data) const;
    void showList(MemberList members);
    void showSorted(const MemberList& sorted, bool search);
    void closePopover();
    bool isUserOnline() const;
    int64_t userUid() const;

    MemberPanelParts parts_;
    QPointer<CustomPopover> popoverDelegate_;
    std::shared_ptr<ZuBMGroup> group_;
    bool m_bSearchResult_ = false;
    QString strKeySearch_;
    std::shared_ptr<SimpleTableAdapter> tableAdapter_;
    std::unique_ptr<MemberListMenuController> menuController_;
    std::shared_ptr<IMenuControllerDelegate> menuDelegate_;
    std::shared_ptr<GroupMemberListRowRefreshLogic> rowRefreshLogic_;
    std::shared_ptr<ResourceHost> resourceHost_;
    QToolButton* searchMemberButton_ = nullptr;
    QToolButton* addMemberButton_ = nullptr;
    // Every refresh takes the next number; a sorted list lands only while it is the newest.
    uint64_t refreshGeneration_ = 0;
};

}  // namespace quenda::app
