#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenda {

// The built-in keys of two token formats, kept in this one place:
// - the URL token of cloud-file links (AES-128-CBC key and initialisation vector),
// - the identifier cipher (its 150-word raw table and the key text of the friend-list lookup).
// Every party that exchanges these tokens must hold the same values, so they are format
// constants; a deployment may still replace them, which is why they are read from here at
// each use instead of being compiled into the algorithms.
struct CipherSettings {
    static constexpr std::string_view kDefaultUrlTokenKey = "quillmoved@48213";
    static constexpr std::string_view kDefaultUrlTokenIv = "7305918264019573";
    static constexpr std::string_view kDefaultFriendListKey = "amber_quay_moss";

    // 16 raw bytes each.
    std::string urlTokenKey{kDefaultUrlTokenKey};
    std::string urlTokenIv{kDefaultUrlTokenIv};
    // The key text the protocol client's friend-list lookup passes to the identifier cipher.
    std::string friendListKey{kDefaultFriendListKey};
    // Added to the generator's output when an identifier-cipher schedule is derived.
    std::array<uint32_t, 150> fcryptRawTable;

    // The built-in values.
    CipherSettings();

    // The values in force (the built-in ones until replaced). Thread-safe.
    static CipherSettings current();
    // Replaces the values in force. Refuses (false, nothing changed) a URL-token key or
    // initialisation vector that is not exactly 16 bytes, or an empty friend-list key.
    static bool setCurrent(const CipherSettings& settings);
};

// The identifier cipher's built-in raw table.
extern const std::array<uint32_t, 150> _g_fcrypt_rawsecret;

}  // namespace quenda
