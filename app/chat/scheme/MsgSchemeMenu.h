#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/chat/ChatUIContext.h"
#include "platform/foundation/Error.h"

namespace quenda {
class ZuBMBaseCharacter;
}

class QAction;
class QWidget;

namespace quenda::app {

class ChatManager;
class DropDownButton;
class INavigator;

// The message scheme of a group or discussion group in its compose toolbar: the 30 x 30 button
// that shows it and the menu that changes it (1 notify, 4 count only, 3 block; a scheme of 2 is
// shown as 4). The menu is built again each time it opens, so its check follows the latest
// scheme; a change goes to the server in the background and the managers report it.
class MsgSchemeMenu {
  public:
    static constexpr int32_t kNotify = 1;
    static constexpr int32_t kShowNum = 4;
    static constexpr int32_t kBlock = 3;

    struct Deps {
        std::shared_ptr<ChatManager> chatManager;
        std::function<ChatUIContextPtr()> context;
        // The error sheet on the main chat window (the navigator's, unless given).
        std::function<void(const QString& text)> errorSheet;
        // A failed group change (the default operation-error handler, unless given).
        std::function<void(const ErrorPtr& error)> groupError;
        std::shared_ptr<INavigator> navigator;
    };
    explicit MsgSchemeMenu(Deps deps);
    ~MsgSchemeMenu();

    // The image of a scheme ("MsgSchemeNotify" for 1, else "MsgSchemeNotNotify") and the key of
    // its tooltip (empty for a scheme without an item of its own).
    static QString imageName(int32_t scheme);
    static QString tooltipKey(int32_t scheme);
    // The scheme of a group or discussion group (0 for any other character).
    static int32_t schemeOf(const std::shared_ptr<ZuBMBaseCharacter>& target);
    // The item that carries the check for a scheme (2 as 4), 0 for none.
    static int32_t checkedTag(int32_t scheme);

    // The drop-down button for the chat's current scheme, with this menu.
    DropDownButton* createSchemeButton(int32_t scheme, QWidget* parent);
    // A new menu for a group or discussion group chat (else the old one stays).
    void initContextMenu();
    // Fills the menu from the chat's current scheme.
    void buildContextMenu();
    QMenu* menuMsgScheme() const { return menu_.data(); }

    // The action of an item: offline only the line; the item of the current scheme sends
    // nothing; otherwise the change goes to the server.
    void onSetTopicMsgScheme(QAction* item);

  private:
    Deps deps_;
    QPointer<QMenu> menu_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quenda::app
