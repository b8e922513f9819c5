#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

class ZuBMDbPorch;

// The common base of the data providers: the signed-in user's porch, looked up afresh at every
// call, and small dictionaries kept in scrambled side files in the user's "db" folder.
//
// Side-file format: the dictionary as pretty-printed UTF-8 JSON, each byte i XORed with byte
// (i mod 21) of a fixed table; nothing else (no header, no length).
class BaseDataProvider {
  public:
    using PorchSource = std::function<std::shared_ptr<ZuBMDbPorch>()>;
    // `porchSource` follows the session's links to the user's porch (nothing when one is
    // missing); the user comes from the store's session services.
    explicit BaseDataProvider(PorchSource porchSource = nullptr)
        : porchSource_(std::move(porchSource)) {}
    virtual ~BaseDataProvider() = default;

    std::shared_ptr<ZuBMDbPorch> dbPorch() const;

    // Pretty-printed JSON; nothing when it cannot be serialised or is empty.
    static std::optional<std::vector<uint8_t>> dictionaryToData(const nlohmann::json& dictionary);
    // The XOR scramble; its own inverse.
    static std::vector<uint8_t> transform(const std::vector<uint8_t>& data);

    // Writes the side file atomically (the old file stays whole when anything fails). False
    // without a signed-in user, for no dictionary, for a key that is not a plain file name, or
    // when the dictionary cannot be written.
    bool saveDictionary(const nlohmann::json* dictionary, const std::string& key) const;
    // The stored object; an empty object when nothing is stored (or the file cannot be read);
    // nothing when the unscrambled bytes are not JSON.
    std::optional<nlohmann::json> loadDictionary(const std::string& key) const;

  private:
    std::optional<std::string> sideFilePath(const std::string& key) const;

    PorchSource porchSource_;
};

}  // namespace quenda
