#pragma once

// One check that no slot of the put-together program is left empty. Every struct of slots that
// an install function or a maker fills (parts, actions, operations, hooks, links, sessions,
// options) has a list of all its members, SlotsOf<S>::list: each member is either a slot that
// must be filled once the program is put together, or one that may stay empty, with the reason
// beside it. A walk over a filled struct names the slots left empty. A member added to such a
// struct without its line in the list does not build: the list's length is checked against the
// struct's member count.
//
//     template <> struct SlotsOf<Parts> {
//         static constexpr const char* name = "Parts";
//         static constexpr auto list = std::tuple{
//             slot("open", &Parts::open),
//             mayBeEmpty("clock", &Parts::clock, "a test seam; the system clock by default"),
//         };
//     };

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quenda::slotwalk {

// The number of members of an aggregate, from the longest brace list that initialises it.
namespace detail {
struct AnyMember {
    template <class T>
    operator T() const;  // only named in unevaluated requirements
};
template <class S, std::size_t... I>
constexpr bool bracesWith(std::index_sequence<I...>) {
    return requires { S{(void(I), AnyMember{})...}; };
}
}  // namespace detail

template <class S, std::size_t N = 0>
constexpr std::size_t memberCount() {
    static_assert(std::is_aggregate_v<S>, "a struct of slots is a plain aggregate");
    if constexpr (!detail::bracesWith<S>(std::make_index_sequence<N + 1>{}))
        return N;
    else
        return memberCount<S, N + 1>();
}

// One line of a list: the member, and why it may stay empty (null: it must be filled).
template <class S, class M>
struct Entry {
    const char* name;
    M S::*member;
    const char* emptyBecause;
};

template <class S, class M>
constexpr Entry<S, M> slot(const char* name, M S::*member) {
    return {name, member, nullptr};
}
template <class S, class M>
constexpr Entry<S, M> mayBeEmpty(const char* name, M S::*member, const char* because) {
    return {name, member, because};
}

// Specialised for every struct of slots.
template <class S>
struct SlotsOf;

template <class S>
concept Listed = requires {
    SlotsOf<S>::name;
    SlotsOf<S>::list;
};

// Whether a member holds something. Plain values (texts, numbers that are settings) count as
// held; ids count when not 0; a struct of slots is walked instead.
template <class T>
bool isFilled(const std::function<T>& f) {
    return f != nullptr;
}
template <class T>
bool isFilled(const std::shared_ptr<T>& p) {
    return p != nullptr;
}
template <class T, class D>
bool isFilled(const std::unique_ptr<T, D>& p) {
    return p != nullptr;
}
template <class T>
bool isFilled(const std::weak_ptr<T>& p) {
    return !p.expired();
}
template <class T>
    requires std::is_integral_v<T>
bool isFilled(T value) {
    return value != 0;
}
template <class T>
    requires(!std::is_integral_v<T>)
bool isFilled(const T&) {
    return true;
}

// What a walk found: every struct it walked, the slots that must be filled and are empty, and
// the empty slots that may be, each with its reason.
class SlotReport {
  public:
    struct Allowed {
        std::string slot;
        std::string because;
    };

    template <Listed S>
    void walk(const S& value, const std::string& as = SlotsOf<S>::name) {
        static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(SlotsOf<S>::list)>> ==
                          memberCount<S>(),
                      "every member of a struct of slots has its line in SlotsOf");
        walked_.push_back(as);
        std::apply([&](const auto&... entry) { (visit(value, as, entry), ...); },
                   SlotsOf<S>::list);
    }
    // A link that is no member of a listed struct (a manager's own flag, say).
    void check(const std::string& slot, bool filled) {
        if (!filled)
            empty_.push_back(slot);
    }
    // What another walk found, after this one's.
    void add(const SlotReport& other) {
        walked_.insert(walked_.end(), other.walked_.begin(), other.walked_.end());
        empty_.insert(empty_.end(), other.empty_.begin(), other.empty_.end());
        allowed_.insert(allowed_.end(), other.allowed_.begin(), other.allowed_.end());
    }
    // Something that should be there to walk is not (a manager, a window).
    void missing(const std::string& what) { empty_.push_back(what); }

    const std::vector<std::string>& walked() const { return walked_; }
    const std::vector<std::string>& empty() const { return empty_; }
    const std::vector<Allowed>& allowedEmpty() const { return allowed_; }
    // One line per struct walked and per slot left empty with its reason.
    std::string describe() const {
        std::string text;
        for (const auto& name : walked_)
            text += "walked " + name + "\n";
        for (const auto& [slot, because] : allowed_)
            text += "empty " + slot + ": " + because + "\n";
        for (const auto& slot : empty_)
            text += "EMPTY " + slot + "\n";
        return text;
    }

  private:
    template <class S, class M>
    void visit(const S& value, const std::string& owner, const Entry<S, M>& entry) {
        const M& member = value.*(entry.member);
        const std::string name = owner + "." + entry.name;
        if constexpr (Listed<M>) {
            walk(member, name);
        } else if (!isFilled(member)) {
            if (entry.emptyBecause != nullptr)
                allowed_.push_back({name, entry.emptyBecause});
            else
                empty_.push_back(name);
        }
    }

    std::vector<std::string> walked_;
    std::vector<std::string> empty_;
    std::vector<Allowed> allowed_;
};

}  // namespace quenda::slotwalk
