/*
 * Keeps one character's settings as texts and converts them to and from numbers and booleans. The
 * getters go through read() and the typed setters through store(), and both address a value by the
 * character's uid, its type and the key, so setCharacter has to come before a call that should
 * have any effect. The two static parsers decide what a stored text means and give an answer for
 * every text.
 */
#include "model/entity/ZuBMConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

ZuBMConfig::ZuBMConfig(std::weak_ptr<IEntityServices> bizFacadeImp)
    : bizFacadeImp_(std::move(bizFacadeImp)) {}

std::optional<std::string> ZuBMConfig::read(const std::string& key) {
    // Holding the locked pointer keeps the facade alive until the call returns.
    const std::shared_ptr<IEntityServices> facade = bizFacadeImp_.lock();
    if (!facade || !character_) {
        return std::nullopt;
    }
    return facade->getConfigValueByCharId(character_->uid(),
                                          static_cast<int32_t>(character_->type()), key);
}

void ZuBMConfig::store(const std::string& key, const std::optional<std::string>& value) {
    const std::shared_ptr<IEntityServices> facade = bizFacadeImp_.lock();
    if (!facade || !character_) {
        return;
    }
    facade->updateConfigByCharId(character_->uid(), static_cast<int32_t>(character_->type()), key,
                                 value);
}

std::optional<std::string> ZuBMConfig::getDataWithKey(const std::string& key) {
    return read(key);
}

std::optional<std::string> ZuBMConfig::getStringValueWithKey(const std::string& key) {
    return read(key);
}

void ZuBMConfig::setStringValue(const std::optional<std::string>& value, const std::string& key) {
    if (!value) {
        return;
    }
    store(key, value);
}

// A missing key and a stored "0" both come back as the number 0, so callers cannot tell them apart
// here.
std::optional<KREXTConfiguration::Number> ZuBMConfig::getNumberValueWithKey(
    const std::string& key) {
    const std::optional<std::string> text = read(key);
    return Number(text ? textIntegerValue(*text) : int64_t{0});
}

void ZuBMConfig::setNumberValue(const std::optional<Number>& value, const std::string& key) {
    if (!value) {
        return;
    }
    int64_t number = 0;
    if (const auto* whole = std::get_if<int64_t>(&*value)) {
        number = *whole;
    } else {
        const double real = std::trunc(std::get<double>(*value));
        // Out of range (or not a number) saturates instead of being undefined.
        if (std::isnan(real)) {
            number = 0;
        } else if (real >= 9223372036854775808.0) {
            // The upper test includes 2^63 because int64_t ends one below it; the lower test is
            // strict because -2^63 is itself a valid int64_t.
            number = std::numeric_limits<int64_t>::max();
        } else if (real < -9223372036854775808.0) {
            number = std::numeric_limits<int64_t>::min();
        } else {
            number = static_cast<int64_t>(real);
        }
    }
    store(key, std::to_string(number));
}

// The default serves only a missing key: a stored empty text counts as false even when the default
// is true.
bool ZuBMConfig::getBoolValueWithKey(const std::string& key, bool defaultValue) {
    const std::optional<std::string> text = read(key);
    return text ? textTruthValue(*text) : defaultValue;
}

void ZuBMConfig::setBoolValue(bool flag, const std::string& key) {
    store(key, flag ? "1" : "0");
}

bool ZuBMConfig::textTruthValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Skipping zeros lets "-05" reach the 5 and be true, while "0.5" stops at the point and is
    // false.
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    const char c = text[i];
    return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

int64_t ZuBMConfig::textIntegerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number, which reaches the 64-bit minimum.
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Checks before the step, since signed overflow is undefined. At -922337203685477580 a
        // digit 8 still fits and gives exactly the minimum, while a digit 9 moves the limit to
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (overflow) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    if (negative) {
        return value;
    }
    // The minimum has no positive counterpart, so "9223372036854775808" is clamped to
    // 9223372036854775807 instead of being negated.
    return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                        : -value;
}

}  // namespace quenda
