#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/entity/IEntityServices.h"
#include "runtime/files/KREXTConfiguration.h"

namespace quenda {

class ZuBMBaseCharacter;

// A character's small typed key/value store that outlives the sign-in. It keeps no values of
// its own: every value is a text of the configuration table under (the character's id, its
// character type, the key), read and written through the signed-in user's configuration
// manager. Without a character or a facade, reads find nothing and writes store nothing.
class ZuBMConfig : public KREXTConfiguration {
  public:
    explicit ZuBMConfig(std::weak_ptr<IEntityServices> bizFacadeImp);

    std::shared_ptr<ZuBMBaseCharacter> character() const { return character_; }
    void setCharacter(std::shared_ptr<ZuBMBaseCharacter> character) {
        character_ = std::move(character);
    }

    // The stored text; storing through setData has no effect.
    std::optional<std::string> getDataWithKey(const std::string& key);
    void setData(const std::optional<std::string>& /*value*/, const std::string& /*key*/) {}

    std::optional<std::string> getStringValueWithKey(const std::string& key) override;
    // Stores the text; nothing leaves the key as it is.
    void setStringValue(const std::optional<std::string>& value, const std::string& key) override;
    // The stored text read as a 64-bit signed integer; 0 when nothing is stored.
    std::optional<Number> getNumberValueWithKey(const std::string& key) override;
    // Stores the integer part ("%lld"); nothing leaves the key as it is.
    void setNumberValue(const std::optional<Number>& value, const std::string& key) override;
    // The default when nothing is stored, else the truth of the stored text (textTruthValue).
    bool getBoolValueWithKey(const std::string& key, bool defaultValue) override;
    // Stores "1" or "0".
    void setBoolValue(bool flag, const std::string& key) override;

    // The truth of a text as the platform reads it: after leading white space and an optional
    // sign followed by zeros, true when it begins with a digit 1-9 or one of Y, y, T, t.
    static bool textTruthValue(std::string_view text);
    // The leading integer of a text (after white space, with an optional sign), clamped to the
    // 64-bit range; 0 when it has none.
    static int64_t textIntegerValue(std::string_view text);

  private:
    std::optional<std::string> read(const std::string& key);
    void store(const std::string& key, const std::optional<std::string>& value);

    std::weak_ptr<IEntityServices> bizFacadeImp_;
    std::shared_ptr<ZuBMBaseCharacter> character_;
};

}  // namespace quenda
