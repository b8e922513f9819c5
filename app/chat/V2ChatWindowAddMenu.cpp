// The main chat window's add menu ("+" at the foot of its toolbar) and its history button.
#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QUrl>

#include "app/chat/ChatServices.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/services/ChatRoomService.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

QString tr(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// These tags tie a menu entry to its action: buildAddMenu stores one in each entry's data and
// addFriendButtonMenuItemPressed switches on it. A new entry needs a tag of its own here and a
// case there.
constexpr int kAddContact = 0;
constexpr int kAddPublicNo = 1;
constexpr int kCreateDiscussGroup = 2;
constexpr int kCreateGroup = 3;
constexpr int kQuit = 4;
// Not a menu tag, though its value follows theirs: refreshMenuItem compares it with the user's
// statusType().
constexpr int32_t kOfflineStatus = 5;

QToolButton* footButton(QWidget* parent, const QString& text, const QString& name,
                        const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFixedSize(40, 32);
    button->setStyleSheet(QStringLiteral(
        "QToolButton{color:#c8ccd2;border:none;font-size:20px;}"
        "QToolButton:hover{color:white;background:#3a4350;border-radius:6px;}"));
    return button;
}

}  // namespace

// Both buttons are children of the toolbar and the menu is a child of the add button, so Qt
// deletes them with their parents. The connections use a button as context and capture a raw this,
// so the controller must live as long as the buttons can still send signals.
void V2ChatWindowController::buildAddMenu(QWidget* toolbar, QBoxLayout* bar) {
    messageButton_ = footButton(toolbar, QStringLiteral("☰"), QStringLiteral("messageButton"),
                                tr("v2ChatWindowController_HistoryButton"));
    addButton_ = footButton(toolbar, QStringLiteral("+"), QStringLiteral("addButton"),
                            tr("v2ChatWindowController_AddButton"));
    bar->addWidget(messageButton_, 0, Qt::AlignHCenter);
    bar->addWidget(addButton_, 0, Qt::AlignHCenter);

    menuAddContactCreateDGroup_ = new QMenu(addButton_);
    menuAddContactCreateDGroup_->setObjectName(QStringLiteral("menuAddContactCreateDGroup"));
    const std::pair<int, const char*> entries[] = {
        {kAddContact, "v2ChatWindowController_MenuAddContact"},
        {kAddPublicNo, "v2ChatWindowController_MenuAddPublicNo"},
        {kCreateDiscussGroup, "v2ChatWindowController_MenuCreateDiscussGroup"},
        {kCreateGroup, "v2ChatWindowController_MenuCreateGroup"},
    };
    for (const auto& [tag, key] : entries) {
        QAction* item = menuAddContactCreateDGroup_->addAction(tr(key));
        item->setData(tag);
    }
    // Quit, also where no tray holds the application's menu; its key is the window's Ctrl+Q.
    menuAddContactCreateDGroup_->addSeparator();
    // Kept in a member, unlike the entries of the table, because the code that greys out the menu
    // has to recognise this entry and leave it enabled.
    quitMenuItem_ = menuAddContactCreateDGroup_->addAction(tr("statusBar_Quit"));
    quitMenuItem_->setObjectName(QStringLiteral("quitMenuItem"));
    quitMenuItem_->setData(kQuit);
    quitMenuItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Limits the key to the widget holding the action. With the default window context it would
    // compete with the window's own Ctrl+Q, and Qt runs neither action when a shortcut is
    // ambiguous.
    quitMenuItem_->setShortcutContext(Qt::WidgetShortcut);
    // Some platforms hide shortcuts in context menus, and this menu is opened as one through
    // popup().
    quitMenuItem_->setShortcutVisibleInContextMenu(true);
    QObject::connect(menuAddContactCreateDGroup_, &QMenu::triggered, addButton_,
                     [this](QAction* item) { addFriendButtonMenuItemPressed(item); });
    QObject::connect(addButton_, &QToolButton::clicked, addButton_,
                     [this] { addFriendButtonOnClick(); });
    QObject::connect(messageButton_, &QToolButton::clicked, messageButton_,
                     [this] { messageButtonOnClick(); });
}

// Works out afresh at each opening which entries can be used. A missing chat manager, core or user
// counts as offline, which leaves only the quit entry enabled.
void V2ChatWindowController::addFriendButtonOnClick() {
    if (!menuAddContactCreateDGroup_ || !addButton_)
        return;
    addButton_->setHidden(false);
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    const bool online = user && user->isOnLine();
    for (QAction* item : menuAddContactCreateDGroup_->actions())
        item->setEnabled(online || item == quitMenuItem_);
    // Just above the button, its left edges level.
    const QSize size = menuAddContactCreateDGroup_->sizeHint();
    // The point lies one menu height above the button's top left corner. With a menu 150 high and
    // the button at (10, 700) on the screen, the menu opens at (10, 550) and ends where the button
    // begins. The size hint is used because the menu has no final size before it is first shown.
    const QPoint at = addButton_->mapToGlobal(QPoint(0, -size.height()));
    // Returns at once; the choice arrives later through the menu's triggered signal.
    menuAddContactCreateDGroup_->popup(at);
}

