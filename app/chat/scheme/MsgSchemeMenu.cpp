/*
 * Shows the message scheme of the current group or topic as a bell button with a drop-down menu,
 * and changes it. initContextMenu makes the menu and has to run before createSchemeButton, which
 * hands that menu to the button. The menu is filled from one table on creation and again at each
 * opening, and the target is read from deps_.context each time rather than kept. A click goes to
 * onSetTopicMsgScheme, which sends the chosen tag in a background task and has failures reported
 * on the main thread.
 */
#include "app/chat/scheme/MsgSchemeMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/kernel/Navigator.h"
#include "app/services/ChatRoomService.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/Block_ICallbackRunnable.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The scheme button's pictures, drawn: a bell, crossed out unless the chat notifies; "_h" is
// the pressed look.
QPixmap schemeImage(const QString& name) {
    const bool pressed = name.endsWith(QStringLiteral("_h"));
    // "MsgSchemeNotNotify" does not match this prefix, as it differs from "MsgSchemeNotify" right
    // after "Not", so it gets the crossed-out bell.
    const bool notify = name.startsWith(QStringLiteral("MsgSchemeNotify"));
    // 60 by 60 device pixels at ratio 2 give a 30 by 30 drawing area, which is the unit of the
    // coordinates below and the icon size createSchemeButton sets.
    QPixmap pixmap(60, 60);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = pressed ? QColor(0x2a, 0x6f, 0xc9) : QColor(0x7a, 0x82, 0x8c);
    QPainterPath bell;
    bell.moveTo(8, 21);
    bell.cubicTo(10, 19, 10, 17, 10, 13);
    bell.cubicTo(10, 9, 12, 7, 15, 7);
    bell.cubicTo(18, 7, 20, 9, 20, 13);
    bell.cubicTo(20, 17, 20, 19, 22, 21);
    bell.closeSubpath();
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(bell);
    painter.drawLine(QPointF(13.5, 23.5), QPointF(16.5, 23.5));
    if (!notify)
        painter.drawLine(QPointF(7, 7), QPointF(23, 23));
    return pixmap;
}

QIcon schemeIcon(const QString& name) {
    QIcon icon(schemeImage(name));
    icon.addPixmap(schemeImage(name + QStringLiteral("_h")), QIcon::Active);
    return icon;
}

struct ItemOf {
    int32_t tag;
    const char* key;
};
// One row serves the menu item, the tooltip and the request: tag is the scheme value sent to the
// service, key names the string for both texts. The order here is the order in the menu.
constexpr ItemOf kItems[] = {
    {MsgSchemeMenu::kNotify, "contactListMenuController_MsgSettingNotify"},
    {MsgSchemeMenu::kShowNum, "contactListMenuController_MsgSettingShowNum"},
    {MsgSchemeMenu::kBlock, "contactListMenuController_MsgSettingBlock"},
};

bool hasScheme(const std::shared_ptr<ZuBMBaseCharacter>& target) {
    return asGroup(target) || asTopic(target);
}

// Runs the operation in the background; the error it answers reaches `failed` on the main
// thread.
void schemeOperationInBackground(std::function<Result<void>()> operation,
                                 std::function<void(const ErrorPtr&)> failedOnMain) {
    // Both ways to fail, an error result and a thrown exception, end in this wrapper, which may
    // run off the main thread and so posts the call there.
    auto failed = [failedOnMain = std::move(failedOnMain)](const ErrorPtr& error) {
        ui::onMain(QCoreApplication::instance(), [failedOnMain, error] { failedOnMain(error); });
    };
    auto task = EasyAsyncTask::asyncTaskWithBlock(
        [operation = std::move(operation),
         failed](const std::shared_ptr<IExecutionControl>&) -> std::shared_ptr<ICallbackRunnable> {
            const Result<void> done = operation();
            if (!done.ok())
                failed(done.error());
            // Success needs no work here: the menu reads the scheme again when it next opens.
            return Block_ICallbackRunnable::callbackRunnableWithBlock([] {});
        });
    task->setExceptionHandlerBlock([failed](const ExceptionPtr& exception) {
        if (exception)
            failed(ExceptionHelper::errorOf(*exception));
    });
    task->execute();
}

}  // namespace

MsgSchemeMenu::MsgSchemeMenu(Deps deps) : deps_(std::move(deps)) {}

int32_t MsgSchemeMenu::schemeOf(const std::shared_ptr<ZuBMBaseCharacter>& target) {
    if (auto group = asGroup(target))
        return group->scheme();
    if (auto topic = asTopic(target))
        return topic->scheme();
    return 0;
}

MsgSchemeMenu::~MsgSchemeMenu() {
    *alive_ = false;
    // The menu was created without a parent widget, so it is freed here; deleting a null pointer
    // does nothing.
    delete menu_.data();
}

QString MsgSchemeMenu::imageName(int32_t scheme) {
    return scheme == kNotify ? QStringLiteral("MsgSchemeNotify")
                             : QStringLiteral("MsgSchemeNotNotify");
}

