/*
 * Shows the outcome of an add request and offers what can follow it. setAddType has to come before
 * windowDidLoad, which picks the visible button from type and code; the character is needed only
 * by goChat, where both chat buttons lead.
 */
#include "app/search/AddFinishController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/StringTable.h"

namespace quenda::app {

AddFinishController::AddFinishController(const QString& message, int code, Session session,
                                         QWidget* parent)
    : QDialog(parent),
      session_(std::move(session)),
      info_(message),
      retrunCode_(code),
      msgTextField_(new QLabel),
      chatBtn_(new QPushButton(ui::localized(QStringLiteral("addFinishController_Chat")))),
      chatTmpBtn_(new QPushButton(ui::localized(QStringLiteral("addFinishController_TmpChat")))),
      closeBtn_(new QPushButton(ui::localized(QStringLiteral("addFinishController_Close")))) {
    // Shown modally, it never keeps the application from quitting.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(ui::localized(QStringLiteral("addController_Title")));
    msgTextField_->setTextFormat(Qt::PlainText);
    msgTextField_->setWordWrap(true);
    msgTextField_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(msgTextField_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(chatBtn_);
    buttons->addWidget(chatTmpBtn_);
    buttons->addWidget(closeBtn_);
    layout->addLayout(buttons);
    setFixedSize(380, 150);
    connect(chatBtn_, &QPushButton::clicked, this, [this] { goChat(); });
    connect(chatTmpBtn_, &QPushButton::clicked, this, [this] { goChat(); });
    connect(closeBtn_, &QPushButton::clicked, this, [this] { closeSheet(); });
}

void AddFinishController::windowDidLoad() {
    chatBtn_->hide();
    chatTmpBtn_->hide();
    msgTextField_->setText(info_);
    // Type 1 leaves showing to the caller, which opens the sheet modally; any other type shows
    // itself with both chat buttons hidden.
    if (addType_ == 1) {
        if (retrunCode_ == 0) {
            chatBtn_->show();
        } else if (retrunCode_ == 2) {
            chatTmpBtn_->show();
        }
    } else {
        show();
    }
}

void AddFinishController::goChat() {
    // Chat is skipped when offline, when no character was set or without a startChat function; the
    // dialog ends with 0 either way.
    if (session_.isOnline && session_.isOnline() && session_.startChat && selectedCharacter_) {
        session_.startChat(selectedCharacter_);
    }
    done(0);
}

void AddFinishController::closeSheet() {
    // done emits finished, which the add window uses to delete the sheet; a plain close is enough
    // for a window of its own.
    if (addType_ == 1) {
        done(0);
    }
    close();
}

}  // namespace quenda::app
