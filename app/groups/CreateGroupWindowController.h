#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/groups/GroupWindowParts.h"

class QLabel;
class QStackedWidget;

class QVariantAnimation;

namespace quenda {
class ZUIMSSecurityResult;
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class AddGroupMembersViewController;
class CreateGroupInfoViewController;
class GroupOwnerViewController;

// The create-group wizard: the group's information, the owner's identity and the first
// members, in one window whose height follows the step. Creating asks for a security
// verification (type 5) first; a user of an organisation creates a corporate group unless the
// member filter turns it external. After the group exists the members are added and its chat
// opens. It deletes itself when closed. Main thread only.
class CreateGroupWindowController : public QWidget {
  public:
    static constexpr int kWidth = 560;
    static constexpr int kResizeMilliseconds = 200;
    static constexpr std::array<int, 3> kHeights = {341, 221, 511};
    static constexpr uint32_t kVerifyType = 5;

    explicit CreateGroupWindowController(GroupWindowParts parts);
    ~CreateGroupWindowController() override;

    std::function<void(CreateGroupWindowController*)> closeWindowHandler;

    void showWindow();
    void updateCurrentWindow(unsigned index);
    void createGroup(bool invalidCode);
    void createGroupByVerifyCode(const std::shared_ptr<ZUIMSSecurityResult>& result);
    void addGroupMember(const std::vector<std::shared_ptr<ZuBMPerson>>& members,
                        const std::shared_ptr<ZuBMGroup>& group);
    bool processCreateGroupException(int64_t code);
    // The height of a step's window (341 for any index above 2).
    static int heightForStep(unsigned index);

    CreateGroupInfoViewController* groupInfoView() const { return groupInfoView_; }
    GroupOwnerViewController* groupOwnerView() const { return groupOwnerView_; }
    AddGroupMembersViewController* addMembersView() const { return addMembersView_; }
    QStackedWidget* tabViewGroup() const { return tabViewGroup_; }
    QLabel* stepImage(int step) const { return stepImages_[static_cast<size_t>(step)]; }
    QLabel* stepText(int step) const { return stepTexts_[static_cast<size_t>(step)]; }
    unsigned currentStep() const { return currentStep_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void onPageCode(int page, int code);
    void selectStep(unsigned index);
    void closeWindow();
    void openChat(const std::shared_ptr<ZuBMGroup>& group);

    GroupWindowParts parts_;
    CreateGroupInfoViewController* groupInfoView_;
    GroupOwnerViewController* groupOwnerView_;
    AddGroupMembersViewController* addMembersView_;
    QStackedWidget* tabViewGroup_;
    std::array<QLabel*, 3> stepImages_{};
    std::array<QLabel*, 3> stepTexts_{};
    unsigned currentStep_ = 0;
    // The running change of the window's height between steps.
    QPointer<QVariantAnimation> heightAnimation_;
    bool closing_ = false;
};

}  // namespace quenda::app
