#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quenda {

// A reported failure: a domain, a code (the server's ack code where there is one) and a text.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string description;
};

using ErrorPtr = std::shared_ptr<const Error>;

inline ErrorPtr makeError(std::string domain, int64_t code, std::string description = {}) {
    return std::make_shared<const Error>(Error{std::move(domain), code, std::move(description)});
}

}  // namespace quenda
