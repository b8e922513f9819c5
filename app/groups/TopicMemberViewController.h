#pragma once

#include <QPointer>
#include <memory>

#include "app/groups/MemberPanelParts.h"
#include "app/groups/MemberSort.h"
#include "app/lists/MemberListViewController.h"
#include "app/toolkit/ArrowPopover.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {
class ResourceHost;
class ZuBMPerson;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class SimpleTableAdapter;

// The member list of a discussion-group chat, shown in a popover on the chat view's members
// button: members ordered by presence and name (the owner has no place of its own), their count
// in the header, a chat on double click, and the member menu's mention and, for the owner,
// removal. It follows the discussion group's events while its popover is shown. Main thread.
class TopicMemberViewController : public MemberListViewController {
  public:
    static constexpr int kRowHeight = 40;

    explicit TopicMemberViewController(MemberPanelParts parts, QWidget* parent = nullptr);
    ~TopicMemberViewController() override;

    void setPopoverDelegate(CustomPopover* popover) { popoverDelegate_ = popover; }
    CustomPopover* popoverDelegate() const { return popoverDelegate_.data(); }

    void setTopic(const std::shared_ptr<ZuBMTopic>& topic);
    std::shared_ptr<ZuBMTopic> topic() const { return topic_; }
    void loadTopicMembers();
    void refreshLayout();

    MemberList sortMembers(const MemberList& members) const;
    QString getMemberSortWeight(const ZuBMPerson& person) const;

    void sendAtMsg(const std::shared_ptr<ZuBMPerson>& person);
    void removeFromTopic(const std::shared_ptr<ZuBMPerson>& person);
    void deSelectItem();

    void onTopicChangedEventHandler(const Dictionary& data);
    void onTopicMembersChangedEventHandler(const Dictionary& data);
    void onTopicMembersLoadedEventHandler(const Dictionary& data);
    void onStatusChangeEventHandler();

    SimpleTableAdapter& tableAdapter() const { return *tableAdapter_; }
    MemberListMenuController& menuController() const { return *menuController_; }
    QWidget* hostWindow() const;

  private:
    void initializeTable();
    void initializeMenu();
    void bindEvents();
    bool isShownForTopic(const Dictionary& data) const;
    void closePopover();
    bool isUserOnline() const;
    int64_t userUid() const;

    MemberPanelParts parts_;
    QPointer<CustomPopover> popoverDelegate_;
    std::shared_ptr<ZuBMTopic> topic_;
    std::shared_ptr<SimpleTableAdapter> tableAdapter_;
    std::unique_ptr<MemberListMenuController> menuController_;
    std::shared_ptr<IMenuControllerDelegate> menuDelegate_;
    std::shared_ptr<ResourceHost> resourceHost_;
};

}  // namespace quenda::app
