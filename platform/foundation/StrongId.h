#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quenda {

// A small integer type for one kind of id, so that a user id cannot be passed where a group id
// is expected. Constructed explicitly from its integer, read back with value(); the stored and
// wire forms stay the plain integer.
//
//   struct GroupIdTag;
//   using GroupId = StrongId<GroupIdTag, int64_t>;
template <class Tag, class Rep = int64_t>
class StrongId {
  public:
    using rep_type = Rep;

    constexpr StrongId() = default;
    constexpr explicit StrongId(Rep value) : value_(value) {}

    constexpr Rep value() const noexcept { return value_; }
    constexpr bool isZero() const noexcept { return value_ == Rep{}; }

    friend constexpr auto operator<=>(const StrongId&, const StrongId&) = default;

  private:
    Rep value_{};
};

// A list of plain integers read as ids of one kind, and back: for the places where ids cross
// to the wire or the store.
template <class Id>
std::vector<Id> strongIds(const std::vector<typename Id::rep_type>& plain) {
    std::vector<Id> ids;
    ids.reserve(plain.size());
    for (const auto value : plain)
        ids.emplace_back(value);
    return ids;
}
template <class Tag, class Rep>
std::vector<Rep> plainIds(const std::vector<StrongId<Tag, Rep>>& ids) {
    std::vector<Rep> plain;
    plain.reserve(ids.size());
    for (const auto& id : ids)
        plain.push_back(id.value());
    return plain;
}

}  // namespace quenda

template <class Tag, class Rep>
struct std::hash<quenda::StrongId<Tag, Rep>> {
    std::size_t operator()(const quenda::StrongId<Tag, Rep>& id) const noexcept {
        return std::hash<Rep>{}(id.value());
    }
};
