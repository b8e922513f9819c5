#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/groups/GroupWindowParts.h"

class QPushButton;

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

class AddGroupMembersViewController;

// The add-members window of an existing group: the picker with the current members fixed; OK
// adds the chosen people. For a corporate group of the user's own organisation the member
// filter asks first what to do with people who are not staff: the owner may turn the group
// into an external one (then all are added) or keep only the staff. A refused add leaves the
// window open. It deletes itself when closed. Main thread only.
class AddGroupMemebersWindowController : public QWidget {
  public:
    AddGroupMemebersWindowController(GroupWindowParts parts, std::shared_ptr<ZuBMGroup> group,
                                     MemberEntries memberList);
    ~AddGroupMemebersWindowController() override;

    std::function<void(AddGroupMemebersWindowController*)> closeWindowHandler;

    void showWindow();
    void onOk();
    void onCancel();

    const std::shared_ptr<ZuBMGroup>& currentGroup() const { return currentGroup_; }
    AddGroupMembersViewController* addGroupMemebersViewController() const { return page_; }
    QPushButton* okBtn() const { return okBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void addMembers(std::vector<std::shared_ptr<ZuBMPerson>> members, bool convert);
    void runAdd(std::vector<int64_t> ids);
    void closeWindow();

    GroupWindowParts parts_;
    std::shared_ptr<ZuBMGroup> currentGroup_;
    AddGroupMembersViewController* page_;
    QPushButton* okBtn_;
    QPushButton* cancelBtn_;
    bool closing_ = false;
};

}  // namespace quenda::app
