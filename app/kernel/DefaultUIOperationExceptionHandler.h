#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/execution/BaseExceptionHandler.h"

namespace quenda::app {

// Turns a failed user operation into a short alert: the text for the operation's error area
// plus the error's code from the error text table, or the generic failure text. Logs the
// failure unless it is a known case. May be called on any thread; the alert is shown on the
// main thread, application-modal.
class DefaultUIOperationExceptionHandler
    : public BaseExceptionHandler,
      public std::enable_shared_from_this<DefaultUIOperationExceptionHandler> {
  public:
    // The error text table (tag + code to localisation key); filled by the sign-in windows'
    // table. An empty lookup finds nothing.
    using ErrorTextLookup = std::function<std::optional<std::string>(uint64_t key)>;
    static void setErrorTextLookup(ErrorTextLookup lookup);
    // Where the alert goes (tests record it); default: an application-modal alert.
    static void setAlertPresenter(std::function<void(const std::string& message)> presenter);

    static std::shared_ptr<DefaultUIOperationExceptionHandler> exceptionHandler();
    static std::shared_ptr<DefaultUIOperationExceptionHandler> exceptionHandlerWithTag(
        uint64_t tag);

    uint64_t errorTag = 0;

    // The exception may be null: an operation that answers a Result hands its error alone.
    void handleError(const ErrorPtr& error, const ExceptionPtr& exception) override;
    // The alert's text; nothing suppresses the alert (subclasses).
    virtual std::optional<std::string> getFriendlyMessage(const ErrorPtr& error,
                                                          const ExceptionPtr& exception);
    // Expected failures need no log line (subclasses).
    virtual bool isKnownCase(const ErrorPtr& error, const ExceptionPtr& exception);
};

}  // namespace quenda::app
