#include "app/shell/StatusBar.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

constexpr int kIconSize = 32;

// The artwork is drawn, not loaded: a round status mark, with a red dot in the lower right
// corner while messages are unread, and the badge text over it.
QIcon drawIcon(bool online, bool unread, const QString& badge) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(online ? QColor(0x2f, 0x7c, 0xf6) : QColor(0x9a, 0x9a, 0x9a));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, kIconSize - 4, kIconSize - 4);
    if (unread || !badge.isEmpty()) {
        painter.setBrush(QColor(0xe6, 0x3b, 0x2e));
        painter.drawEllipse(kIconSize - 16, kIconSize - 16, 16, 16);
    }
    if (!badge.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(9);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(kIconSize - 16, kIconSize - 16, 16, 16), Qt::AlignCenter, badge);
    }
    return QIcon(pixmap);
}

}  // namespace

StatusBar::StatusBar(Actions actions) : actions_(std::move(actions)) {}

StatusBar::~StatusBar() = default;

void StatusBar::show() {
    menu_ = std::make_unique<QMenu>(QStringLiteral("bar"));
    openItem_ = menu_->addAction(ui::localized(QStringLiteral("statusBar_Open")));
    QObject::connect(openItem_, &QAction::triggered, [this] {
        if (actions_.showWindows)
            actions_.showWindows();
    });
    msgItem_ = menu_->addAction(ui::localized(QStringLiteral("statusBar_NoNewMsg")));
    QObject::connect(msgItem_, &QAction::triggered, [this] {
        if (!unreadShown_)
            return;
        if (actions_.showWindows)
            actions_.showWindows();
        if (actions_.startFirstChatWithUnreadMessage)
            actions_.startFirstChatWithUnreadMessage();
    });
    if (actions_.startCapture) {
        QAction* capture = menu_->addAction(ui::localized(QStringLiteral("statusBar_Capture")));
        capture->setObjectName(QStringLiteral("captureItem"));
        QObject::connect(capture, &QAction::triggered, [this] { actions_.startCapture(); });
    }
    if (actions_.bindEmail) {
        QAction* bind = menu_->addAction(ui::localized(QStringLiteral("statusBar_BindEmail")));
        bind->setObjectName(QStringLiteral("bindEmailItem"));
        QObject::connect(bind, &QAction::triggered, [this] { actions_.bindEmail(); });
    }
    menu_->addSeparator();
    reconnectItem_ = menu_->addAction(ui::localized(QStringLiteral("statusBar_Reconnect")));
    reconnectItem_->setVisible(reconnectable_);
    QObject::connect(reconnectItem_, &QAction::triggered, [this] {
        if (actions_.reconnect)
            actions_.reconnect();
    });
    quitItem_ = menu_->addAction(ui::localized(QStringLiteral("statusBar_Quit")));
    QObject::connect(quitItem_, &QAction::triggered, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    barItem_ = std::make_unique<QSystemTrayIcon>();
    barItem_->setContextMenu(menu_.get());
    QObject::connect(barItem_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && actions_.showWindows) {
                             actions_.showWindows();
                         }
                     });
    unreadShown_ = false;
    applyIcon();
    barItem_->show();
}

void StatusBar::changeIcon(bool hasUnread) {
    // Always a later pass of the main loop, also from the main thread.
    ui::onMain(std::weak_ptr<int>(alive_), [this, alive = std::weak_ptr<int>(alive_), hasUnread] {
        if (alive.expired())
            return;
        if (hasUnread) {
            LogHelper::logWithLevel(0, "statusbar 您有新消息");
        }
        unreadShown_ = hasUnread;
        if (msgItem_ != nullptr) {
            msgItem_->setText(ui::localized(hasUnread ? QStringLiteral("statusBar_HaveNewMsg")
                                                      : QStringLiteral("statusBar_NoNewMsg")));
            msgItem_->setEnabled(hasUnread);
        }
        applyIcon();
    });
}

void StatusBar::handleUnread(int64_t unread) {
    changeIcon(unread > 0);
}

void StatusBar::setOnline(bool online) {
    online_ = online;
    applyIcon();
}

void StatusBar::setBadgeLabel(const QString& label) {
    badge_ = label;
    applyIcon();
}

void StatusBar::setAccount(const QString& account) {
    account_ = account;
    applyIcon();
}

void StatusBar::setReconnectable(bool reconnectable) {
    reconnectable_ = reconnectable;
    if (reconnectItem_ != nullptr)
        reconnectItem_->setVisible(reconnectable);
    applyIcon();
}

void StatusBar::setUnreadCount(int64_t count) {
    unreadCount_ = count < 0 ? 0 : count;
    applyIcon();
}

QString StatusBar::toolTip() const {
    QString tip = QStringLiteral("Quenda");
    if (!account_.isEmpty())
        tip += QStringLiteral(" — ") + account_;
    if (!badge_.isEmpty())
        tip += QStringLiteral(" (") + badge_ + QLatin1Char(')');
    return tip;
}

void StatusBar::applyIcon() {
    if (msgItem_ != nullptr)
        msgItem_->setEnabled(unreadShown_);
    if (barItem_) {
        barItem_->setIcon(drawIcon(online_, unreadShown_, badge_));
        barItem_->setToolTip(toolTip());
    }
    if (changed_)
        changed_();
}

Dock::Dock(StatusBar& statusBar, QString desktopFileName)
    : statusBar_(statusBar), desktopFileName_(std::move(desktopFileName)) {}

QString Dock::badgeLabelForUnread(int64_t unread) {
    if (unread < 1)
        return {};
    if (unread <= 99)
        return QString::number(unread);
    return QStringLiteral("99+");
}

void Dock::onRecentChatsReceived(int64_t unread) {
    ui::onMainNow(std::weak_ptr<int>(alive_), [this, alive = std::weak_ptr<int>(alive_), unread] {
        if (!alive.expired())
            setBadgeLabel(badgeLabelForUnread(unread), unread < 1 ? 0 : unread);
    });
}

void Dock::onLogout() {
    ui::onMainNow(std::weak_ptr<int>(alive_), [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            setBadgeLabel({}, 0);
    });
}

void Dock::setBadgeLabel(const QString& label, int64_t count) {
    statusBar_.setBadgeLabel(label);
    statusBar_.setUnreadCount(count);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/quenda"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    signal << QStringLiteral("application://") + desktopFileName_ << properties;
    bus.send(signal);
}

}  // namespace quenda::app
