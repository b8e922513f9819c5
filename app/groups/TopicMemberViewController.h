#pragma once

#include <memory>

#include "app/groups/MemberPanelBase.h"

namespace quenda {
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

// The member list of a discussion-group chat, shown in a popover on the chat view's members
// button: members ordered by presence and name (the owner has no place of its own), their count
// in the header, a chat on double click, and the member menu's mention and, for the owner,
// removal. It follows the discussion group's events while its popover is shown. Main thread.
class TopicMemberViewController : public MemberPanelBase {
  public:
    explicit TopicMemberViewController(MemberPanelParts parts, QWidget* parent = nullptr);

    void setTopic(const std::shared_ptr<ZuBMTopic>& topic);
    std::shared_ptr<ZuBMTopic> topic() const { return topic_; }
    void loadTopicMembers();
    void refreshLayout() override;

    MemberList sortMembers(const MemberList& members) const;
    QString getMemberSortWeight(const ZuBMPerson& person) const;

    void removeFromTopic(const std::shared_ptr<ZuBMPerson>& person);

    void onTopicChangedEventHandler(const TopicChanged& change);
    void onTopicMembersChangedEventHandler(const TopicMembersChanged& change);
    void onTopicMembersLoadedEventHandler(const TopicMembersLoaded& loaded);

  protected:
    std::string mentionDisplayName(const ZuBMPerson& person) const override;

  private:
    void initializeMenu();
    void bindEvents();
    bool isShownForTopic(std::optional<int64_t> topicId) const;

    std::shared_ptr<ZuBMTopic> topic_;
};

}  // namespace quenda::app
