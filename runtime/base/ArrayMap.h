#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quenda {

// An insertion-ordered map whose keys are compared with ==, so any comparable value (an
// object's address, for example) can serve as a key. Replacing a value keeps its entry's place;
// removing an entry closes the gap. Lookups are linear. Not thread-safe: its user locks it.
//
// A null key (for keys comparable with nullptr) is ignored; storing no value (std::nullopt)
// removes the key's entry.
template <typename Key, typename Value>
class ArrayMap {
  public:
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

    void setValue(std::optional<Value> value, const Key& key) {
        if (isNull(key)) {
            return;
        }
        const int64_t index = getEntryIndexByKey(key);
        if (!value) {
            if (index != kNotFound) {
                array_.erase(array_.begin() + index);
            }
            return;
        }
        if (index == kNotFound) {
            array_.emplace_back(key, std::move(*value));
        } else {
            array_[static_cast<size_t>(index)].second = std::move(*value);
        }
    }

    std::optional<Value> valueForKey(const Key& key) const {
        if (isNull(key)) {
            return std::nullopt;
        }
        const int64_t index = getEntryIndexByKey(key);
        if (index == kNotFound) {
            return std::nullopt;
        }
        return array_[static_cast<size_t>(index)].second;
    }

    std::vector<Key> getKeys() const {
        std::vector<Key> keys;
        keys.reserve(array_.size());
        for (const auto& entry : array_) {
            keys.push_back(entry.first);
        }
        return keys;
    }

    std::vector<Value> getValues() const {
        std::vector<Value> values;
        values.reserve(array_.size());
        for (const auto& entry : array_) {
            values.push_back(entry.second);
        }
        return values;
    }

    int64_t count() const { return static_cast<int64_t>(array_.size()); }

    // The position of the first entry whose key equals `key`, or kNotFound.
    int64_t getEntryIndexByKey(const Key& key) const {
        for (size_t i = 0; i < array_.size(); ++i) {
            if (array_[i].first == key) {
                return static_cast<int64_t>(i);
            }
        }
        return kNotFound;
    }

    // The entries, in order.
    const std::vector<std::pair<Key, Value>>& array() const { return array_; }

  private:
    static bool isNull(const Key& key) {
        if constexpr (requires { key == nullptr; }) {
            return key == nullptr;
        } else {
            return false;
        }
    }

    std::vector<std::pair<Key, Value>> array_;
};

}  // namespace quenda
