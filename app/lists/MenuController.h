#pragma once

#include <QMenu>
#include <QString>
#include <functional>
#include <memory>

#include "app/lists/IMenuControllerDelegate.h"

class QAction;

namespace quenda::app {

// The life of a context menu over a list: the menu is built once; just before it opens, the
// right-clicked item is taken from the delegate as `currentData` and every item (submenus
// included) is first decided by the subclass (the base hides it) and then by the owner's
// process block; a chosen item goes to the owner's operation block and, unless that answers
// handled, to the subclass's default operation. Items carry their tag as their data. Main
// thread only. Subclasses call init() at the end of their construction.
class MenuController {
  public:
    MenuController() = default;
    virtual ~MenuController();
    MenuController(const MenuController&) = delete;
    MenuController& operator=(const MenuController&) = delete;

    QMenu* menu() const { return menu_.get(); }
    std::weak_ptr<IMenuControllerDelegate> delegate;
    std::function<void(QAction*, const TableItem&)> menuItemProcessBlock;
    std::function<bool(QAction*, const TableItem&)> menuItemOperationBlock;
    TableItem currentData;

    // Just before the menu opens (bound to QMenu::aboutToShow).
    void menuNeedsUpdate();
    void updateContextMenuForItem(const TableItem& data);
    void processMenu(QMenu* menu, const TableItem& data);
    virtual void processMenuItem(QAction* item, const TableItem& data);
    void menuItemOnClick(QAction* item);
    void handleMenuItemOperation(QAction* item, const TableItem& data);
    virtual void defaultMenuItemOperation(QAction* item, const TableItem& data);

    static QAction* addContextMenu(QMenu* menu, const QString& title, int64_t tag);
    static int64_t tagOf(const QAction* item);
    // The item with the tag, searched through submenus; null for none.
    QAction* itemWithTag(int64_t tag) const;

  protected:
    virtual std::unique_ptr<QMenu> buildMenu();
    void init();
    void bindMenuOperations(QMenu* menu);

  private:
    std::unique_ptr<QMenu> menu_;
};

}  // namespace quenda::app
