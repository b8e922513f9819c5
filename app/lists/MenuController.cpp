/*
 * Drives a context menu from building to the chosen operation. init() builds the menu and connects
 * its items; each opening refreshes currentData and decides the items' visibility, and a click
 * then works on that same currentData.
 */
#include "app/lists/MenuController.h"

#include <QAction>

namespace quenda::app {

MenuController::~MenuController() = default;

void MenuController::init() {
    // buildMenu() is virtual, so a call from the base constructor would build the empty base menu.
    menu_ = buildMenu();
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(),
                     [this] { menuNeedsUpdate(); });
    bindMenuOperations(menu_.get());
}

std::unique_ptr<QMenu> MenuController::buildMenu() {
    return std::make_unique<QMenu>();
}

void MenuController::bindMenuOperations(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        // The top menu is the context even for submenu items, so the connections end with it.
        // Items added after init() get no click handler from here.
        QObject::connect(item, &QAction::triggered, menu_.get(),
                         [this, item] { menuItemOnClick(item); });
        if (item->menu() != nullptr && !item->menu()->actions().isEmpty()) {
            bindMenuOperations(item->menu());
        }
    }
}

void MenuController::menuNeedsUpdate() {
    const auto owner = delegate.lock();
    // With no delegate left the data is null: processMenuItem() still runs and must accept that,
    // while menuItemOnClick() ignores clicks.
    currentData = owner != nullptr ? owner->getClickedItem() : nullptr;
    updateContextMenuForItem(currentData);
}

void MenuController::updateContextMenuForItem(const TableItem& data) {
    processMenu(menu_.get(), data);
}

void MenuController::processMenu(QMenu* menu, const TableItem& data) {
    for (QAction* item : menu->actions()) {
        processMenuItem(item, data);
        // Runs after processMenuItem(), so the block can override the visibility set there.
        if (menuItemProcessBlock) {
            menuItemProcessBlock(item, data);
        }
        if (item->menu() != nullptr && !item->menu()->actions().isEmpty()) {
            processMenu(item->menu(), data);
        }
    }
}

void MenuController::processMenuItem(QAction* item, const TableItem&) {
    item->setVisible(false);
}

void MenuController::menuItemOnClick(QAction* item) {
    if (currentData) {
        handleMenuItemOperation(item, currentData);
    }
}

void MenuController::handleMenuItemOperation(QAction* item, const TableItem& data) {
    if (menuItemOperationBlock && menuItemOperationBlock(item, data)) {
        return;
    }
    defaultMenuItemOperation(item, data);
}

void MenuController::defaultMenuItemOperation(QAction*, const TableItem&) {}

QAction* MenuController::addContextMenu(QMenu* menu, const QString& title, int64_t tag) {
    QAction* item = menu->addAction(title);
    item->setData(QVariant::fromValue<qlonglong>(tag));
    return item;
}

int64_t MenuController::tagOf(const QAction* item) {
    // An action without data yields 0, so a search for tag 0 also matches untagged items such as
    // separators; -1 stands for a null action.
    return item != nullptr ? item->data().toLongLong() : -1;
}

QAction* MenuController::itemWithTag(int64_t tag) const {
    std::function<QAction*(QMenu*)> find = [&](QMenu* menu) -> QAction* {
        for (QAction* item : menu->actions()) {
            if (tagOf(item) == tag) {
                return item;
            }
            if (item->menu() != nullptr) {
                if (QAction* inner = find(item->menu())) {
                    return inner;
                }
            }
        }
        return nullptr;
    };
    return menu_ != nullptr ? find(menu_.get()) : nullptr;
}

}  // namespace quenda::app
