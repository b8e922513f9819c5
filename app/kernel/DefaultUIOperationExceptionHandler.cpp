/*
 * Turns a failed operation into a log entry and an alert. handleError asks getFriendlyMessage for
 * the text, logs the failure unless it is a known case, then shows the text on the main thread.
 * The text lookup and the alert presenter are shared by all handlers, while the tag belongs to one
 * handler and selects its range of texts.
 */
#include "app/kernel/DefaultUIOperationExceptionHandler.h"

#include <QCoreApplication>

#include <mutex>

#include "platform/ui/OnMain.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Guards both slots below; each is read or replaced only while this is held.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
DefaultUIOperationExceptionHandler::ErrorTextLookup& lookupSlot() {
    static DefaultUIOperationExceptionHandler::ErrorTextLookup lookup;
    return lookup;
}
std::function<void(const std::string&)>& presenterSlot() {
    static std::function<void(const std::string&)> presenter;
    return presenter;
}

}  // namespace

void DefaultUIOperationExceptionHandler::setErrorTextLookup(ErrorTextLookup lookup) {
    std::lock_guard lock(settingsMutex());
    lookupSlot() = std::move(lookup);
}

void DefaultUIOperationExceptionHandler::setAlertPresenter(
    std::function<void(const std::string&)> presenter) {
    std::lock_guard lock(settingsMutex());
    presenterSlot() = std::move(presenter);
}

std::shared_ptr<DefaultUIOperationExceptionHandler>
DefaultUIOperationExceptionHandler::exceptionHandler() {
    return std::make_shared<DefaultUIOperationExceptionHandler>();
}

std::shared_ptr<DefaultUIOperationExceptionHandler>
DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(uint64_t tag) {
    auto handler = std::make_shared<DefaultUIOperationExceptionHandler>();
    handler->errorTag = tag;
    return handler;
}

std::optional<std::string> DefaultUIOperationExceptionHandler::getFriendlyMessage(
    const ErrorPtr& error, const ExceptionPtr&) {
    ErrorTextLookup lookup;
    {
        std::lock_guard lock(settingsMutex());
        // Copied out so that the lookup runs without the mutex; a lookup that itself called a
        // setter here would otherwise deadlock.
        lookup = lookupSlot();
    }
    // With tag 1000 and error code 5 the lookup is asked for 1005; without an error it is asked
    // for the tag alone.
    const uint64_t key = errorTag + static_cast<uint64_t>(error ? error->code : 0);
    if (lookup) {
        if (auto text = lookup(key)) {
            return ui::localized(QString::fromStdString(*text)).toStdString();
        }
    }
    // Reached when no lookup is set or it has no text for the key, so the user still gets a
    // general failure message.
    return ui::localized(QStringLiteral("defaultUIOperationExceptionHandler_OpFail")).toStdString();
}

// Claims no failure as known, so handleError logs each one that brings an exception or an error.
bool DefaultUIOperationExceptionHandler::isKnownCase(const ErrorPtr&, const ExceptionPtr&) {
    return false;
}

void DefaultUIOperationExceptionHandler::handleError(const ErrorPtr& error,
                                                     const ExceptionPtr& exception) {
    const std::optional<std::string> message = getFriendlyMessage(error, exception);
    if (!isKnownCase(error, exception)) {
        // An operation that answered its error instead of raising is logged by the error.
        if (exception)
            LogHelper::logException(*exception);
        else if (error)
            LogHelper::logError(*error);
    }
    if (!message) {
        // By now the failure is logged; having no message only leaves out the alert.
        return;
    }
    std::function<void(const std::string&)> presenter;
    {
        std::lock_guard lock(settingsMutex());
        // Copied before the change of thread, so the presenter set at this moment is the one used,
        // and it runs outside the mutex.
        presenter = presenterSlot();
    }
    // The alert belongs to the main thread, whichever thread the failure came from.
    ui::onMainNow(QCoreApplication::instance(), [presenter, text = *message] {
        // A presenter takes the place of the modal alert entirely.
        if (presenter) {
            presenter(text);
            return;
        }
        ui::Alert::runModal({ui::localized(QStringLiteral("global_Tip")),
                             ui::localized(QStringLiteral("global_OK")),
                             {},
                             {},
                             QString::fromStdString(text)});
    });
}

}  // namespace quenda::app
