#pragma once

// A JSON value or none, used like std::optional<nlohmann::json>, but held behind a pointer so
// that a row or class with one needs only <nlohmann/json_fwd.hpp> in its header: json.hpp is
// parsed by the sources that read or write the value, not by every source that passes the row
// along. A copy copies the value.

#include <memory>
#include <optional>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

class OptionalJson {
  public:
    OptionalJson() noexcept;
    OptionalJson(std::nullopt_t) noexcept;
    OptionalJson(nlohmann::json value);
    // A template, so that deciding how to copy an OptionalJson does not instantiate
    // std::optional<nlohmann::json> where nlohmann::json is only declared (clang instantiates
    // it to test this constructor as a candidate). Made in OptionalJson.cpp for that one type.
    template <typename Optional,
              std::enable_if_t<std::is_same_v<Optional, std::optional<nlohmann::json>>, int> = 0>
    OptionalJson(Optional value);
    OptionalJson(const OptionalJson& other);
    OptionalJson(OptionalJson&& other) noexcept;
    OptionalJson& operator=(const OptionalJson& other);
    OptionalJson& operator=(OptionalJson&& other) noexcept;
    ~OptionalJson();

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    void reset() noexcept;

    // Only with a value, as with std::optional.
    nlohmann::json& operator*() noexcept { return *value_; }
    const nlohmann::json& operator*() const noexcept { return *value_; }
    nlohmann::json* operator->() noexcept { return value_.get(); }
    const nlohmann::json* operator->() const noexcept { return value_.get(); }
    // Throws std::bad_optional_access without a value.
    nlohmann::json& value();
    const nlohmann::json& value() const;

    // Equal as two std::optional<nlohmann::json>: both without a value, or equal values.
    friend bool operator==(const OptionalJson& a, const OptionalJson& b);
    // Equal to a value when it holds an equal one. (A template, so that no other type converts
    // to a JSON value for it.)
    template <typename Json, std::enable_if_t<std::is_same_v<Json, nlohmann::json>, int> = 0>
    friend bool operator==(const OptionalJson& a, const Json& b) {
        return a.value_ && *a.value_ == b;
    }

  private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace quenda
