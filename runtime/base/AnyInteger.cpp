/*
 * Reads an integer out of a loosely typed value: a C++ number, a bool, a JSON value or, on
 * request, a text. dictionaryInteger finds the entry and passes it to anyInteger, which tries the
 * possible types in turn and hands texts to textInteger.
 */
#include "runtime/base/AnyInteger.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace quenda {
namespace {

// The whole text must be one decimal number that fits: "42" and "+42" give 42, while "4x", " 7",
// "+", an empty text and an overflow give nothing. from_chars accepts a minus but no plus, so the
// plus is skipped first.
std::optional<int64_t> textInteger(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at != end || begin == end)
        return std::nullopt;
    return value;
}

}  // namespace

// any_cast matches the exact stored type and never converts, hence a branch per type; long long
// may differ from int64_t. Fractions are cut towards zero, so 2.9 gives 2.
std::optional<int64_t> anyInteger(const std::any& value, TextIntegers text) {
    if (const auto* p = std::any_cast<int64_t>(&value))
        return *p;
    if (const auto* p = std::any_cast<int32_t>(&value))
        return *p;
    if (const auto* p = std::any_cast<uint64_t>(&value))
        return static_cast<int64_t>(*p);
    if (const auto* p = std::any_cast<uint32_t>(&value))
        return *p;
    if (const auto* p = std::any_cast<long long>(&value))
        return static_cast<int64_t>(*p);
    if (const auto* p = std::any_cast<unsigned long long>(&value))
        return static_cast<int64_t>(*p);
    if (const auto* p = std::any_cast<int16_t>(&value))
        return *p;
    if (const auto* p = std::any_cast<uint16_t>(&value))
        return *p;
    if (const auto* p = std::any_cast<double>(&value))
        return static_cast<int64_t>(*p);
    if (const auto* p = std::any_cast<float>(&value))
        return static_cast<int64_t>(*p);
    if (const auto* p = std::any_cast<bool>(&value))
        return *p ? 1 : 0;
    if (const auto* p = std::any_cast<nlohmann::json>(&value)) {
        // Must come before is_number, which is true for unsigned numbers as well.
        if (p->is_number_unsigned())
            return static_cast<int64_t>(p->get<uint64_t>());
        if (p->is_number())
            return p->get<int64_t>();
        if (p->is_boolean())
            return p->get<bool>() ? 1 : 0;
        if (text == TextIntegers::Read && p->is_string())
            return textInteger(p->get_ref<const std::string&>());
        return std::nullopt;
    }
    if (text == TextIntegers::Read) {
        if (const auto* p = std::any_cast<std::string>(&value))
            return textInteger(*p);
    }
    return std::nullopt;
}

std::optional<int64_t> dictionaryInteger(const Dictionary& dict, std::string_view key,
                                         TextIntegers text) {
    const auto it = dict.find(std::string(key));
    // A missing key and a value that is no integer give the same empty answer.
    if (it == dict.end())
        return std::nullopt;
    return anyInteger(it->second, text);
}

}  // namespace quenda
