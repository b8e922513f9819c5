#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/groups/MemberPanelParts.h"
#include "app/groups/MemberSort.h"
#include "app/kernel/SessionListener.h"
#include "app/lists/MemberListViewController.h"
#include "app/toolkit/ArrowPopover.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {
class ResourceHost;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class SimpleTableAdapter;

// What the member panels of group and discussion-group chats share: the popover they are shown
// in, the member table (40-high contact rows, a chat on double click), the member menu with its
// context-menu hook, the mention of a member, the user's presence, and a refresh when the
// user's status changes while the popover is shown. A panel names the table's row refresh, the
// menu's blocks and its own events. Main thread only.
class MemberPanelBase : public MemberListViewController {
  public:
    static constexpr int kRowHeight = 40;

    ~MemberPanelBase() override;

    // The popover that shows the panel (the hosting chat view connects it).
    void setPopoverDelegate(CustomPopover* popover) { popoverDelegate_ = popover; }
    CustomPopover* popoverDelegate() const { return popoverDelegate_.data(); }

    // Lists the members again from the manager's cache.
    virtual void refreshLayout() = 0;

    void sendAtMsg(const std::shared_ptr<ZuBMPerson>& person);
    void deSelectItem();
    void onStatusChangeEventHandler();

    // What tests read.
    SimpleTableAdapter& tableAdapter() const { return *tableAdapter_; }
    MemberListMenuController& menuController() const { return *menuController_; }
    // The window alerts and sheets hang on: the popover's chat window, else the panel's.
    QWidget* hostWindow() const;

  protected:
    MemberPanelBase(MemberPanelParts parts, QWidget* parent);

    // The name a mention of the member shows after its "@".
    virtual std::string mentionDisplayName(const ZuBMPerson& person) const = 0;

    bool isUserOnline() const;
    int64_t userUid() const;
    void closePopover();
    // Whether the popover is shown and the event's id names the shown uid.
    bool isShownFor(std::optional<int64_t> id, int64_t shownUid) const;

    MemberPanelParts parts_;
    QPointer<CustomPopover> popoverDelegate_;
    std::shared_ptr<SimpleTableAdapter> tableAdapter_;
    std::unique_ptr<MemberListMenuController> menuController_;
    std::shared_ptr<IMenuControllerDelegate> menuDelegate_;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};

  private:
    void initializeTable();
    void initializeMenu();
    void bindStatusChange();
};

}  // namespace quenda::app
