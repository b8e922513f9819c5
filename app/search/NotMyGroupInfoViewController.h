#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "runtime/events/ResourceHost.h"

class QLabel;
class QPushButton;

namespace quenda {
class IEventSource;
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

// The information of a group the user is not in: portrait, name, number and a join button.
// When the user becomes a member while it is shown, it hands the group to the group
// information window (which replaces it) and forgets the group, on the GUI thread.
class NotMyGroupInfoViewController : public QWidget {
  public:
    struct Services {
        std::function<int32_t()> userStatus;
        std::function<bool(int64_t groupId)> isMyGroup;
        std::function<void(const QString& message, const QString& informative)> showAlert;
        // The add window for the group, with fastskip.
        std::function<void(std::shared_ptr<ZuBMGroup>)> showAddGroupWindow;
        // The group information window on its first tab.
        std::function<void(std::shared_ptr<ZuBMGroup>)> showGroupInfoWindow;
        std::function<QImage(ZuBMGroup&)> portrait;
    };

    explicit NotMyGroupInfoViewController(Services services, QWidget* parent = nullptr);
    ~NotMyGroupInfoViewController() override;

    void setGroup(std::shared_ptr<ZuBMGroup> group);
    const std::shared_ptr<ZuBMGroup>& group() const { return group_; }
    void showGroupInfo();
    void addGroupActions();
    // The group change event (any thread): compares the number, asks whether the group is now
    // the user's, and moves the hand-over to the GUI thread.
    void onGroupChanged(int64_t groupId);
    // The hand-over (GUI thread): the group goes to the information window, then is forgotten.
    void handOver(int64_t groupId);

    QLabel* headImageView() const { return headImageView_; }
    QLabel* pubDisplayName() const { return pubDisplayName_; }
    QLabel* functionDesLabel() const { return functionDesLabel_; }
    QLabel* functionDesContent() const { return functionDesContent_; }
    QPushButton* addGroupBtn() const { return addGroupBtn_; }

  private:
    Services services_;
    std::shared_ptr<ZuBMGroup> group_;
    // The shown group's number, for the event thread's check (0: none).
    std::shared_ptr<std::atomic<int64_t>> groupId_ = std::make_shared<std::atomic<int64_t>>(0);
    QLabel* headImageView_;
    QLabel* pubDisplayName_;
    QLabel* functionDesLabel_;
    QLabel* functionDesContent_;
    QPushButton* addGroupBtn_;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

// The window around it, one at a time (the application's windows close the previous one).
class NotMyGroupInfoViewWindowController : public QWidget {
  public:
    explicit NotMyGroupInfoViewWindowController(NotMyGroupInfoViewController::Services services,
                                                QWidget* parent = nullptr);
    std::shared_ptr<ZuBMGroup> group;
    void showInfoViewController();
    NotMyGroupInfoViewController* notMyGroupInfoViewController() const { return view_; }

  private:
    NotMyGroupInfoViewController::Services services_;
    NotMyGroupInfoViewController* view_ = nullptr;
};

}  // namespace quenda::app
