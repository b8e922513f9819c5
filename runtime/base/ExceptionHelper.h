#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"

namespace quenda {

// User-information keys this system puts into exceptions.
inline constexpr const char* kRawErrorKey = "RAW_ERROR";                 // ErrorPtr
inline constexpr const char* kInnerExceptionKey = "INNER_EXCEPTION";     // ExceptionPtr
inline constexpr const char* kAdditionalDetailKey = "additionalDetail";  // std::string
inline constexpr const char* kExceptionListKey = "exceptionList";  // std::vector<ExceptionPtr>
// The domain of an error made from an exception that carried no raw error (code 0).
inline constexpr const char* kExceptionErrorDomain = "quenda.exception";

// Building exceptions from error objects and chaining an inner exception. A null name or
// reason is std::nullopt; a null user information is std::nullopt.
namespace ExceptionHelper {

// Without an error: exactly the given values. With one: "RAW_ERROR" is added to (a copy of) the
// user information, the name defaults to the error's domain and the reason reads
// "Error code %ld: Domain: %@ Description: %@", after the given reason and a line feed when one
// was given.
Exception exceptionWithError(const ErrorPtr& error, const std::optional<std::string>& name,
                             const std::optional<std::string>& reason,
                             const std::optional<Dictionary>& userInfo);
// With an error: the above with no reason and no user information. Without: an empty exception.
Exception exceptionWithError(const ErrorPtr& error, const std::optional<std::string>& name);
// Without an inner exception: exactly the given values. With one: "INNER_EXCEPTION" (and the
// inner's "RAW_ERROR", when it has one) are added to (a copy of) the user information, and a
// null name or reason is taken from the inner exception.
Exception exceptionWithName(const std::optional<std::string>& name,
                            const std::optional<std::string>& reason,
                            const std::optional<Dictionary>& userInfo,
                            const ExceptionPtr& innerException);

ErrorPtr rawError(const Exception& exception);
// The error an exception stands for, where a caller is answered with an Error instead: its raw
// error, else one in kExceptionErrorDomain with code 0 and the text "<name>: <reason>".
ErrorPtr errorOf(const Exception& exception);
ExceptionPtr innerException(const Exception& exception);

// The exception being handled, shared without copying (so its own type is kept). Call it only
// inside the catch block that caught `caught`.
ExceptionPtr capture(const Exception& caught);

}  // namespace ExceptionHelper
}  // namespace quenda
