// The UI manager's operations on discussion groups, groups and service accounts that ask the
// user first: leaving a discussion group, disbanding a group, unfollowing a service account.
#include <QMessageBox>

#include "app/shell/DefaultUIOperationExceptionHandler.h"
#include "app/shell/SessionServices.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/runtime/base/ExceptionHelper.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

QString tr(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// Runs `work` on the background queue; an exception it raises goes to `failed` on the main
// thread.
void inBackground(std::function<void()> work, std::function<void(const ExceptionPtr&)> failed) {
    // Success is silent: nothing is called back. `work` has to report failure by throwing an
    // Exception, the only type caught here.
    ExecutionHelper::invoke(
        [work = std::move(work), failed = std::move(failed)] {
            try {
                work();
            } catch (const Exception& caught) {
                // `caught` ends with this handler, so the main-thread task takes a captured
                // ExceptionPtr by value.
                ExceptionPtr exception = ExceptionHelper::capture(caught);
                ExecutionHelper::invokeOnMainThread([failed, exception] { failed(exception); });
            }
        },
        ExecutionHelper::defaultQueue());
}

// Yields 0 for a null exception or one that carries no raw error; processCommonExceptionCode turns
// 0 into its general text.
int64_t serverCode(const ExceptionPtr& exception) {
    const ErrorPtr error = exception ? ExceptionHelper::rawError(*exception) : nullptr;
    return error ? error->code : 0;
}

}  // namespace

// Blocks the caller until the box is answered. Callers go on only when the result equals
// ui::kAlertDefaultReturn, so another answer ends the operation before a request is sent.
int UIManager::confirmOperation(const QString& informative) {
    QMessageBox* box = ui::Alert::create(
        {tr("global_Tip"), tr("global_OK"), {}, tr("global_Cancel"), informative}, mainChatWindow());
    box->setWindowModality(Qt::ApplicationModal);
    // exec() runs a nested event loop: other events are handled meanwhile, though the
    // application's other windows take no input.
    box->exec();
    const int answer = ui::Alert::returnCode(*box);
    box->deleteLater();
    return answer;
}

// Picks the text by server code: 451 and 500 have their own, and the rest share the last one, as 0
// does when serverCode found no error.
void UIManager::processCommonExceptionCode(int64_t code) {
    const char* key = code == 451   ? "uiManager_DisbandGroupTooMany"
                      : code == 500 ? "uiManager_SeverProcessTimeOut"
                                    : "contactListMenuController_StrErrorTip";
    showErrorTipSheetModalForChatWindow(tr(key));
}

void UIManager::onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    // The manager is looked up before the question, so the user is not asked about something that
    // cannot be started.
    auto topics = CoreAccess::current().topics;
    if (!topic || !topics)
        return;
    if (confirmOperation(tr("uiManager_ExitTopicGroupTip")) != ui::kAlertDefaultReturn)
        return;
    // The id is read here, so the background task carries a number and not the topic object.
    const int64_t id = topic->uid();
    inBackground([topics, id] { topics->quitTopic(id); },
                 [](const ExceptionPtr& exception) {
                     DefaultUIOperationExceptionHandler::exceptionHandler()->handleException(
                         exception);
                 });
}

void UIManager::updateTopicName(const QString& name, const std::shared_ptr<ZuBMTopic>& topic) {
    auto topics = CoreAccess::current().topics;
    // An absent stored name counts as empty. With "Lunch" stored, "Lunch" sends nothing, while
    // "lunch" goes to the topic manager.
    if (!topic || !topics || name.toStdString() == topic->topicName().value_or(""))
        return;
    const int64_t id = topic->uid();
    inBackground([topics, id, name = name.toStdString()] { topics->updateTopicName(id, name); },
                 [](const ExceptionPtr& exception) {
                     DefaultUIOperationExceptionHandler::exceptionHandler()->handleException(
                         exception);
                 });
}

void UIManager::disbandGroup(const std::shared_ptr<ZuBMGroup>& group) {
    auto groups = CoreAccess::current().groups;
    if (!group || !groups)
        return;
    const QString text = tr("uiManager_DissolveGroupTip")
                             .arg(QString::fromStdString(group->groupName().value_or("")))
                             .arg(group->uid());
    if (confirmOperation(text) != ui::kAlertDefaultReturn)
        return;
    const int64_t id = group->uid();
    // The UI manager may be gone by the time a failure comes back; a weak pointer keeps the task
    // from prolonging its life.
    std::weak_ptr<UIManager> weak = weak_from_this();
    inBackground([groups, id] { groups->disbandGroup(id); },
                 [weak](const ExceptionPtr& exception) {
                     // Logging needs no UI manager, so it comes before the lock and happens even
                     // when the manager is gone.
                     if (exception)
                         LogHelper::logException(*exception);
                     if (auto self = weak.lock())
                         self->processCommonExceptionCode(serverCode(exception));
                 });
}

void UIManager::deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account) {
    auto accounts = CoreAccess::current().publicAccounts;
    if (!account || !accounts)
        return;
    const QString text =
        tr("uiManager_DeleteServiceNoTip").arg(QString::fromStdString(account->name().value_or("")));
    if (confirmOperation(text) != ui::kAlertDefaultReturn)
        return;
    std::weak_ptr<UIManager> weak = weak_from_this();
    // This call reports through a callback, so inBackground and its exception path are not used.
    accounts->deleteubAccountByID(
        account->uid(), true, [weak](std::shared_ptr<ZuBMPublicAccount>, ErrorPtr error) {
            if (!error)
                return;
            // The tip is a UI call, so it moves to the main thread; the manager is locked only
            // there, just before use.
            ExecutionHelper::invokeOnMainThread([weak] {
                if (auto self = weak.lock())
                    self->showErrorTipSheetModalForChatWindow(tr("uiManager_CancelFocusFail"));
            });
        });
}

}  // namespace quenda::app
