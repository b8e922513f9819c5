#pragma once

#include <optional>
#include <string>

namespace quenda {

// One header rule: the field it sets and its new value from the current one (null: none).
class IHttpRequestHeaderModifier {
  public:
    virtual ~IHttpRequestHeaderModifier() = default;
    virtual std::optional<std::string> headerKey() const = 0;
    virtual std::optional<std::string> modifyHeaderValue(
        const std::optional<std::string>& currentValue) = 0;
};

}  // namespace quenda
