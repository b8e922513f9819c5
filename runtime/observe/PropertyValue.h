#pragma once

#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quenda {

// How the values of named properties travel (property tables, property dictionaries, change
// dictionaries): an empty std::any is null; numbers are int64_t (uint64_t for unsigned 64-bit
// fields), double or bool; texts are std::string; objects are the field's own std::shared_ptr;
// other field types travel as themselves.
namespace PropertyValue {

template <typename>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <typename>
struct IsSharedPtr : std::false_type {};
template <typename U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};

namespace detail {

template <typename N, typename S>
bool tryNumber(const std::any& value, N& out) {
    const S* source = std::any_cast<S>(&value);
    if (source == nullptr) {
        return false;
    }
    if constexpr (std::is_floating_point_v<S> && std::is_integral_v<N> &&
                  !std::is_same_v<N, bool>) {
        // Out of range (or not a number) would be undefined: such a value does not fit.
        const long double v = *source;
        if (!std::isfinite(v) || v < static_cast<long double>(std::numeric_limits<N>::min()) ||
            v > static_cast<long double>(std::numeric_limits<N>::max())) {
            return false;
        }
    }
    out = static_cast<N>(*source);
    return true;
}

}  // namespace detail

// The number held by `value` (bool or any integer or floating type) converted to N; false,
// leaving `out` alone, when it holds no number or one that N cannot hold.
template <typename N>
bool numberFrom(const std::any& value, N& out) {
    using namespace detail;
    return tryNumber<N, int64_t>(value, out) || tryNumber<N, int32_t>(value, out) ||
           tryNumber<N, uint64_t>(value, out) || tryNumber<N, uint32_t>(value, out) ||
           tryNumber<N, double>(value, out) || tryNumber<N, bool>(value, out) ||
           tryNumber<N, float>(value, out) || tryNumber<N, int16_t>(value, out) ||
           tryNumber<N, uint16_t>(value, out) || tryNumber<N, int8_t>(value, out) ||
           tryNumber<N, uint8_t>(value, out) || tryNumber<N, char>(value, out) ||
           tryNumber<N, long long>(value, out) || tryNumber<N, unsigned long long>(value, out);
}

// The value of a field as a property value.
template <typename V>
std::any from(const V& field) {
    if constexpr (std::is_same_v<V, bool>) {
        return field;
    } else if constexpr (std::is_enum_v<V>) {
        return static_cast<int64_t>(field);
    } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V> && sizeof(V) == 8) {
        return static_cast<uint64_t>(field);
    } else if constexpr (std::is_integral_v<V>) {
        return static_cast<int64_t>(field);
    } else if constexpr (std::is_floating_point_v<V>) {
        return static_cast<double>(field);
    } else if constexpr (IsOptional<V>::value) {
        return field ? from(*field) : std::any();
    } else if constexpr (IsSharedPtr<V>::value) {
        return field ? std::any(field) : std::any();
    } else {
        return std::any(field);
    }
}

// Stores a property value in a field. Numbers convert between numeric types; null resets an
// optional or an object and empties a text. False, leaving the field alone, when the value does
// not fit the field's type.
template <typename V>
bool assign(V& field, const std::any& value) {
    if constexpr (IsOptional<V>::value) {
        if (!value.has_value()) {
            field.reset();
            return true;
        }
        typename V::value_type inner{};
        if (!assign(inner, value)) {
            return false;
        }
        field = std::move(inner);
        return true;
    } else if constexpr (IsSharedPtr<V>::value) {
        if (!value.has_value()) {
            field.reset();
            return true;
        }
        const V* object = std::any_cast<V>(&value);
        if (object == nullptr) {
            return false;
        }
        field = *object;
        return true;
    } else if constexpr (std::is_enum_v<V>) {
        std::underlying_type_t<V> number{};
        if (!numberFrom(value, number)) {
            return false;
        }
        field = static_cast<V>(number);
        return true;
    } else if constexpr (std::is_arithmetic_v<V>) {
        return numberFrom(value, field);
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (!value.has_value()) {
            field.clear();
        } else if (const auto* text = std::any_cast<std::string>(&value)) {
            field = *text;
        } else if (const auto* view = std::any_cast<std::string_view>(&value)) {
            field = std::string(*view);
        } else if (const auto* chars = std::any_cast<const char*>(&value); chars && *chars) {
            field = *chars;
        } else {
            return false;
        }
        return true;
    } else {
        const V* same = std::any_cast<V>(&value);
        if (same == nullptr) {
            return false;
        }
        field = *same;
        return true;
    }
}

}  // namespace PropertyValue
}  // namespace quenda
