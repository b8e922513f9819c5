#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/leftpanel/LeftPanelServices.h"
#include "runtime/events/ResourceHost.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ISettingVisibleView.h"
#include "app/lists/SectionTableAdapter.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class StaffHeaderViewController;
class StaffListViewController;
class V2FriendListViewController;

// The contacts page of the left panel: always the friend list; for a user authorised in an
// organisation also the staff list, with a 27-high bar above that switches between the two.
class FriendListViewController : public QWidget, public ISettingVisibleView {
  public:
    FriendListViewController(LeftPanelServices services,
                             std::function<ContactMenuActions()> menuActions,
                             std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat,
                             QWidget* parent = nullptr);
    ~FriendListViewController() override;

    bool isVisibleView() const override { return visible_; }
    void setIsVisibleView(bool visible) override { visible_ = visible; }
    std::function<void(const SectionPtr&, const TableItem&)> ContactSelectionChangedBlock;

    void addAuthedStaffView();
    void showStaffView(bool show);
    bool isVisibleView(QWidget* listView) const;
    void refreshFriendList();
    void onStaffListLoaded();
    void onStaffInfoRefreshed();
    void onAuth2Finish();

    V2FriendListViewController* contactListController() const { return contactList_; }
    StaffListViewController* staffListViewController() const { return staffList_; }
    StaffHeaderViewController* staffHeader() const { return staffHeader_; }
    QWidget* headView() const { return headView_; }
    QWidget* contentView() const { return contentView_; }

  private:
    void initContentView();
    void initStaffHeaderView();

    LeftPanelServices services_;
    std::function<ContactMenuActions()> menuActions_;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat_;
    std::atomic<bool> visible_{false};
    QWidget* headView_;
    QWidget* contentView_;
    V2FriendListViewController* contactList_ = nullptr;
    StaffListViewController* staffList_ = nullptr;
    StaffHeaderViewController* staffHeader_ = nullptr;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

}  // namespace quenda::app
