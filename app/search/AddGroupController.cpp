/*
 * Sends a request to join a group with an optional note and reports the answer. addGroup reads the
 * widgets on the main thread, runs joinGroup on the background queue and posts the outcome back: a
 * result code goes to handleResult, an error to the failed callback if one is set. handleResult
 * closes the window on success, swaps it for a message window when the code has a text, and
 * otherwise leaves it open.
 */
#include "app/search/AddGroupController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/search/FindPages.h"
#include "model/entity/ZuBMGroup.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

AddGroupController::AddGroupController(std::shared_ptr<ZuBMGroup> group, Services services,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      addedGroup_(std::move(group)),
      services_(std::move(services)),
      groupInfo_(new QLabel),
      verifyInfo_(new QPlainTextEdit),
      joinButton_(new QPushButton(ui::localized(QStringLiteral("addGroupController_Send")))),
      cancelButton_(new QPushButton(ui::localized(QStringLiteral("global_Cancel")))) {
    setWindowTitle(ui::localized(QStringLiteral("addGroupController_Title")));
    setAttribute(Qt::WA_QuitOnClose, false);
    groupInfo_->setTextFormat(Qt::PlainText);
    auto* tip = new QLabel(ui::localized(QStringLiteral("addGroupController_NoteTip")));
    tip->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->addWidget(groupInfo_);
    layout->addWidget(tip);
    layout->addWidget(verifyInfo_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(joinButton_);
    layout->addLayout(buttons);
    resize(400, 240);
    if (addedGroup_) {
        groupInfo_->setText(FindGroupViewController::groupLine(*addedGroup_));
    }
    connect(joinButton_, &QPushButton::clicked, this, [this] { addGroup(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { close(); });
}

QString AddGroupController::resultText(int32_t result) {
    static constexpr const char* kKeys[] = {
        nullptr,
        "addGroupController_OpFailNeedRetry",
        "addGroupController_WaitForCheck",
        "addGroupController_RetryTooMuch",
        "addGroupController_GroupCannotAdd",
        "addGroupController_GroupHasCancel",
        "addGroupController_YouAlreadyIn",
        "addGroupController_GroupFull",
        "addGroupController_YouGroupMaxLimit",
    };
    // The code is the index into the table, whose slot 0 is null, so this range must grow with the
    // table. 7 gives the group-full text; 0, 9 or a negative code gives an empty string, which
    // handleResult takes as no text.
    if (result < 1 || result > 8) {
        return {};
    }
    return ui::localized(QString::fromUtf8(kKeys[result]));
}

void AddGroupController::addGroup() {
    if (!addedGroup_ || !services_.joinGroup) {
        return;
    }
    // Id and note are copied out here because widgets may be read only on the main thread, and the
    // window may be gone before the request ends.
    const int64_t id = addedGroup_->uid();
    // The note as typed, empty when nothing was typed.
    const std::string note = verifyInfo_->toPlainText().toStdString();
    auto join = services_.joinGroup;
    QPointer<AddGroupController> guard(this);
    ExecutionHelper::invoke(
        [guard, join, id, note] {
            const Result<int32_t> result = join(id, note);
            if (result.ok()) {
                ui::onMain(guard, [guard, value = result.value()] {
                    if (guard)
                        guard->handleResult(value);
                });
                return;
            }
            ui::onMain(guard, [guard, error = result.error()] {
                if (guard && guard->services_.failed)
                    guard->services_.failed(error);
            });
        },
        ExecutionHelper::defaultQueue());
}

void AddGroupController::handleResult(int32_t result) {
    if (result == 0) {
        close();
        return;
    }
    const QString text = resultText(result);
    if (text.isEmpty()) {
        return;  // an outcome without a text: the window stays
    }
    // Made without a parent, since this window closes just below, and therefore set to delete
    // itself on closing. The default code and type, both 0, make windowDidLoad show it with the
    // message only.
    auto* finish = new AddFinishController(text, services_.finish);
    finish->setAttribute(Qt::WA_DeleteOnClose);
    finishView_ = finish;
    finish->windowDidLoad();  // a window of its own: shown
    close();
}

}  // namespace quenda::app
