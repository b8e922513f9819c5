#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "runtime/base/ChatTypes.h"

namespace quenda {

// One chat as the store, the conversation list and the message service name it: its kind and
// the id of its peer (a person, group, topic, public account or notify box). Ordered by kind,
// then by id. The stored and wire forms stay the two integers (typeCode(type()), id()).
class ChatKey {
  public:
    constexpr ChatKey() = default;
    constexpr explicit ChatKey(ZUBMChatType type, int64_t id) : type_(type), id_(id) {}

    constexpr ZUBMChatType type() const noexcept { return type_; }
    constexpr int64_t id() const noexcept { return id_; }

    friend constexpr auto operator<=>(const ChatKey&, const ChatKey&) = default;

  private:
    ZUBMChatType type_ = ZUBMChatType::None;
    int64_t id_ = 0;
};

static_assert(!std::is_convertible_v<int64_t, ChatKey>);

}  // namespace quenda

template <>
struct std::hash<quenda::ChatKey> {
    std::size_t operator()(const quenda::ChatKey& key) const noexcept {
        const auto type = static_cast<uint64_t>(quenda::typeCode(key.type()));
        return std::hash<uint64_t>{}(static_cast<uint64_t>(key.id()) ^ (type << 56));
    }
};
