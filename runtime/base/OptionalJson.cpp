/*
 * Holds the members that create, copy or compare the JSON value and so need its complete type. A
 * null pointer stands for no value, and each object owns its value alone, so copies allocate a new
 * one.
 */
#include "runtime/base/OptionalJson.h"

#include <nlohmann/json.hpp>

namespace quenda {

OptionalJson::OptionalJson() noexcept = default;

OptionalJson::OptionalJson(std::nullopt_t) noexcept {}

OptionalJson::OptionalJson(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}

template <typename Optional,
          std::enable_if_t<std::is_same_v<Optional, std::optional<nlohmann::json>>, int>>
OptionalJson::OptionalJson(Optional value) {
    if (value) {
        value_ = std::make_unique<nlohmann::json>(std::move(*value));
    }
}
// Other sources see only the template's declaration, so they link against this instantiation.
template OptionalJson::OptionalJson(std::optional<nlohmann::json> value);

OptionalJson::OptionalJson(const OptionalJson& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}

// Moving hands over the pointer, so the source is left without a value, whereas a moved-from
// std::optional stays engaged.
OptionalJson::OptionalJson(OptionalJson&& other) noexcept = default;

OptionalJson& OptionalJson::operator=(const OptionalJson& other) {
    if (this != &other) {
        // The copy is made before the old value is released, so a throwing copy leaves this object
        // unchanged.
        value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
    }
    return *this;
}

OptionalJson& OptionalJson::operator=(OptionalJson&& other) noexcept = default;

OptionalJson::~OptionalJson() = default;

void OptionalJson::reset() noexcept {
    value_.reset();
}

nlohmann::json& OptionalJson::value() {
    if (!value_) {
        throw std::bad_optional_access();
    }
    return *value_;
}

const nlohmann::json& OptionalJson::value() const {
    if (!value_) {
        throw std::bad_optional_access();
    }
    return *value_;
}

bool operator==(const OptionalJson& a, const OptionalJson& b) {
    // A stored JSON null is still a value and differs from having none.
    if (!a.value_ || !b.value_) {
        return !a.value_ && !b.value_;
    }
    return *a.value_ == *b.value_;
}

}  // namespace quenda
