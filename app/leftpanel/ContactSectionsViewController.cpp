#include "app/leftpanel/ContactSectionsViewController.h"

#include <QAction>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/FriendListRowRefreshLogic.h"
#include "app/lists/FriendListSectionHeaderRefreshLogic.h"
#include "app/lists/ListItems.h"
#include "app/lists/TeamUIContext.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/execution/ExecutionHelper.h"

namespace quenda::app {
namespace {

void configureContactTable(SectionTableAdapter& adapter, const QString& rowIdentifier) {
    adapter.sectionRowHeight = 60;
    adapter.sectionRowIdentifier = rowIdentifier;
    adapter.sectionHeaderHeight = 30;
    adapter.sectionHeaderIdentifier = QStringLiteral("ContactListSectionHeader");
    adapter.registerViewFactory(rowIdentifier, [] { return new ContactListRowView; });
    adapter.registerViewFactory(QStringLiteral("ContactListSectionHeader"),
                                [] { return new ContactListSectionHeaderView; });
    if (QTableView* table = adapter.tableView()) {
        table->setStyleSheet(QStringLiteral("QTableView { background: rgb(244, 244, 244); }"));
    }
}

}  // namespace

ContactSectionsViewController::ContactSectionsViewController(LeftPanelServices services,
                                                             ContactMenuActions menuActions,
                                                             StartChat startChat,
                                                             const QString& rowIdentifier,
                                                             QWidget* parent)
    : ContactListViewController(parent),
      services_(std::move(services)),
      startChat_(std::move(startChat)),
      tableAdapter_(std::make_shared<SectionTableAdapter>()) {
    tableAdapter_->bindTableView(tableView());
    configureContactTable(*tableAdapter_, rowIdentifier);
    QPointer<ContactSectionsViewController> self(this);
    tableAdapter_->itemDoubleClickBlock = [self](const SectionPtr&, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr && item && self->startChat_) {
                self->startChat_(itemCharacter(item));
            }
        });
    };
    menuController_ = std::make_unique<ContactListMenuController>(std::move(menuActions));
    menuController_->view = this;
    menuController_->delegate = tableAdapter_;
    menuController_->getCharacterFromDataBlock = [](const TableItem& item) {
        return itemCharacter(item);
    };
    tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        menuController_->menu()->popup(tableView()->viewport()->mapToGlobal(at));
    });
}

ContactSectionsViewController::~ContactSectionsViewController() {
    resourceHost_.disposeResources();
}

TeamSectionsViewController::TeamSectionsViewController(LeftPanelServices services,
                                                       ContactMenuActions menuActions,
                                                       StartChat startChat, QWidget* parent)
    : ContactSectionsViewController(std::move(services), menuActions, std::move(startChat),
                                    QStringLiteral("ContactListRow"), parent) {
    useTeamSections();
    useFriendMenu(menuActions.deleteFriend);
}

bool TeamSectionsViewController::isVisibleView() const {
    return isCurrentViewVisibleBlock
               ? isCurrentViewVisibleBlock(const_cast<TeamSectionsViewController*>(this))
               : false;
}

std::shared_ptr<TeamUIContext> TeamSectionsViewController::getTeamContextByTeamId(
    int64_t teamId) const {
    for (const SectionPtr& section : *tableAdapter_->sectionList()) {
        auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
        if (team && team->team && team->team->teamId() == teamId) {
            return team;
        }
    }
    return nullptr;
}

void TeamSectionsViewController::updateListForInOutMessage(const ZuBMBaseCharacter* character) {
    if (character != nullptr && character->type() == ZuBMCharacterType::Person) {
        tableAdapter_->reloadData();
    }
}

void TeamSectionsViewController::useTeamSections() {
    tableAdapter_->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        return a && b && itemCharacter(a)->uid() == itemCharacter(b)->uid();
    };
    tableAdapter_->itemKeyBlock = [](const TableItem& item) { return itemCharacter(item)->uid(); };
    tableAdapter_->sectionGroupComparasionBlock = [](const SectionPtr& a, const SectionPtr& b) {
        const auto* x = dynamic_cast<const TeamUIContext*>(a.get());
        const auto* y = dynamic_cast<const TeamUIContext*>(b.get());
        return x != nullptr && y != nullptr && x->team && y->team &&
               x->team->teamId() == y->team->teamId();
    };
    tableAdapter_->sectionHeaderViewRefreshBlock = [](QWidget* view, const SectionPtr& section) {
        ExecutionHelper::runGuarded(
            [&] { FriendListSectionHeaderRefreshLogic().refreshView(view, section); });
    };
    tableAdapter_->sectionRowViewRefreshBlock = [](QWidget* view, const TableItem& item,
                                                   bool selected) {
        ExecutionHelper::runGuarded(
            [&] { FriendListRowRefreshLogic().refreshView(view, item, selected); });
    };
}

void TeamSectionsViewController::useFriendMenu(
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> deleteFriend) {
    menuController_->menuItemProcessBlock = [](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (!item) {
                menuItem->setVisible(false);
                return;
            }
            const int64_t tag = MenuController::tagOf(menuItem);
            if (const auto* pub = asPublicAccount(itemCharacter(item).get())) {
                if (tag == ContactListMenuController::DeletePubNo && (pub->funcValue() & 1) != 0) {
                    menuItem->setVisible(false);
                }
                if (tag == ContactListMenuController::MsgSchemeBlock) {
                    menuItem->setVisible(true);
                }
            } else if (tag == ContactListMenuController::DeleteFriend) {
                menuItem->setVisible(true);
            }
        });
    };
    menuController_->menuItemOperationBlock = [deleteFriend = std::move(deleteFriend)](
                                                  QAction* menuItem, const TableItem& item) {
        bool handled = false;
        ExecutionHelper::runGuarded([&] {
            if (item && MenuController::tagOf(menuItem) == ContactListMenuController::DeleteFriend) {
                if (deleteFriend) {
                    deleteFriend(itemCharacter(item));
                }
                handled = true;
            }
        });
        return handled;
    };
}

}  // namespace quenda::app
