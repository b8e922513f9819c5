#include "app/leftpanel/FriendListViewController.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "app/leftpanel/StaffListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/execution/ExecutionHelper.h"
#include "app/lists/TextFormat.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

FriendListViewController::FriendListViewController(
    LeftPanelServices services, std::function<ContactMenuActions()> menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      menuActions_(std::move(menuActions)),
      startChat_(std::move(startChat)),
      headView_(new QWidget),
      contentView_(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(headView_);
    column->addWidget(contentView_, 1);
    new QVBoxLayout(headView_);
    headView_->layout()->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QGridLayout(contentView_);
    stack->setContentsMargins(0, 0, 0, 0);
    if (services_.lists)
        hubEvents_.on<StaffListChanged>([this](const StaffListChanged&) { onStaffListLoaded(); });
    initContentView();
    showStaffView(false);
}

FriendListViewController::~FriendListViewController() {
    resourceHost_.disposeResources();
}

void FriendListViewController::initContentView() {
    contactList_ = new V2FriendListViewController(
        services_, menuActions_ ? menuActions_() : ContactMenuActions{}, startChat_);
    static_cast<QGridLayout*>(contentView_->layout())->addWidget(contactList_, 0, 0);
    QPointer<FriendListViewController> self(this);
    contactList_->friendSelectionChangedBlock = [self](const SectionPtr& s, const TableItem& i) {
        if (self != nullptr && self->ContactSelectionChangedBlock) {
            self->ContactSelectionChangedBlock(s, i);
        }
    };
    contactList_->isCurrentViewVisibleBlock = [self](QWidget* view) {
        return self != nullptr && self->isVisibleView(view);
    };
}

void FriendListViewController::addAuthedStaffView() {
    staffList_ = new StaffListViewController(
        services_, menuActions_ ? menuActions_() : ContactMenuActions{}, startChat_);
    static_cast<QGridLayout*>(contentView_->layout())->addWidget(staffList_, 0, 0);
    QPointer<FriendListViewController> self(this);
    staffList_->staffSelectionChangedBlock = [self](const SectionPtr& s, const TableItem& i) {
        if (self != nullptr && self->ContactSelectionChangedBlock) {
            self->ContactSelectionChangedBlock(s, i);
        }
    };
    staffList_->isCurrentViewVisibleBlock = [self](QWidget* view) {
        return self != nullptr && self->isVisibleView(view);
    };
    initStaffHeaderView();
}

void FriendListViewController::initStaffHeaderView() {
    staffHeader_ = new StaffHeaderViewController;
    staffHeader_->setSwitchView(contentView_);
    while (QLayoutItem* item = headView_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    headView_->layout()->addWidget(staffHeader_);
    QPointer<FriendListViewController> self(this);
    staffHeader_->switchTitleBlock = [self](QWidget* shown) -> QString {
        QString title;
        ExecutionHelper::runGuarded([&] {
            if (self == nullptr) {
                return;
            }
            if (shown == self->contactList_) {
                title = ui::localized(QStringLiteral("friendListViewController_Contacts"));
                self->contactList_->refreshTeamList();
            } else if (shown != nullptr && shown == self->staffList_) {
                title = ui::localized(QStringLiteral("friendListViewController_Staff"));
                self->staffList_->refreshTeamList();
            }
        });
        return title;
    };
}

void FriendListViewController::showStaffView(bool show) {
    headView_->setFixedHeight(show ? 27 : 0);
}

bool FriendListViewController::isVisibleView(QWidget* listView) const {
    if (staffHeader_ == nullptr) {
        return visible_;
    }
    return listView != nullptr && staffHeader_->currentView() == listView;
}

void FriendListViewController::refreshFriendList() {
    QWidget* front = staffHeader_ != nullptr ? staffHeader_->currentView() : nullptr;
    if (front == nullptr || front == contactList_) {
        contactList_->refreshTeamList();
    } else if (front == staffList_) {
        staffList_->refreshTeamList();
    }
}

void FriendListViewController::onStaffListLoaded() {
    const auto user = services_.user();
    if (user != nullptr && user->authed() && user->corp_id() > 0) {
        if (staffList_ == nullptr) {
            addAuthedStaffView();
            staffHeader_->switchToView(contactList_);
        }
        showStaffView(true);
    } else {
        if (staffHeader_ != nullptr) {
            staffHeader_->switchToView(contactList_);
        }
        showStaffView(false);
    }
}

void FriendListViewController::onStaffInfoRefreshed() {
    LogHelper::logWithLevel(0, textf("%s:%d", __func__, __LINE__),
                            " onStaffInfoRefreshedEventHandler ");
    ui::onMain(QPointer<QObject>(this), [this] {
        const auto user = services_.user();
        if (user == nullptr || user->corp_id() == 0) {
            if (staffHeader_ != nullptr) {
                staffHeader_->switchToView(contactList_);
            }
            showStaffView(false);
        } else if (user->authed()) {
            if (staffList_ == nullptr) {
                addAuthedStaffView();
                staffHeader_->switchToView(contactList_);
            }
            showStaffView(true);
        } else {
            if (staffHeader_ != nullptr) {
                staffHeader_->switchToView(contactList_);
            }
            showStaffView(false);
        }
    });
}

void FriendListViewController::onAuth2Finish() {
    LogHelper::logWithLevel(0, textf("%s:%d", __func__, __LINE__),
                            " onAuth2FinishEventHandler ");
    ui::onMain(QPointer<QObject>(this), [this] {
        if (staffList_ == nullptr) {
            addAuthedStaffView();
        }
        staffHeader_->switchToView(staffList_);
        showStaffView(true);
    });
}

}  // namespace quenda::app
