/*
 * Shows one group's details and saves what the user edits in them. setGroup is the single place
 * that fills the fields and decides which may be edited, and change events come back to it with
 * the cached or held group. The saving methods compare the field texts with the held group and
 * send only differences. The owner's name arrives later from a separate lookup, so a counter ties
 * each answer to its request.
 */
#include "app/groups/GroupInfoViewController.h"

#include <QFormLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/chat/ChatHeaderIcons.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/lists/UserStatusUI.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/toolkit/ZULimitLengthFieldFormatter.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/ResourceHost.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// QLineEdit does not take ownership of its validator, so the validator is given a parent here to
// be deleted with. The cast is needed because validator() returns a const pointer. The constructor
// calls this from its member initialisers, where the QWidget base already exists and can serve as
// the parent.
QLineEdit* limitedField(int limit, QWidget* owner) {
    auto* field = new QLineEdit;
    field->setValidator(ZULimitLengthFieldFormatter::formatterWithMaxLength(limit));
    // The validator belongs to the page.
    const_cast<QValidator*>(field->validator())->setParent(owner);
    return field;
}

}  // namespace

// Gives 0 when there is no user, so callers need no null check of their own.
int64_t GroupWindowParts::userUid() const {
    auto user = services.user();
    return user ? user->uid() : 0;
}

GroupInfoViewController::GroupInfoViewController(GroupWindowParts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      resourceHost_(std::make_shared<ResourceHost>()),
      portraitView_(new QLabel),
      nameField_(limitedField(kNameLimit, this)),
      idField_(new QLabel),
      ownerField_(new QLabel),
      boardcastField_(limitedField(kBulletinLimit, this)),
      descriptionField_(limitedField(kDescLimit, this)),
      noteField_(new QLabel),
      remarkField_(limitedField(kRemarkLimit, this)),
      corpIconView_(new QLabel),
      startChatButton_(new QPushButton(uiText("groupInfoViewController_StartChat"))) {
    setObjectName(QStringLiteral("GroupInfoViewController"));
    // Plain text keeps a display name that contains markup from being rendered as rich text.
    for (QLabel* label : {idField_, ownerField_, noteField_})
        label->setTextFormat(Qt::PlainText);
    nameField_->setObjectName(QStringLiteral("nameField"));
    boardcastField_->setObjectName(QStringLiteral("boardcastField"));
    descriptionField_->setObjectName(QStringLiteral("descriptionField"));
    remarkField_->setObjectName(QStringLiteral("remarkField"));
    portraitView_->setFixedSize(64, 64);
    portraitView_->setScaledContents(true);
    corpIconView_->setFixedSize(16, 16);
    corpIconView_->setPixmap(chatHeaderImage(QStringLiteral("corpGroupIcon"), 16));
    corpIconView_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto* top = new QHBoxLayout;
    top->addWidget(portraitView_);
    auto* heading = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameField_, 1);
    nameRow->addWidget(corpIconView_);
    heading->addLayout(nameRow);
    heading->addWidget(idField_);
    heading->addWidget(ownerField_);
    top->addLayout(heading, 1);
    column->addLayout(top);
    auto* form = new QFormLayout;
    form->addRow(uiText("groupInfoViewController_Bulletin"), boardcastField_);
    form->addRow(uiText("groupInfoViewController_Desc"), descriptionField_);
    form->addRow(noteField_, remarkField_);
    column->addLayout(form);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(startChatButton_);
    column->addLayout(buttons);
    connect(startChatButton_, &QPushButton::clicked, this, [this] { onStartChatBtnClick(); });

    // Each subscription is made only when its service is present.
    if (parts_.services.groups)
        hubEvents_.on<GroupChanged>([this](const GroupChanged& e) { onGroupChangedEventHandler(e); });
    if (parts_.services.lists)
        hubEvents_.on<CorpGroupInfoRefreshed>([this](const CorpGroupInfoRefreshed&) {
            // Runs the held group through setGroup again, which evaluates the organisation icon
            // anew.
            if (group_)
                RefreshGroupChange(group_);
        });
}

GroupInfoViewController::~GroupInfoViewController() {
    resourceHost_->disposeResources();
}

// The role flags are worked out before the null check, so a null group clears both while the
// widgets keep their content. The read-only flag must be set before this call, because it is read
// here and a later change does not reach the fields by itself.
void GroupInfoViewController::setGroup(const std::shared_ptr<ZuBMGroup>& group) {
    group_ = group;
    const int64_t me = parts_.userUid();
    const auto managers = group ? group->managersUID().value_or(std::vector<int64_t>())
                                : std::vector<int64_t>();
    isAdmin_ = std::find(managers.begin(), managers.end(), me) != managers.end();
    isOwner_ = group && group->owner() == me;
    if (!group)
        return;
    portraitView_->setPixmap(QPixmap::fromImage(UserStatusUI::getPortraitImage(group.get())));
    nameField_->setText(textOf(group->groupName()));
    noteField_->setText(uiText("groupInfoViewController_Mark"));
    remarkField_->setText(textOf(group->commentName()));
    remarkField_->setCursorPosition(0);
    idField_->setText(uiText("groupInfoViewController_Num").arg(QString::number(group->uid())));
    // The label without a name stands until the lookup below succeeds, and it stays if the lookup
    // fails or finds nobody.
    ownerField_->setText(uiText("groupInfoViewController_GroupMaster"));
    auto persons = parts_.services.lists;
    const int64_t owner = group->owner();
    if (persons && owner != 0) {
        // Numbers this lookup. If group A starts lookup 1 and group B then starts lookup 2, a late
        // answer to 1 no longer equals ownerLookup_ and is dropped, so A's owner is not written
        // under B.
        const uint64_t lookup = ++ownerLookup_;
        QPointer<GroupInfoViewController> self(this);
        runGroupOperation(
            this, [persons, owner] { return persons->getPersonById(UserId(owner)); },
            [self, lookup](const std::shared_ptr<ZuBMPerson>& found) {
                if (!found || lookup != self->ownerLookup_)
                    return;
                self->ownerField_->setText(uiText("groupInfoViewController_GroupMasterName")
                                               .arg(textOf(found->displayName())));
            },
            GroupFailure([](const ErrorPtr&) {}));
    }
    corpIconView_->setVisible(isShowCorpGroupIcon(*group));
    boardcastField_->setText(textOf(group->bulletin()));
    descriptionField_->setText(textOf(group->desc()));
    // setText leaves the cursor at the end, which would scroll a long text to its tail; position 0
    // shows the beginning.
    for (QLineEdit* field : {boardcastField_, descriptionField_, nameField_})
        field->setCursorPosition(0);
    // Read-only wins over the roles: even an owner or administrator gets four locked fields, and
    // the return skips the role rules below.
    if (isReadOnly_) {
        for (QLineEdit* field : {remarkField_, boardcastField_, descriptionField_, nameField_})
            field->setReadOnly(true);
        return;
    }
    // The page is reused for later groups, so the fields must be unlocked explicitly after an
    // earlier read-only pass.
    remarkField_->setReadOnly(false);
    const bool editable = isAdmin_ || isOwner_;
    for (QLineEdit* field : {boardcastField_, descriptionField_, nameField_})
        field->setReadOnly(!editable);
}

