#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/groups/GroupWindowParts.h"

class QButtonGroup;
class QPushButton;
class QStackedWidget;

namespace quenda {
class ResourceHost;
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

class GroupInfoMemberViewController;
class GroupInfoSettingViewController;
class GroupInfoViewController;

// The window in which the user sees and manages one of his groups: information (tab 0),
// members (tab 1) and settings (tab 2). OK saves the pages in order and closes; Cancel and the
// close button save nothing pending. While the group is not the user's (he left or was removed)
// the pages are read-only and OK just closes. It deletes itself when closed. Main thread only.
class GroupInfoWindowController : public QWidget {
  public:
    static constexpr int kInfoTab = 0;
    static constexpr int kMemberTab = 1;
    static constexpr int kSettingTab = 2;

    explicit GroupInfoWindowController(GroupWindowParts parts);
    ~GroupInfoWindowController() override;

    // Told when the window closes (the UI manager forgets it).
    std::function<void(GroupInfoWindowController*)> onClose;

    void showWindow(int tabIndex);
    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    void reloadGroup(const std::shared_ptr<ZuBMGroup>& group);
    void refreshGroupChange(const std::shared_ptr<ZuBMGroup>& group);
    std::shared_ptr<ZuBMGroup> group() const;
    void onBtnOKClick();
    void onBtnCancelClick();
    void selectTab(int index);
    int selectedTab() const;

    GroupInfoViewController* viewController() const { return viewController_; }
    GroupInfoMemberViewController* memberController() const { return memberController_; }
    GroupInfoSettingViewController* settingController() const { return settingController_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QButtonGroup* tabButtons() const { return tabButtons_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void onGroupChangedEventHandler(std::optional<int64_t> groupId);
    void fetchAndReload(int64_t gid, bool refetch);

    GroupWindowParts parts_;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    GroupInfoViewController* viewController_;
    GroupInfoMemberViewController* memberController_;
    GroupInfoSettingViewController* settingController_;
    QStackedWidget* tabView_;
    QButtonGroup* tabButtons_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    bool closing_ = false;
};

}  // namespace quenda::app
