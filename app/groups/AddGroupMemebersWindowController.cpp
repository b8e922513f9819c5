/*
 * Runs the adding of people to an existing group, from the OK click to the closing of the window.
 * onOk() takes the choice from the page and, for a group of the user's own organisation, passes it
 * through the member filter; addMembers() then converts the group first if that was chosen, and
 * runAdd() sends the user ids. The OK button is disabled for the whole chain, so each outcome that
 * keeps the window open has to enable it again. Callbacks hold the window through a QPointer,
 * because it deletes itself on close.
 */
#include "app/groups/AddGroupMemebersWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/groups/AddGroupMembersViewController.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/groups/GroupUtility.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/ServerReplies.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Null entries are skipped, so the result can be shorter than the input; the order is kept.
std::vector<int64_t> uidsOf(const std::vector<std::shared_ptr<ZuBMPerson>>& members) {
    std::vector<int64_t> ids;
    for (const auto& member : members)
        if (member)
            ids.push_back(member->uid());
    return ids;
}

}  // namespace

// page_ reads parts_.sources, not the moved-from parameter, which works because parts_ is declared
// before page_ in the class.
AddGroupMemebersWindowController::AddGroupMemebersWindowController(GroupWindowParts parts,
                                                                   std::shared_ptr<ZuBMGroup> group,
                                                                   MemberEntries memberList)
    : QWidget(nullptr, Qt::Window),
      parts_(std::move(parts)),
      currentGroup_(std::move(group)),
      page_(new AddGroupMembersViewController(parts_.sources, std::move(memberList), false)),
      okBtn_(new QPushButton(uiText("global_OK"))),
      cancelBtn_(new QPushButton(uiText("global_Cancel"))) {
    setObjectName(QStringLiteral("AddGroupMemebersWindowController"));
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowTitle(uiText("addGroupMemebersWindowController_Title"));
    resize(600, 460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(page_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(okBtn_);
    column->addLayout(buttons);
    okBtn_->setDefault(true);
    cancelBtn_->setAutoDefault(false);
    connect(okBtn_, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { onCancel(); });
}

AddGroupMemebersWindowController::~AddGroupMemebersWindowController() = default;

void AddGroupMemebersWindowController::showWindow() {
    show();
    raise();
    activateWindow();
    page_->searchFriend()->setFocus();
}

void AddGroupMemebersWindowController::onOk() {
    okBtn_->setEnabled(false);
    auto selected = page_->selectedContact();
    // An empty choice counts as done: the window closes and nothing is sent.
    if (selected.empty()) {
        okBtn_->setEnabled(true);
        closeWindow();
        return;
    }
    auto user = parts_.services.user();
    // The corp_id() > 0 test keeps out users without an organisation: 0 and 0 would match as
    // equal. With 7 and 7 the filter runs; with 7 and 0 the people are added directly.
    if (user && currentGroup_ && user->corp_id() > 0 && user->corp_id() == currentGroup_->inner_group()) {
        GroupUtility::Sources sources{parts_.services.lists, user->uid()};
        QPointer<AddGroupMemebersWindowController> self(this);
        GroupUtility::getFilterMembersIfConvertToExternal(
            sources, selected, GroupUtility::AddToGroup, currentGroup_, this,
            [self](GroupUtility::FilterOutcome outcome) {
                // The filter answers later, and the window may have been closed and deleted by
                // then.
                if (!self)
                    return;
                if (outcome.cancelled) {
                    self->okBtn_->setEnabled(true);
                    return;
                }
                // A missing member list becomes an empty one, for which addMembers() just enables
                // OK again and leaves the window open.
                self->addMembers(outcome.members.value_or(std::vector<std::shared_ptr<ZuBMPerson>>()),
                                 outcome.convertToExternal);
            });
        return;
    }
    addMembers(std::move(selected), false);
}

void AddGroupMemebersWindowController::addMembers(std::vector<std::shared_ptr<ZuBMPerson>> members,
                                                  bool convert) {
    auto groups = parts_.services.groups;
    // runAdd() uses the group and the service without testing them, so this check has to come
    // before it.
    if (members.empty() || !groups || !currentGroup_) {
        okBtn_->setEnabled(true);
        return;
    }
    auto ids = uidsOf(members);
    if (!convert) {
        runAdd(std::move(ids));
        return;
    }
    const int64_t gid = currentGroup_->uid();
    auto group = currentGroup_;
    QPointer<AddGroupMemebersWindowController> self(this);
    // The add waits for the conversion's answer: runAdd() is called from the success path, so a
    // refused conversion adds nobody.
    groups->convertToExternalGroup(
        GroupId(gid), {{"inner_group", "0"}},
        ui::guarded<std::shared_ptr<ZUIMSResponseObject>>(
            this,
            [self, group, ids](std::shared_ptr<ZUIMSResponseObject> response, ErrorPtr error) {
                if (!self)
                    return;
                if (error || !response || response->ackCode != 200) {
                    // The code is -1 when there is an error or no response, else the server's own:
                    // an ackCode of 403 is passed on as 403.
                    const int64_t code = error || !response ? -1 : response->ackCode;
                    GroupUtility::processConvertToExternalGroupError(
                        code, self, self->parts_.showErrorTipSheetModalForWindow);
                    self->okBtn_->setEnabled(true);
                    return;
                }
                // The local group changes only after the server has accepted. If the add then
                // fails, the next OK no longer meets the organisation test in onOk() and goes
                // straight to adding, without a second conversion.
                group->setInner_group(0);
                self->runAdd(ids);
            }));
}

void AddGroupMemebersWindowController::runAdd(std::vector<int64_t> ids) {
    auto groups = parts_.services.groups;
    const int64_t gid = currentGroup_->uid();
    QPointer<AddGroupMemebersWindowController> self(this);
    // The operation works on copies of the service pointer, group id and user ids, so it does not
    // reach into the window. Success closes the window; failure enables OK again for another try
    // and shows the error.
    runGroupOperation(
        this,
        [groups, gid, ids] {
            return groups->addGroupMembers(GroupId(gid), strongIds<UserId>(ids));
        },
        [self] { self->closeWindow(); }, {[self](const ErrorPtr& error) {
            self->okBtn_->setEnabled(true);
            GroupUtility::processAddMembersException(serverCodeOf(error, -1), self,
                                                     self->parts_.showErrorTipSheetModalForWindow);
        }});
}

void AddGroupMemebersWindowController::onCancel() {
    closeWindow();
}

void AddGroupMemebersWindowController::closeWindow() {
    // The close runs from the event loop, after the calling slot or callback has returned. Having
    // this window as context drops the call if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void AddGroupMemebersWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Set before the handler is called, so a handler that closes the window again does not get a
    // second call.
    if (closing_)
        return;
    closing_ = true;
    if (closeWindowHandler)
        closeWindowHandler(this);
}

}  // namespace quenda::app