void V2ChatWindowController::addFriendButtonMenuItemPressed(QAction* item) {
    if (item == nullptr)
        return;
    // An action without data yields 0 here, which is kAddContact, so an untagged entry would open
    // the add-contact window.
    switch (item->data().toInt()) {
        case kAddContact:
            parts_.actions->showAddFriendWindow();
            break;
        case kAddPublicNo:
            parts_.actions->showAddPublicNoWindow();
            break;
        case kQuit:
            parts_.actions->quitApplication();
            break;
        case kCreateDiscussGroup:
            // The user alone, fixed, as the first member.
            parts_.actions->createDiscussGroup(nullptr);
            break;
        case kCreateGroup: {
            auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
            auto groups = core ? core->room : nullptr;
            if (!groups)
                return;
            // The job holds the controller weakly, so a slow query doesn't prolong its life, but
            // holds the room service strongly, so that stays alive until the query returns.
            std::weak_ptr<V2ChatWindowController> weak = weak_from_this();
            // The permission is asked for on the default queue. Both outcomes go back to the main
            // thread, the only one where Qt widgets may be touched.
            ExecutionHelper::invoke(
                [groups, weak] {
                    const Result<int32_t> permission = groups->groupCreationPermission();
                    if (!permission.ok()) {
                        // The error is copied into the callback because the result is local to the
                        // job.
                        ui::onMainNow(weak, [weak, failure = permission.error()] {
                            if (auto self = weak.lock())
                                self->parts_.actions->showOperationFailure(failure);
                        });
                        return;
                    }
                    const int32_t code = permission.value();
                    ui::onMainNow(weak, [weak, code] {
                        // Locked again here, as the controller may have gone since the query
                        // began. The strong reference also keeps it alive while createGroup waits
                        // on its modal box.
                        if (auto self = weak.lock())
                            self->createGroup(code);
                    });
                },
                ExecutionHelper::defaultQueue());
            break;
        }
        default:
            break;
    }
}

// Acts on the permission code: 200 opens the creation window, 251 offers the credits exchange, and
// any other code ends here with nothing shown.
void V2ChatWindowController::createGroup(int32_t code) {
    if (code == 200) {
        parts_.actions->showCreateGroupWindow();
        return;
    }
    if (code != 251)
        return;
    QMessageBox* box = ui::Alert::create({tr("global_Tip"), tr("v2ChatWindowController_ToExchange"),
                                          tr("global_Cancel"), {},
                                          tr("v2ChatWindowController_strTip")},
                                         window());
    box->setWindowModality(Qt::ApplicationModal);
    ui::execModal(*box);
    // Read while the box still exists; deleteLater then removes it once control is back in the
    // event loop.
    const int answer = ui::Alert::returnCode(*box);
    box->deleteLater();
    if (answer != ui::kAlertDefaultReturn)
        return;
    const QString site = parts_.actions->operatorWebSite();
    // Without a site the address would be only the path, with no host to open.
    if (site.isEmpty()) {
        LogHelper::logWithLevel(2, LogHelper::makeTag("createGroup", __LINE__),
                                "no operator web site: the credits exchange page cannot open");
        return;
    }
    const QString address = site + QStringLiteral("/wealth/exchangeGroup.php");
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    // A missing core or room service skips only this call; the page is opened all the same.
    if (core && core->room)
        core->room->buildExchangeCreditsCookie(address.toStdString());
    // The desktop's browser: it has none of our cookies, so the site may ask to sign in.
    ui::workspace().openURL(QUrl(address));
}

// Sets the entries by statusType(), whereas addFriendButtonOnClick goes by isOnLine() and sets
// them again at each click, so what is set here lasts only until the menu is next opened from the
// button.
void V2ChatWindowController::refreshMenuItem() {
    if (!menuAddContactCreateDGroup_)
        return;
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    const bool enabled = user && user->statusType() != kOfflineStatus;
    for (QAction* item : menuAddContactCreateDGroup_->actions())
        item->setEnabled(enabled || item == quitMenuItem_);
}

void V2ChatWindowController::messageButtonOnClick() {
    parts_.actions->showMessageManagerWindow(QString(), nullptr);
}

}  // namespace quenda::app
