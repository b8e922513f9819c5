/*
 * Scrambles short texts by moving characters around, with no secret involved. The M1 form also
 * gets a four-character prefix, which decoding cuts off without checking it.
 */
#include "core/engine/UserQueryKey.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quenda::engine {

namespace {

constexpr const char* kTag = "QzK";

// Swaps neighbouring pairs (0<->1, 2<->3, ...); its own inverse.
std::string swapPairs(std::string text) {
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        std::swap(text[i], text[i + 1]);
    }
    return text;
}

int randomDigit() {
    static std::once_flag seeded;
    static std::mutex mutex;
    std::call_once(seeded, [] { srand48(static_cast<long>(time(nullptr))); });
    std::lock_guard lock(mutex);
    // lrand48 draws on state shared by the whole process, hence the lock; the remainder 0-7
    // becomes 1-8.
    return 1 + static_cast<int>(lrand48() % 8);
}

}  // namespace

// The net effect is that each half is reversed in place: "abcde" becomes "cdeab" and then "baedc".
std::string EncodeKey_M0(const std::string& key) {
    if (key.size() < 2) {
        return key;
    }
    // The halves change places, then the characters are reversed.
    const size_t half = key.size() / 2;
    std::string out = key.substr(half) + key.substr(0, half);
    return std::string(out.rbegin(), out.rend());
}

std::string EncodeKey_M1(const std::string& key0) {
    if (key0.empty()) {
        return key0;
    }
    return std::string(1, static_cast<char>('0' + randomDigit())) + kTag + swapPairs(key0);
}

std::string DecodeKey_M1(const std::string& key1) {
    // Encoding a non-empty text gives at least five characters, so anything shorter has no prefix
    // to remove.
    if (key1.size() <= 4) {
        return key1;
    }
    return swapPairs(key1.substr(4));
}

}  // namespace quenda::engine
