#pragma once

#include <type_traits>

#include "runtime/base/ExceptionHelper.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Result.h"

namespace quenda {

// Runs one of the user's group or topic operations; an exception of the service agent becomes
// the answer's error (ExceptionHelper::errorOf: the server's refusal by its code, a refusal
// made here in kExceptionErrorDomain with code 0).
template <class Work>
auto userOperationResult(Work&& work) -> Result<std::invoke_result_t<Work&>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            return ok();
        } else {
            return work();
        }
    } catch (const Exception& e) {
        return ExceptionHelper::errorOf(e);
    }
}

}  // namespace quenda
