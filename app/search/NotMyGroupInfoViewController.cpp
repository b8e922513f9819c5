/*
 * Shows a group the user does not belong to, offers to join it, and hands over to the group
 * information window once the user is a member. The group is held twice: group_ for display and
 * groupId_ for the quick check of incoming changes, with 0 meaning none. News of membership comes
 * in by the hub event or by onGroupChanged, and both end in handOver, which acts once per group
 * set. The window class creates the view on first use and gives it the group to show.
 */
#include "app/search/NotMyGroupInfoViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/lists/ListImages.h"
#include "app/search/PlainLabel.h"
#include "model/entity/ZuBMGroup.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

NotMyGroupInfoViewController::NotMyGroupInfoViewController(Services services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      headImageView_(new QLabel),
      pubDisplayName_(plainLabel()),
      functionDesLabel_(plainLabel()),
      functionDesContent_(plainLabel()),
      addGroupBtn_(new QPushButton(ui::localized(QStringLiteral("notMyGroupInfoViewController_Join")))) {
    headImageView_->setFixedSize(80, 80);
    headImageView_->setScaledContents(true);
    pubDisplayName_->setAlignment(Qt::AlignCenter);
    pubDisplayName_->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px;"));
    functionDesLabel_->setText(ui::localized(QStringLiteral("notMyGroupInfoViewController_GroupNumber")));
    functionDesLabel_->setStyleSheet(QStringLiteral("color: #999999;"));
    functionDesContent_->setStyleSheet(QStringLiteral("color: #333333;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 24);
    layout->addWidget(headImageView_, 0, Qt::AlignHCenter);
    layout->addWidget(pubDisplayName_);
    auto* number = new QHBoxLayout;
    number->addStretch(1);
    number->addWidget(functionDesLabel_);
    number->addWidget(functionDesContent_);
    number->addStretch(1);
    layout->addLayout(number);
    layout->addStretch(1);
    layout->addWidget(addGroupBtn_, 0, Qt::AlignHCenter);
    connect(addGroupBtn_, &QPushButton::clicked, this, [this] { addGroupActions(); });

    // The user became a member of the group shown: the group information window takes over.
    hubEvents_.on<GroupChanged>([this](const GroupChanged& e) {
        // An event without an id becomes 0, which is also the value for no group; without the test
        // for 0 the two would match.
        const int64_t id = e.groupId.value_or(0);
        if (id == 0 || id != groupId_->load() || !services_.isMyGroup || !services_.isMyGroup(id))
            return;
        handOver(id);
    });
}

NotMyGroupInfoViewController::~NotMyGroupInfoViewController() {
    // Unbinds before the members the listener reads go.
    resourceHost_.disposeResources();
}

// Keeps group_ and groupId_ in step, so the group should be changed only through here. The id is
// read from group_ because the parameter is empty after the move.
void NotMyGroupInfoViewController::setGroup(std::shared_ptr<ZuBMGroup> group) {
    group_ = std::move(group);
    groupId_->store(group_ ? group_->uid() : 0);
}

void NotMyGroupInfoViewController::showGroupInfo() {
    if (!group_) {
        return;
    }
    QImage portrait = services_.portrait ? services_.portrait(*group_) : QImage();
    if (portrait.isNull()) {
        portrait = ListImages::named(QStringLiteral("default_user_avatar"));
    }
    headImageView_->setPixmap(QPixmap::fromImage(portrait));
    const auto name = group_->groupName();
    pubDisplayName_->setText(name ? QString::fromStdString(*name) : QString());
    functionDesContent_->setText(QString::number(static_cast<qlonglong>(group_->uid())));
    // With the focus on the button, the space bar starts the join.
    addGroupBtn_->setFocus();
}

void NotMyGroupInfoViewController::addGroupActions() {
    // Without a userStatus function the user counts as offline, status 5, and no join window is
    // opened.
    const int32_t status = services_.userStatus ? services_.userStatus() : 5;
    if (status == 5) {
        if (services_.showAlert) {
            services_.showAlert(
                ui::localized(QStringLiteral("userNeedLogoutNotificationHandler_YouNeedReLogin")),
                ui::localized(QStringLiteral("addController_YouOffline")));
        }
        return;
    }
    if (group_) {
        // The group is kept while the join window is open, so a later change can still be matched
        // and handed over.
        if (services_.showAddGroupWindow) services_.showAddGroupWindow(group_);
        return;
    }
    LogHelper::logWithLevel(2, "没有群信息，无法添加群!!!");
}

void NotMyGroupInfoViewController::onGroupChanged(int64_t groupId) {
    // Works from the id alone, without touching group_, because the rest is left to the main
    // thread.
    const int64_t shown = groupId_->load();
    if (shown == 0 || groupId != shown) {
        return;
    }
    if (!services_.isMyGroup || !services_.isMyGroup(groupId)) {
        return;
    }
    // The group may change before this runs. If 42 was posted and 43 is shown by then,
    // handOver(42) finds another uid and does nothing.
    ui::onMain(QPointer<QObject>(this), [this, groupId] { handOver(groupId); });
}

void NotMyGroupInfoViewController::handOver(int64_t groupId) {
    if (!group_ || group_->uid() != groupId) {
        return;  // handed over already, or another group now
    }
    // This copy keeps the group alive for the callback, as setGroup(nullptr) gives up the view's
    // own reference.
    auto group = group_;
    // Forgotten first, on this thread: the window that replaces this one may close it at once.
    setGroup(nullptr);
    if (services_.showGroupInfoWindow) {
        services_.showGroupInfoWindow(group);
    }
}

NotMyGroupInfoViewWindowController::NotMyGroupInfoViewWindowController(
    NotMyGroupInfoViewController::Services services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    // Closing this window does not count towards ending the application when its last window
    // closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(300, 340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The view is made once and reused; later calls only exchange the group. The window's own group is
// not cleared by a hand-over, so a call without a new group shows the old one again.
void NotMyGroupInfoViewWindowController::showInfoViewController() {
    if (view_ == nullptr) {
        view_ = new NotMyGroupInfoViewController(services_);
        layout()->addWidget(view_);
    }
    view_->setFocus();
    // Must come before showGroupInfo, which reads the group stored in the view. With a null group
    // the view keeps its former contents, and the title stays as well.
    view_->setGroup(group);
    view_->showGroupInfo();
    if (group) {
        const auto name = group->groupName();
        setWindowTitle(name ? QString::fromStdString(*name) : QString());
    }
}

}  // namespace quenda::app
