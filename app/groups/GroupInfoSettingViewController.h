#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "app/groups/GroupWindowParts.h"

class QButtonGroup;
class QGroupBox;

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

// The settings page of the group information window: the user's message scheme for the group
// (every member) and the group's join-verification level (administrators listed by the server
// only). Both are saved at OK when they changed. Main thread only.
class GroupInfoSettingViewController : public QWidget {
  public:
    // The scheme each message row sends.
    static constexpr std::array<int32_t, 3> kSchemes = {1, 4, 3};

    explicit GroupInfoSettingViewController(GroupWindowParts parts, QWidget* parent = nullptr);

    void setGroup(const std::shared_ptr<ZuBMGroup>& group);
    const std::shared_ptr<ZuBMGroup>& group() const { return group_; }
    bool isReadOnly() const { return isReadOnly_; }
    void setIsReadOnly(bool readOnly) { isReadOnly_ = readOnly; }
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool admin) { isAdmin_ = admin; }
    void doFinish();
    void setScheme(int32_t scheme);
    void setFriendlyLevel(int64_t level);
    // 1 → 0, 3 → 2, anything else → 1.
    static int schemeToRadio(int32_t scheme);
    // 3 → 0, 1 → 2, anything else → 1.
    static int friendlyLevelToRadio(int64_t level);

    // The radio rows (each group's ids are the rows 0 to 2).
    QButtonGroup* radioMsg() const { return radioMsg_; }
    QButtonGroup* radioRole() const { return radioRole_; }
    QGroupBox* msgBox() const { return msgBox_; }
    QGroupBox* roleBox() const { return roleBox_; }

  private:
    GroupWindowParts parts_;
    std::shared_ptr<ZuBMGroup> group_;
    bool isReadOnly_ = false;
    bool isAdmin_ = false;
    QButtonGroup* radioMsg_;
    QButtonGroup* radioRole_;
    QGroupBox* msgBox_;
    QGroupBox* roleBox_;
};

}  // namespace quenda::app