QString MsgSchemeMenu::tooltipKey(int32_t scheme) {
    for (const ItemOf& item : kItems)
        if (item.tag == scheme)
            return QString::fromLatin1(item.key);
    return QString();
}

int32_t MsgSchemeMenu::checkedTag(int32_t scheme) {
    // Scheme 2 ticks the kShowNum item without a look at the table; a value that matches no tag
    // gives 0.
    if (scheme == 2)
        return kShowNum;
    for (const ItemOf& item : kItems)
        if (item.tag == scheme)
            return item.tag;
    return 0;
}

DropDownButton* MsgSchemeMenu::createSchemeButton(int32_t scheme, QWidget* parent) {
    auto* button = new DropDownButton(parent);
    button->setObjectName(QStringLiteral("msgSchemeButton"));
    button->setFixedSize(30, 30);
    button->setFlat(true);
    button->setIcon(schemeIcon(imageName(scheme)));
    button->setIconSize(QSize(30, 30));
    button->setProperty("imageName", imageName(scheme));
    const QString key = tooltipKey(scheme);
    button->setToolTip(key.isEmpty() ? QString() : ui::localized(key));
    button->setUsesMenu(true);
    // The button gets the menu that exists now. A later initContextMenu deletes that menu and
    // makes another, which this button is not given.
    button->setDropMenu(menu_);
    return button;
}

void MsgSchemeMenu::initContextMenu() {
    auto context = deps_.context ? deps_.context() : nullptr;
    if (!context || !hasScheme(context->target()))
        return;
    delete menu_.data();
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("menuMsgScheme"));
    menu_->setTitle(QStringLiteral("menuMsgScheme"));
    buildContextMenu();
    // Built again just before it opens, so the check follows the latest scheme.
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(menu_.data(), &QMenu::aboutToShow, menu_.data(), [this, alive] {
        if (alive.lock())
            buildContextMenu();
    });
}

void MsgSchemeMenu::buildContextMenu() {
    if (!menu_)
        return;
    // Clearing deletes the menu's own actions and with them their connections, so a rebuild leaves
    // no duplicate items or handlers. It comes before the target check, so a target without a
    // scheme leaves an empty menu.
    menu_->clear();
    auto context = deps_.context ? deps_.context() : nullptr;
    auto target = context ? context->target() : nullptr;
    if (!hasScheme(target))
        return;
    const int32_t checked = checkedTag(schemeOf(target));
    std::weak_ptr<bool> alive = alive_;
    for (const ItemOf& item : kItems) {
        QAction* action = menu_->addAction(ui::localized(QString::fromLatin1(item.key)));
        action->setData(item.tag);
        action->setCheckable(true);
        // setChecked does not emit triggered, so filling the menu sends no request.
        action->setChecked(item.tag == checked);
        QObject::connect(action, &QAction::triggered, menu_.data(), [this, alive, action] {
            if (alive.lock())
                onSetTopicMsgScheme(action);
        });
    }
}

// The click has already flipped the item's tick when this runs. The rebuild at the next opening
// sets the tick from the target's scheme again, also after a refused or failed request. Choosing
// the current scheme sends nothing.
void MsgSchemeMenu::onSetTopicMsgScheme(QAction* item) {
    auto context = deps_.context ? deps_.context() : nullptr;
    if (!context || item == nullptr)
        return;
    auto core = deps_.chatManager ? deps_.chatManager->core() : nullptr;
    if (!core || !core->isOnLine()) {
        if (deps_.chatManager)
            deps_.chatManager->addOnetimeMessage(
                ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSettingTip")),
                context);
        return;
    }
    const int32_t tag = item->data().toInt();
    auto target = context->target();
    if (auto topic = asTopic(target)) {
        if (tag == topic->scheme() || !core->room)
            return;
        // The task may outlive this menu, so its lambdas capture copies of what they need and not
        // this.
        auto topics = core->room;
        const int64_t uid = topic->uid();
        auto sheet = deps_.errorSheet;
        auto navigator = deps_.navigator;
        schemeOperationInBackground(
            [topics, uid, tag] { return topics->setTopicScheme(TopicId(uid), tag); },
            [sheet, navigator](const ErrorPtr& error) {
                LogHelper::logError(*error);
                const QString text =
                    ui::localized(QStringLiteral("contactListMenuController_StrErrorTip"));
                // A given sheet takes precedence over the navigator; with neither, the error is
                // only logged.
                if (sheet) {
                    sheet(text);
                } else if (navigator) {
                    navigator->showErrorTipSheetModalForChatWindow(text);
                }
            });
        return;
    }
    if (auto group = asGroup(target)) {
        if (tag == group->scheme() || !core->room)
            return;
        auto groups = core->room;
        const int64_t uid = group->uid();
        auto failed = deps_.groupError;
        schemeOperationInBackground(
            [groups, uid, tag] { return groups->setGroupScheme(GroupId(uid), tag); },
            [failed](const ErrorPtr& error) {
                // A given handler takes the error over completely; the default one runs only
                // without it.
                if (failed) {
                    failed(error);
                    return;
                }
                DefaultUIOperationExceptionHandler::exceptionHandler()->handleError(error, nullptr);
            });
    }
}

}  // namespace quenda::app
