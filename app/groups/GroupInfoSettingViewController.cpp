/*
 * Turns a group's two stored settings into rows of radio buttons and turns the checked rows back
 * into values to save. setGroup fills the rows through setScheme and setFriendlyLevel, and nothing
 * is sent while the user clicks. doFinish later compares each checked row with the row the held
 * group maps to and starts an update only for a difference. The row numbers 0 to 2 are the shared
 * language of all these steps, so the order of the labels must match both mappings.
 */
#include "app/groups/GroupInfoSettingViewController.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The button ids are set explicitly to the row numbers because doFinish computes the saved values
// from checkedId(). The box owns both the button group and the layout.
QButtonGroup* radioRows(QGroupBox* box, const std::array<const char*, 3>& keys) {
    auto* group = new QButtonGroup(box);
    auto* column = new QVBoxLayout(box);
    for (int row = 0; row < 3; ++row) {
        auto* button = new QRadioButton(uiText(keys[static_cast<size_t>(row)]));
        group->addButton(button, row);
        column->addWidget(button);
    }
    return group;
}

void selectRow(QButtonGroup* group, int row) {
    if (QAbstractButton* button = group->button(row))
        button->setChecked(true);
}

}  // namespace

GroupInfoSettingViewController::GroupInfoSettingViewController(GroupWindowParts parts,
                                                               QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      msgBox_(new QGroupBox(uiText("groupInfoSettingViewController_MessageSetting"))),
      roleBox_(new QGroupBox(uiText("groupInfoSettingViewController_JoinSetting"))) {
    setObjectName(QStringLiteral("GroupInfoSettingViewController"));
    radioMsg_ = radioRows(msgBox_, {"groupInfoSettingViewController_ReceiveAndNotify",
                                    "groupInfoSettingViewController_ReceiveShowCount",
                                    "groupInfoSettingViewController_Block"});
    radioRole_ = radioRows(roleBox_, {"groupInfoSettingViewController_JoinAnyone",
                                      "groupInfoSettingViewController_JoinVerify",
                                      "groupInfoSettingViewController_JoinNobody"});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(msgBox_);
    column->addWidget(roleBox_);
    column->addStretch(1);
}

// Unknown schemes fall on the middle row: a scheme of 0 or 4 gives 1. doFinish compares rows, not
// schemes, so a held 0 is not rewritten as 4 unless the user picks another row.
int GroupInfoSettingViewController::schemeToRadio(int32_t scheme) {
    return scheme == 1 ? 0 : scheme == 3 ? 2 : 1;
}

int GroupInfoSettingViewController::friendlyLevelToRadio(int64_t level) {
    return level == 3 ? 0 : level == 1 ? 2 : 1;
}

// group_ is assigned first because setScheme reads the managers from it. In read-only mode both
// boxes are disabled and the rows are not touched. Otherwise a null group shows the defaults for
// 0, the middle row in both boxes.
void GroupInfoSettingViewController::setGroup(const std::shared_ptr<ZuBMGroup>& group) {
    group_ = group;
    if (isReadOnly_) {
        msgBox_->setEnabled(false);
        roleBox_->setEnabled(false);
        return;
    }
    msgBox_->setEnabled(true);
    setScheme(group ? group->scheme() : 0);
    setFriendlyLevel(group ? group->friendlyLevel() : 0);
}

// Also works out isAdmin_ anew from the held group's manager list, and with it whether the join
// box can be used.
void GroupInfoSettingViewController::setScheme(int32_t scheme) {
    selectRow(radioMsg_, schemeToRadio(scheme));
    isAdmin_ = false;
    const int64_t me = parts_.userUid();
    if (group_)
        for (int64_t uid : group_->managersUID().value_or(std::vector<int64_t>()))
            if (uid == me)
                isAdmin_ = true;
    roleBox_->setEnabled(isAdmin_);
}

void GroupInfoSettingViewController::setFriendlyLevel(int64_t level) {
    selectRow(radioRole_, friendlyLevelToRadio(level));
}

void GroupInfoSettingViewController::doFinish() {
    auto groups = parts_.services.groups;
    if (!group_ || !groups)
        return;
    // The id and the service handle are copied into the tasks below, which therefore do not refer
    // to this page.
    const int64_t gid = group_->uid();
    const int roleRow = radioRole_->checkedId();
    // checkedId() is -1 when no row is checked, so the range test has to come before the row is
    // used.
    if (isAdmin_ && roleRow >= 0 && roleRow != friendlyLevelToRadio(group_->friendlyLevel())) {
        // Inverse of friendlyLevelToRadio: row 0 sends "3", row 1 sends "2" and row 2 sends "1". A
        // change to one mapping needs the same change in the other.
        const std::map<std::string, std::string> info{{"friendly_level", std::to_string(3 - roleRow)}};
        runGroupOperation(
            nullptr, [groups, gid, info] { return groups->updateGroupInfo(GroupId(gid), info); },
            {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
    }
    const int msgRow = radioMsg_->checkedId();
    if (msgRow >= 0 && msgRow != schemeToRadio(group_->scheme())) {
        // msgRow is 0 to 2 here, which keeps the index inside kSchemes; row 1 sends 4.
        const int32_t scheme = kSchemes[static_cast<size_t>(msgRow)];
        runGroupOperation(
            nullptr,
            [groups, gid, scheme] { return groups->updateGroupScheme(GroupId(gid), scheme); }, {},
            {DefaultUIOperationExceptionHandler::exceptionHandler()});
    }
}

}  // namespace quenda::app
