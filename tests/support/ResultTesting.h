#pragma once

#include <source_location>
#include <utility>

#include <gtest/gtest.h>

#include "platform/foundation/Result.h"

namespace quenda::test {

// The value of a call that answers a Result; a failure of the test (and an empty value) when
// the call failed.
template <class T>
T valueOf(Result<T> result, std::source_location where = std::source_location::current()) {
    if (!result.ok()) {
        const ErrorPtr& error = result.error();
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "the call failed: " << error->domain << " " << error->code << " "
            << error->description;
        return T{};
    }
    return std::move(result).value();
}

// The error of a call that answers a Result (null on success).
template <class T>
ErrorPtr errorOf(const Result<T>& result) {
    return result.errorOrNull();
}

}  // namespace quenda::test
