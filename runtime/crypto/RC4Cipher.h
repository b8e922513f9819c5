#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// The scramblers of the log file format. Both work on UTF-16 code units of the text; texts
// are passed and returned as UTF-8. They keep a log from being read as plain text; they are
// not encryption.
class RC4Cipher {
  public:
    RC4Cipher() = delete;

    // Repeating-key XOR: unit i of the text XOR unit (i mod k) of the key. Applying it twice
    // with the same key gives the text back; an empty key returns the text unchanged.
    static std::string enctyptOrDectyptOrign(std::string_view text, std::string_view key);
    static std::u16string enctyptOrDectyptOrign(std::u16string text, std::u16string_view key);

    static std::string rc4EncryteWithOrign(std::string_view text, std::string_view key);
    static std::string rc4DecryteWithOrign(std::string_view text, std::string_view key);
    // The bytes are decoded as UTF-8 first.
    static std::string rc4EncryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                 std::string_view key);
    static std::string rc4DecryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                 std::string_view key);
    static std::string oldRC4DecryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                    std::string_view key);

    // The older keyed-stream scrambler, kept for reading old logs. With an empty key the text
    // is returned unchanged.
    static std::string startRC4WithOrign(std::string_view text, std::string_view key);
};

}  // namespace quenda
