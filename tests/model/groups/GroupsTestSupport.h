#pragma once

#include <string>

#include "platform/foundation/Exception.h"

namespace quenda::test {

// "<name>: <first line of the reason>" of the exception the call raises, or "" when it returns.
template <typename F>
std::string raised(F&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.name() + ": " + e.reason().substr(0, e.reason().find('\n'));
    }
    return "";
}

}  // namespace quenda::test
