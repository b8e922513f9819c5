/*
 * Builds exceptions that carry the error or exception behind them in their user information, and
 * reads those entries back. The builders fill a copy of the given dictionary under fixed keys, and
 * rawError and innerException look up the same keys. Wrapping an exception also lifts its raw
 * error to the new one, so rawError finds it there without walking the chain.
 */
#include "runtime/base/ExceptionHelper.h"

#include <exception>

namespace quenda::ExceptionHelper {
namespace {

std::string errorText(const Error& error) {
    return "Error code " + std::to_string(error.code) + ": Domain: " + error.domain +
           " Description: " + error.description;
}

}  // namespace

Exception exceptionWithError(const ErrorPtr& error, const std::optional<std::string>& name,
                             const std::optional<std::string>& reason,
                             const std::optional<Dictionary>& userInfo) {
    if (!error) {
        return Exception(name.value_or(""), reason.value_or(""), userInfo.value_or(Dictionary{}));
    }
    Dictionary info = userInfo.value_or(Dictionary{});
    info[kRawErrorKey] = error;
    // The caller's reason comes first: "Load failed" with code 5, domain "db" and description
    // "locked" gives "Load failed", a line feed, then "Error code 5: Domain: db Description:
    // locked".
    std::string text = reason ? *reason + "\n" + errorText(*error) : errorText(*error);
    return Exception(name.value_or(error->domain), std::move(text), std::move(info));
}

Exception exceptionWithError(const ErrorPtr& error, const std::optional<std::string>& name) {
    if (!error) {
        return Exception("", "");
    }
    return exceptionWithError(error, name, std::nullopt, std::nullopt);
}

Exception exceptionWithName(const std::optional<std::string>& name,
                            const std::optional<std::string>& reason,
                            const std::optional<Dictionary>& userInfo,
                            const ExceptionPtr& innerException) {
    if (!innerException) {
        return Exception(name.value_or(""), reason.value_or(""), userInfo.value_or(Dictionary{}));
    }
    Dictionary info = userInfo.value_or(Dictionary{});
    info[kInnerExceptionKey] = innerException;
    // A raw error of the inner exception replaces one the caller put in `userInfo`; when the inner
    // has none, the caller's entry stays.
    if (ErrorPtr error = rawError(*innerException)) {
        info[kRawErrorKey] = error;
    }
    // Only std::nullopt falls back to the inner exception; an empty string counts as given and is
    // kept.
    return Exception(name.value_or(innerException->name()),
                     reason.value_or(innerException->reason()), std::move(info));
}

ErrorPtr rawError(const Exception& exception) {
    const ErrorPtr* error = dictionaryValue<ErrorPtr>(exception.userInfo(), kRawErrorKey);
    return error ? *error : nullptr;
}

ErrorPtr errorOf(const Exception& exception) {
    if (ErrorPtr error = rawError(exception)) {
        return error;
    }
    return makeError(kExceptionErrorDomain, 0, exception.name() + ": " + exception.reason());
}

ExceptionPtr innerException(const Exception& exception) {
    const ExceptionPtr* inner =
        dictionaryValue<ExceptionPtr>(exception.userInfo(), kInnerExceptionKey);
    return inner ? *inner : nullptr;
}

ExceptionPtr capture(const Exception& caught) {
    // The exception object lives as long as an exception_ptr refers to it, so the result shares
    // ownership with one instead of copying (and slicing) the object.
    auto holder = std::make_shared<std::exception_ptr>(std::current_exception());
    // Outside a catch block there is no current exception to share, so a plain Exception copy is
    // returned and a derived type is lost.
    if (!*holder) {
        return std::make_shared<const Exception>(caught);
    }
    // The aliasing constructor points at `caught` but counts references on the holder, so `caught`
    // has to be the exception being handled; the holder would not keep another object alive.
    return ExceptionPtr(holder, &caught);
}

}  // namespace quenda::ExceptionHelper
