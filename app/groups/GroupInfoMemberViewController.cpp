/*
 * Shows a group's members in a table and runs the actions on them, from editing one's own card
 * name to transferring ownership. setGroup stores the group and the user's roles, then initMember
 * starts a refresh that sorts the cached members and hands them to reloadTableData. Hub events for
 * the same group lead back into setGroup or refreshMembers. Selection changes and reloads both end
 * in changeButtonStatus, which derives the buttons from the roles and the selected member. Service
 * calls go through runGroupOperation with the service and ids captured by value, and counters
 * discard outdated answers.
 */
#include "app/groups/GroupInfoMemberViewController.h"

#include <QAbstractItemDelegate>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/groups/GroupInfoAdapter.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/groups/MemberSort.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/toolkit/AlertWindow.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/session/ServerReplies.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The nickname, or the account name when there is none.
QString nickOrUser(const ZuBMPerson& person) {
    const auto nick = person.nickName();
    return nick && !nick->empty() ? QString::fromStdString(*nick) : textOf(person.userName());
}

}  // namespace

GroupInfoMemberViewController::GroupInfoMemberViewController(GroupWindowParts parts,
                                                             QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      resourceHost_(std::make_shared<ResourceHost>()),
      table_(new QTableView),
      setMyGroupCardButton_(new QPushButton(uiText("groupInfoMemberViewController_MyCard"))),
      transferButton_(new QPushButton(uiText("groupInfoMemberViewController_Transfer"))),
      setButton_(new QPushButton(uiText("topicMemberMenuController_SetAdmin"))),
      removeButton_(new QPushButton(uiText("groupInfoMemberViewController_Remove"))),
      addMemberButton_(new QPushButton(uiText("groupInfoMemberViewController_Add"))) {
    setObjectName(QStringLiteral("GroupInfoMemberViewController"));
    // The table is the model's QObject parent and so deletes it; the layouts below make this
    // widget the parent of the table and the buttons.
    tableDataSource_ = new GroupInfoAdapter(table_, parts_.services.groups);
    // The model goes in before the header and selection calls below: column 0 exists only from
    // here on, and setModel creates the selection model that the selectionChanged connection uses.
    table_->setModel(tableDataSource_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the card button starts editing a cell.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table_->setColumnWidth(0, 36);
    // The card name, as the last column, takes the width left over by 36 + 130 + 130 pixels.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(1, 130);
    table_->setColumnWidth(2, 130);
    auto groups = parts_.services.groups;
    QPointer<GroupInfoMemberViewController> self(this);
    // Reached from the model's setData when an edit is committed. The card name is read from the
    // service's cache while painting, so a repaint after the update is enough and the model needs
    // no reset.
    tableDataSource_->saveCard = [self, groups](int64_t gid, int64_t member, const QString& name) {
        if (!groups)
            return;
        const std::map<std::string, std::string> card{{"name", name.toStdString()}};
        runGroupOperation(
            self.data(),
            [groups, gid, member, card] {
                return groups->updateGroupMemberCardInfo(GroupId(gid), UserId(member), card);
            },
            [self](bool) { self->table_->viewport()->update(); },
            {DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(20026000)});
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 20, 12);
    column->addWidget(table_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    buttons->addStretch(1);
    for (QPushButton* button : {setMyGroupCardButton_, transferButton_, setButton_, removeButton_,
                                addMemberButton_}) {
        buttons->addWidget(button);
        // Inside a QDialog push buttons are auto-default, and Enter could click one while a card
        // name is being typed.
        button->setAutoDefault(false);
    }
    column->addLayout(buttons);
    connect(setMyGroupCardButton_, &QPushButton::clicked, this, [this] { setMyGroupCard(); });
    connect(transferButton_, &QPushButton::clicked, this, [this] { transferOwner(); });
    connect(setButton_, &QPushButton::clicked, this, [this] { setAdmin(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeMember(); });
    connect(addMemberButton_, &QPushButton::clicked, this, [this] { addMember(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { changeButtonStatus(getSelectedItem()); });
    // No group is set yet, so the page starts without buttons; changeButtonStatus shows those that
    // apply later.
    initReadOnlyStatus();

    if (groups) {
        hubEvents_.on<GroupChanged>(
            [this](const GroupChanged& e) { onGroupChangedEventHandler(e.groupId); });
        hubEvents_.on<GroupMembersChanged>(
            [this](const GroupMembersChanged& e) { onMembersEvent(e.groupId); });
        hubEvents_.on<GroupMembersLoaded>(
            [this](const GroupMembersLoaded& e) { onMembersEvent(e.groupId); });
    }
}

GroupInfoMemberViewController::~GroupInfoMemberViewController() {
    onCloseWindow();
    resourceHost_->disposeResources();
}

QWidget* GroupInfoMemberViewController::hostWindow() {
    // Looked up at each call because the page can be moved into another window; for a page without
    // a parent it is the page itself.
    return window();
}

void GroupInfoMemberViewController::initReadOnlyStatus() {
    for (QPushButton* button : {setMyGroupCardButton_, transferButton_, setButton_, removeButton_,
                                addMemberButton_})
        button->hide();
}

void GroupInfoMemberViewController::setGroup(const std::shared_ptr<ZuBMGroup>& group) {
    group_ = group;
    // A read-only page returns before the roles are worked out and the members are requested.
    if (isReadOnly_) {
        initReadOnlyStatus();
        return;
    }
    const int64_t me = parts_.userUid();
    isAdmin_ = group && group->isManager(me);
    isOwner_ = group && group->owner() == me;
    initMember();
    // The buttons follow the new roles at once, for the current selection, without waiting for the
    // refreshed list.
    changeButtonStatus(getSelectedItem());
}

void GroupInfoMemberViewController::initMember() {
    // The members already cached are requested first, so the table need not wait for the load
    // below.
    refreshMembers();
    auto groups = parts_.services.groups;
    if (!group_ || !groups)
        return;
    const int64_t gid = group_->uid();
    // Its end fires the members-loaded event, which refreshes the list.
    // A failure is logged.
    runGroupOperation(nullptr,
                      [groups, gid] { return groups->loadGroupMemberList(GroupId(gid), false); });
}

// Builds a text key: a role digit (0 owner, 1 administrator, 2 other), then 0 for a name that
// starts with a letter or digit and 1 otherwise, then the name. Owner "zoe" gives "00zoe",
// administrator "_bob" gives "11_bob" and member "carl" gives "20carl", so they sort in that
// order.
QString GroupInfoMemberViewController::getMemberSortWeight(const ZuBMPerson& member,
                                                           const ZuBMGroup& group) {
    const auto user = member.userName();
    // '{' comes right after 'z' in ASCII, which puts an entry without an account name behind keys
    // such as "21_x".
    if (!user)
        return QStringLiteral("21{");
    const int role = member.uid() == group.owner() ? 0 : group.isManager(member.uid()) ? 1 : 2;
    // Plain ASCII needs no transliteration (it would come back unchanged).
    const bool ascii = std::all_of(user->begin(), user->end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const QString name = ascii ? QString::fromStdString(*user) : MemberSort::transliterated(*user);
    // An empty name takes 1; front() must not be called on an empty string.
    const int flag = !name.isEmpty() && name.front().isLetterOrNumber() ? 0 : 1;
    return QString::number(role) + QString::number(flag) + name;
}

// Returns a new list and leaves the input as it is. The keys are built once beforehand, so a name
// is transliterated once per sort and not at each comparison.
std::vector<std::shared_ptr<ZuBMPerson>> GroupInfoMemberViewController::sortMembers(
    const std::vector<std::shared_ptr<ZuBMPerson>>& members, const ZuBMGroup& group) {
    std::vector<std::pair<QString, std::shared_ptr<ZuBMPerson>>> weighed;
    weighed.reserve(members.size());
    // Null entries are left out, since the weight is taken from a reference to the member.
    for (const auto& member : members)
        if (member)
            weighed.emplace_back(getMemberSortWeight(*member, group), member);
    // Keys that differ only in case are equal, such as "20Anna" and "20anna". The stable sort
    // keeps their input order, so such rows do not swap places when an unchanged list is sorted
    // again.
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    std::vector<std::shared_ptr<ZuBMPerson>> sorted;
    sorted.reserve(weighed.size());
    for (auto& entry : weighed)
        sorted.push_back(std::move(entry.second));
    return sorted;
}

void GroupInfoMemberViewController::refreshMembers() {
    auto groups = parts_.services.groups;
    // A reference of its own, copied into the work below: setGroup may replace group_ before the
    // sort has run.
    auto group = group_;
    if (!group || !groups)
        return;
    // Numbers the refresh so that only the newest one fills the table. If refresh 4 is still
    // running when 5 starts, the answer of 4 finds the counter at 5 and is dropped, even if it
    // arrives last.
    const uint64_t generation = ++refreshGeneration_;
    QPointer<GroupInfoMemberViewController> self(this);
    runGroupOperation(
        this,
        [groups, group] {
            return sortMembers(groups->getCachedGroupMemberList(GroupId(group->uid())), *group);
        },
        [self, generation](std::vector<std::shared_ptr<ZuBMPerson>> sorted) {
            if (generation == self->refreshGeneration_)
                self->reloadTableData(std::move(sorted));
        });
}

void GroupInfoMemberViewController::reloadTableData(std::vector<std::shared_ptr<ZuBMPerson>> sorted) {
    // The selection follows its member through the reload.
    const auto selected = getSelectedItem();
    // The selected member had to be read before this call, because the model reset clears the
    // selection.
    tableDataSource_->setContent(group_, std::move(sorted));
    // Ownership is derived again from the group as it stands now, before the buttons are updated
    // from it.
    isOwner_ = group_ && group_->owner() == parts_.userUid();
    // Rows may have moved and member objects may be new ones, so the member is found by uid. If it
    // has left the list, no row is selected.
    if (selected) {
        const auto& list = tableDataSource_->memberSource();
        for (size_t row = 0; row < list.size(); ++row)
            if (list[row] && list[row]->uid() == selected->uid())
                table_->selectRow(static_cast<int>(row));
    }
    ++reloads_;
    // A model reset clears the selection without a selectionChanged signal, so the buttons must be
    // updated by a direct call.
    changeButtonStatus(getSelectedItem());
}

std::shared_ptr<ZuBMPerson> GroupInfoMemberViewController::getSelectedItem() const {
    const auto rows = table_->selectionModel()->selectedRows();
    // Whole-row single selection allows at most one entry here. Null is returned for no selection
    // and for a row outside the member list, so callers must check the result.
    if (rows.isEmpty())
        return nullptr;
    const int row = rows.front().row();
    const auto& list = tableDataSource_->memberSource();
    return row >= 0 && static_cast<size_t>(row) < list.size() ? list[static_cast<size_t>(row)]
                                                              : nullptr;
}

bool GroupInfoMemberViewController::isGroupOwner(int64_t uid) const {
    return group_ && group_->owner() == uid;
}

bool GroupInfoMemberViewController::isGroupAdmin(int64_t uid) const {
    return group_ && group_->isManager(uid);
}

// ---- Buttons

void GroupInfoMemberViewController::changeButtonStatus(const std::shared_ptr<ZuBMPerson>& selected) {
    auto groups = parts_.services.groups;
    // Outside the group even the user's own card button stays hidden, so membership is asked
    // before the roles count.
    if (isReadOnly_ || !group_ || !groups || !groups->isMyGroup(GroupId(group_->uid()))) {
        initReadOnlyStatus();
        return;
    }
    setMyGroupCardButton_->show();
    // Visibility depends on the user's role, the enabled state further down on the selected
    // member. An ordinary member sees the card button alone and leaves at the return below.
    transferButton_->setVisible(isOwner_);
    setButton_->setVisible(isOwner_);
    removeButton_->setVisible(isOwner_ || isAdmin_);
    addMemberButton_->setVisible(isOwner_ || isAdmin_);
    if (!isOwner_ && !isAdmin_)
        return;
    addMemberButton_->setEnabled(true);
    // With no target, or with the user's own row selected, none of the three member actions
    // applies. The label goes back too, or it would still describe the member selected before.
    if (!selected || selected->uid() == parts_.userUid()) {
        transferButton_->setEnabled(false);
        setButton_->setEnabled(false);
        removeButton_->setEnabled(false);
        setButton_->setText(uiText("topicMemberMenuController_SetAdmin"));
        return;
    }
    transferButton_->setEnabled(isOwner_);
    setButton_->setEnabled(isOwner_);
    // The owner counts as a manager here. An administrator can therefore remove an ordinary
    // member, but neither the owner nor another administrator, while the owner can remove both
    // kinds.
    const bool manager = isGroupOwner(selected->uid()) || isGroupAdmin(selected->uid());
    setButton_->setText(manager && setButton_->isEnabled()
                            ? uiText("groupMemberViewController_CancelAdmin")
                            : uiText("topicMemberMenuController_SetAdmin"));
    removeButton_->setEnabled(isOwner_ || !manager);
}

void GroupInfoMemberViewController::setMyGroupCard() {
    const int64_t me = parts_.userUid();
    const auto& list = tableDataSource_->memberSource();
    // Sorting decides where the user's row is, so it is searched by uid. If the user is not in the
    // list yet, nothing happens.
    for (size_t row = 0; row < list.size(); ++row) {
        if (!list[row] || list[row]->uid() != me)
            continue;
        const QModelIndex cell = tableDataSource_->index(static_cast<int>(row), 3);
        table_->scrollTo(cell);
        table_->selectRow(static_cast<int>(row));
        // selectRow can move the current cell to another column. Column 3 is made current after
        // it, because doFinish looks for the open editor at the current cell.
        table_->setCurrentIndex(cell);
        table_->edit(cell);
        // The view returns its open editor through indexWidget. For text the default delegate
        // creates a line edit; with the whole text selected, typing replaces the old card name.
        if (auto* editor = qobject_cast<QLineEdit*>(table_->indexWidget(cell)))
            editor->selectAll();
        return;
    }
}

void GroupInfoMemberViewController::doFinish() {
    // An open editor on the current cell means the cell is being edited.
    const QModelIndex cell = table_->currentIndex();
    if (!cell.isValid() || !table_->indexWidget(cell))
        return;
    // Only the card column of the user's own row is committed; the row is checked against the list
    // first because currentIndex and the list are separate things.
    const auto& list = tableDataSource_->memberSource();
    if (!cell.isValid() || cell.column() != 3 || static_cast<size_t>(cell.row()) >= list.size() ||
        !list[static_cast<size_t>(cell.row())] ||
        list[static_cast<size_t>(cell.row())]->uid() != parts_.userUid())
        return;
    // Ending the edit commits the cell, as leaving it would.
    QWidget* editor = table_->indexWidget(cell);
    QAbstractItemDelegate* delegate = table_->itemDelegate();
    if (editor && delegate) {
        // The commit must come first: it makes the view read the editor and call setData, which
        // leads to saveCard. Closing first would discard the editor with its text unread. NoHint
        // keeps the view from going on to a neighbouring cell.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void GroupInfoMemberViewController::transferOwner() {
    // The callback below keeps this member, so another selection made while the question is open
    // does not change who receives the group.
    const auto member = getSelectedItem();
    if (!member || !group_)
        return;
    // One pass: a "%1" inside a name stays as typed.
    const QString text = uiText("groupInfoMemberViewController_TransferTip")
                             .arg(textOf(group_->groupName()), QString::number(group_->uid()),
                                  nickOrUser(*member), textOf(member->userName()));
    QPointer<GroupInfoMemberViewController> self(this);
    ui::Alert::beginSheet({uiText("global_Tip"), uiText("global_OK"), {}, uiText("global_Cancel"), text},
                          hostWindow(), [self, member](int answer) {
                              if (self && answer == ui::kAlertDefaultReturn)
                                  self->transferGroupOwner(false, member);
                          });
}

// Asks the service for a security result and takes one of three ways: none shows a tip, one with a
// code goes straight to the transfer, and one without a code opens the code window. invalidCode is
// false on the first attempt and true when transferOwnerByVerifyCode comes back after a 410; it is
// handed to the window.
void GroupInfoMemberViewController::transferGroupOwner(bool invalidCode,
                                                       const std::shared_ptr<ZuBMPerson>& member) {
    auto groups = parts_.services.groups;
    if (!groups || !member)
        return;
    QPointer<GroupInfoMemberViewController> self(this);
    runGroupOperation(
        this, [groups] { return groups->requestSecurityResultForTransferGroup(); },
        [self, member, invalidCode](std::shared_ptr<ZUIMSSecurityResult> security) {
            if (!security) {
                self->showTipView(uiText("groupInfoMemberViewController_VerifyCodeRequestFail"));
                return;
            }
            if (security->code && !security->code->empty()) {
                self->transferOwnerByVerifyCode(invalidCode, member, security);
                return;
            }
            if (!self->parts_.showVerifyCodeWindow)
                return;
            // Cancelling the sheet ends the transfer.
            self->parts_.showVerifyCodeWindow(
                uiText("groupInfoMemberViewController_TransferSoOften"),
                QString::fromStdString(security->url.value_or(std::string())), self->hostWindow(),
                invalidCode, [self, security, member, invalidCode](const QString& code) {
                    // The page may have been destroyed while the window was open.
                    if (!self)
                        return;
                    // The code is written into the same shared result that came from the service,
                    // so the transfer passes it on together with the result's other fields.
                    security->code = code.toStdString();
                    self->transferOwnerByVerifyCode(invalidCode, member, security);
                });
        },
        {[self](const ErrorPtr& error) {
            if (error)
                LogHelper::logError(*error);
            self->showTipView(uiText("groupInfoMemberViewController_VerifyCodeRequestFail"));
        }});
}

void GroupInfoMemberViewController::transferOwnerByVerifyCode(
    bool, const std::shared_ptr<ZuBMPerson>& member,
    const std::shared_ptr<ZUIMSSecurityResult>& result) {
    auto groups = parts_.services.groups;
    if (!groups || !group_ || !member)
        return;
    // Both ids are copied out now, so the request keeps its target even if group_ is replaced
    // meanwhile.
    const int64_t gid = group_->uid();
    const int64_t to = member->uid();
    QPointer<GroupInfoMemberViewController> self(this);
    runGroupOperation(
        this,
        [groups, gid, to, result] {
            return groups->transferGroup(GroupId(gid), UserId(to), result);
        },
        {}, {[self, member](const ErrorPtr& error) {
            // 200 ends quietly although it arrives in the error handler, 451 and 454 show tips of
            // their own, and codes without a case are logged and get the general tip.
            switch (serverCodeOf(error, 0)) {
                case 200:
                    return;
                case 451:
                    self->showTipView(uiText("groupInfoMemberViewController_TransferOpOver"));
                    return;
                case 454:
                    self->showTipView(uiText("groupInfoMemberViewController_TransferNoPermission"));
                    return;
                case 410:
                    // Starts over with a newly requested security result; true tells the code
                    // window that this is a repeated attempt. Another 410 leads here again.
                    self->transferGroupOwner(true, member);
                    return;
                default:
                    if (error)
                        LogHelper::logError(*error);
                    self->showTipView(uiText("contactListMenuController_StrErrorTip"));
            }
        }});
}

void GroupInfoMemberViewController::setAdmin() {
    const auto member = getSelectedItem();
    auto groups = parts_.services.groups;
    if (!member || !group_ || !groups)
        return;
    const int64_t gid = group_->uid();
    const int64_t uid = member->uid();
    // The same test chooses the button's label in changeButtonStatus, so the click does what the
    // label says. Change both together.
    if (isGroupOwner(uid) || isGroupAdmin(uid)) {
        runGroupOperation(
            nullptr,
            [groups, gid, uid] { return groups->removeGroupManager(GroupId(gid), UserId(uid)); },
            {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
        return;
    }
    // A missing list counts as no managers. The comparison is strict: with one place left the
    // request goes out, and at the limit the tip appears without a request.
    if (group_->managersUID().value_or(std::vector<int64_t>()).size() < kMaxAdministrators) {
        runGroupOperation(
            nullptr,
            [groups, gid, uid] { return groups->addGroupManager(GroupId(gid), UserId(uid)); }, {},
            {DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(20010000)});
        return;
    }
    showTipView(uiText("groupMemberViewController_SetAdminMaxTip"));
}

void GroupInfoMemberViewController::removeMember() {
    const auto member = getSelectedItem();
    auto groups = parts_.services.groups;
    if (!member || !group_ || !groups)
        return;
    const QString text =
        uiText("groupMemberViewController_Remove").arg(nickOrUser(*member), textOf(member->userName()));
    // The callback captures the ids and the service but not the page. It acts on the member named
    // in the question, even if the selection has changed by then or the page no longer exists.
    const int64_t gid = group_->uid();
    const int64_t uid = member->uid();
    ui::Alert::beginSheet({uiText("global_Tip"), uiText("global_OK"), {}, uiText("global_Cancel"), text},
                          hostWindow(), [groups, gid, uid](int answer) {
                              if (answer != ui::kAlertDefaultReturn)
                                  return;
                              runGroupOperation(
                                  nullptr,
                                  [groups, gid, uid] {
                                      return groups->removeGroupMember(GroupId(gid), UserId(uid));
                                  },
                                  {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
                          });
}

void GroupInfoMemberViewController::addMember() {
    // The callback is optional; without it, or without a group, a click does nothing.
    if (group_ && parts_.showAddGroupMember)
        parts_.showAddGroupMember(group_);
}

// ---- Tip

void GroupInfoMemberViewController::showTipView(const QString& text) {
    // A tip that comes while another is showing replaces it: the old timer goes, the same view
    // gets the new text and full tip opacity, and the hold time starts from the beginning.
    if (tipTimer_) {
        tipTimer_->stop();
        tipTimer_->deleteLater();
        tipTimer_ = nullptr;
    }
    if (!tipView_) {
        // Created at the first tip and reused afterwards. The casts to QGraphicsOpacityEffect here
        // and in fadeOutLabels rely on the effect set in this block.
        tipView_ = new ZUTipView(this);
        tipView_->setBackground(Qt::black);
        tipView_->setGraphicsEffect(new QGraphicsOpacityEffect(tipView_));
    }
    tipView_->setText(text);
    tipView_->setCenterXAndY(static_cast<float>(width()) / 2, 70);
    tipView_->show();
    tipView_->raise();
    static_cast<QGraphicsOpacityEffect*>(tipView_->graphicsEffect())->setOpacity(kTipAlpha);
    tipCounter_ = 1;
    tipTimer_ = new QTimer(this);
    tipTimer_->setInterval(kTipTickMs);
    connect(tipTimer_, &QTimer::timeout, this, [this] { fadeOutLabels(); });
    tipTimer_->start();
}

void GroupInfoMemberViewController::fadeOutLabels() {
    if (!tipView_)
        return;
    // The counter starts at 1, so the hold lasts one tick less than kTipHoldTicks. With a value of
    // 3, two ticks only count (1 to 2, 2 to 3) and the third begins the fade.
    if (tipCounter_ < kTipHoldTicks) {
        ++tipCounter_;
        return;
    }
    auto* effect = static_cast<QGraphicsOpacityEffect*>(tipView_->graphicsEffect());
    // Comparing with the step keeps the opacity above zero. With a step of 0.1, 0.25 goes to 0.15
    // and 0.05; the next tick finds 0.05 too small and hides the tip.
    if (effect->opacity() > kTipFadeStep) {
        effect->setOpacity(effect->opacity() - kTipFadeStep);
        return;
    }
    if (tipTimer_) {
        tipTimer_->stop();
        // This runs inside the timer's own timeout signal, so the timer may only be deleted later,
        // after the signal has returned.
        tipTimer_->deleteLater();
        tipTimer_ = nullptr;
    }
    tipView_->hide();
}

void GroupInfoMemberViewController::onCloseWindow() {
    // The destructor calls this as well; the null pointer left behind makes a second call do
    // nothing.
    if (tipTimer_) {
        tipTimer_->stop();
        tipTimer_->deleteLater();
        tipTimer_ = nullptr;
    }
}

// ---- Events

void GroupInfoMemberViewController::onMembersEvent(std::optional<int64_t> id) {
    // Events without an id or for another group are ignored, so changes elsewhere do not reload
    // this table.
    if (group_ && id && *id == group_->uid())
        refreshMembers();
}

void GroupInfoMemberViewController::onGroupChangedEventHandler(std::optional<int64_t> id) {
    auto groups = parts_.services.groups;
    if (!group_ || !groups || !id || *id != group_->uid())
        return;
    // Fetched in the background, not on the thread that fired the event.
    const int64_t gid = *id;
    // Counted apart from refreshGeneration_, since setGroup starts a refresh of its own. If a
    // second change arrives during fetch 1, the counter is 2 when the first answer comes, and that
    // answer is dropped.
    const uint64_t fetch = ++groupFetch_;
    QPointer<GroupInfoMemberViewController> self(this);
    runGroupOperation(
        this, [groups, gid] { return groups->getGroupById(GroupId(gid)); },
        [self, fetch](const std::shared_ptr<ZuBMGroup>& found) {
            // When no group is found the page keeps the present one. Otherwise setGroup works out
            // the roles again and requests the members anew.
            if (found && fetch == self->groupFetch_)
                self->setGroup(found);
        });
}

}  // namespace quenda::app
