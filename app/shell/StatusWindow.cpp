#include "app/shell/StatusWindow.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/StatusBar.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

StatusWindow::StatusWindow(std::function<void()> quit, std::function<void()> reconnect,
                           std::function<void()> open) {
    setObjectName(QStringLiteral("StatusWindow"));
    setWindowTitle(QStringLiteral("Quenda"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    account_ = new QLabel(this);
    QFont bold = account_->font();
    bold.setBold(true);
    account_->setFont(bold);
    presence_ = new QLabel(this);
    unread_ = new QLabel(this);
    layout->addWidget(account_);
    layout->addWidget(presence_);
    layout->addWidget(unread_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    reconnect_ = new QPushButton(ui::localized(QStringLiteral("statusBar_Reconnect")), this);
    quit_ = new QPushButton(ui::localized(QStringLiteral("statusBar_Quit")), this);
    quit_->setShortcut(QKeySequence::Quit);
    open_ = new QPushButton(ui::localized(QStringLiteral("statusBar_Open")), this);
    open_->setDefault(true);
    buttons->addWidget(reconnect_);
    buttons->addWidget(open_);
    buttons->addWidget(quit_);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    connect(quit_, &QPushButton::clicked, this, [quit = std::move(quit)] {
        if (quit)
            quit();
    });
    connect(reconnect_, &QPushButton::clicked, this, [reconnect = std::move(reconnect)] {
        if (reconnect)
            reconnect();
    });
    connect(open_, &QPushButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
    reconnect_->hide();
    open_->hide();
    setMinimumWidth(280);
}

void StatusWindow::showState(const StatusBar& bar) {
    setWindowTitle(bar.toolTip());
    account_->setText(ui::localized(QStringLiteral("statusWindow_Account")).arg(bar.account()));
    presence_->setText(ui::localized(bar.showsOnline() ? QStringLiteral("statusWindow_Online")
                                                       : QStringLiteral("statusWindow_Offline")));
    unread_->setText(ui::localized(QStringLiteral("statusWindow_Unread")).arg(bar.unreadCount()));
    reconnect_->setVisible(bar.reconnectable());
}

}  // namespace quenda::app