void GroupInfoViewController::RefreshGroupChange(const std::shared_ptr<ZuBMGroup>& group) {
    if (group && group_ && group->uid() == group_->uid())
        setGroup(group);
}

// Either of the group's two organisation fields may match. The corp_id() > 0 test comes first so
// that a user without an organisation, with an id of 0, does not match a group whose field is also
// 0.
bool GroupInfoViewController::isShowCorpGroupIcon(const ZuBMGroup& group) const {
    auto user = parts_.services.user();
    if (!user || user->corp_id() <= 0 || !user->authed())
        return false;
    return group.inner_group() == user->corp_id() || group.corpID() == user->corp_id();
}

// A missing text against "" gives true, and "ab" against "" gives false. This keeps an untouched
// empty field from counting as a change when the group holds no value.
bool GroupInfoViewController::stringEqualIgnoreEmpty(const std::optional<std::string>& a,
                                                     const QString& b) {
    const bool aEmpty = !a || a->empty();
    if (aEmpty || b.isEmpty())
        return aEmpty && b.isEmpty();
    return QString::fromStdString(*a) == b;
}

// Asks the whole window for its focus widget, so the cleared focus can also lie outside this page.
void GroupInfoViewController::endEditing() {
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
}

void GroupInfoViewController::mousePressEvent(QMouseEvent* event) {
    endEditing();
    updateGroupRemark();
    QWidget::mousePressEvent(event);
}

// An emptied field counts as a change when the group holds a remark, so an empty string is sent to
// replace it. The task holds copies of the id and text, independent of the page.
void GroupInfoViewController::updateGroupRemark() {
    auto groups = parts_.services.groups;
    if (!group_ || !groups)
        return;
    const QString remark = remarkField_->text();
    if (stringEqualIgnoreEmpty(group_->commentName(), remark))
        return;
    const int64_t gid = group_->uid();
    const std::string text = remark.toStdString();
    runGroupOperation(nullptr,
                      [groups, gid, text] { return groups->updateGroupRemark(GroupId(gid), text); },
                      {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
}

// The role test repeats the one in setGroup, so a plain member sends nothing even if doFinish
// calls this.
void GroupInfoViewController::updateGroupInfo() {
    auto groups = parts_.services.groups;
    if (!group_ || !groups || !(isAdmin_ || isOwner_))
        return;
    std::map<std::string, std::string> info;
    // Adds a key only when its field differs from the held value. If just the name was edited,
    // info holds the single key "name" and the bulletin and description are left out of the
    // request.
    auto compare = [&info](const std::optional<std::string>& held, QLineEdit* field,
                           const char* key) {
        if (!stringEqualIgnoreEmpty(held, field->text()))
            info[key] = field->text().toStdString();
    };
    compare(group_->bulletin(), boardcastField_, "bulletin");
    compare(group_->desc(), descriptionField_, "desc");
    compare(group_->groupName(), nameField_, "name");
    if (info.empty())
        return;
    const int64_t gid = group_->uid();
    runGroupOperation(nullptr,
                      [groups, gid, info] { return groups->updateGroupInfo(GroupId(gid), info); },
                      {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
}

// Focus is cleared first so that an edit in progress has ended before the texts are read.
void GroupInfoViewController::doFinish() {
    endEditing();
    updateGroupRemark();
    updateGroupInfo();
}

// The callback is optional; without one the button does nothing.
void GroupInfoViewController::onStartChatBtnClick() {
    if (group_ && parts_.startChat)
        parts_.startChat(group_);
}

// Reacts only to changes of type "update" that carry the id of the shown group.
void GroupInfoViewController::onGroupChangedEventHandler(const GroupChanged& change) {
    if (!group_ || change.type != "update")
        return;
    const auto id = change.groupId;
    if (!id || *id != group_->uid())
        return;
    // The cached object is preferred because it may be a different one from the held group.
    // Without a cached copy the held group is shown again, and assigning group_ to itself inside
    // setGroup is harmless.
    auto cached =
        parts_.services.groups ? parts_.services.groups->getCachedGroupById(GroupId(*id)) : nullptr;
    setGroup(cached ? cached : group_);
}

}  // namespace quenda::app
