#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quenda {

// A small typed key/value store.
class KREXTConfiguration {
  public:
    // A stored number: whole numbers keep all 64 bits, others are reals.
    using Number = std::variant<int64_t, double>;

    virtual ~KREXTConfiguration() = default;

    // The text stored under the key, or nothing.
    virtual std::optional<std::string> getStringValueWithKey(const std::string& key) = 0;
    // Stores the text; nothing leaves the key as it is.
    virtual void setStringValue(const std::optional<std::string>& value,
                                const std::string& key) = 0;
    // The number stored under the key, or nothing.
    virtual std::optional<Number> getNumberValueWithKey(const std::string& key) = 0;
    // Stores the number; nothing leaves the key as it is.
    virtual void setNumberValue(const std::optional<Number>& value, const std::string& key) = 0;
    // The truth of the value stored under the key, or the default.
    virtual bool getBoolValueWithKey(const std::string& key, bool defaultValue) = 0;
    virtual void setBoolValue(bool flag, const std::string& key) = 0;
};

}  // namespace quenda
