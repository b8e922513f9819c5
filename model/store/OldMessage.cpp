/*
 * Lets a message row's fields be read and written by name as well as through its plain members. A
 * table maps each declared name to a pointer to its member; valueForKey and setValue look there
 * first and turn to the further values when the name is missing, so setValue cannot put a declared
 * name into that dictionary. Values travel as std::any and must hold the member's exact type to be
 * stored, as nothing is converted.
 */
#include "model/store/OldMessage.h"

#include <functional>
#include <map>
#include <variant>

namespace quenda {

namespace {

using Field = std::variant<int64_t OldMessage::*, int32_t OldMessage::*, uint64_t OldMessage::*,
                           bool OldMessage::*, std::optional<std::string> OldMessage::*,
                           std::optional<Date> OldMessage::*>;

// Built once on first use and shared by the records, since a member pointer names a field without
// naming an object. A field left out of this table is still accepted by setValue, but lands among
// the further values instead of in its member.
const std::map<std::string, Field, std::less<>>& declaredFields() {
    static const std::map<std::string, Field, std::less<>> fields{
        {"messageId", &OldMessage::messageId},
        {"subId", &OldMessage::subId},
        {"systemMessageType", &OldMessage::systemMessageType},
        {"messageBody", &OldMessage::messageBody},
        {"thumbnailUrl", &OldMessage::thumbnailUrl},
        {"inOrOut", &OldMessage::inOrOut},
        {"readOrNot", &OldMessage::readOrNot},
        {"sentStatus", &OldMessage::sentStatus},
        {"oppositeUid", &OldMessage::oppositeUid},
        {"messageCTime", &OldMessage::messageCTime},
        {"messageContentType", &OldMessage::messageContentType},
        {"msgChatType", &OldMessage::msgChatType},
        {"destationUid", &OldMessage::destationUid},
        {"reserveFiled", &OldMessage::reserveFiled},
        {"s_basemsgid", &OldMessage::s_basemsgid},
        {"s_msgid", &OldMessage::s_msgid},
        {"c_basemsgid", &OldMessage::c_basemsgid},
        {"c_msgid", &OldMessage::c_msgid},
    };
    return fields;
}

// A value of the field's type, or nothing when the value is of another type.
template <typename T>
std::optional<T> as(const std::any& value) {
    // The pointer form of any_cast answers null on another type instead of throwing. The match is
    // exact: a plain int 5 is no int64_t, so it yields nothing here.
    if (const T* v = std::any_cast<T>(&value))
        return *v;
    return std::nullopt;
}

}  // namespace

OldMessage OldMessage::initWithMessage(const OldMessage& other) {
    OldMessage copy = other;
    copy.furtherValues_.clear();
    return copy;
}

int64_t OldMessage::getMsgdestationUid() const {
    return (msgChatType == 2 || msgChatType == 3) ? destationUid : oppositeUid;
}

std::any OldMessage::valueForKey(const std::string& key) const {
    auto it = declaredFields().find(key);
    if (it == declaredFields().end()) {
        auto found = furtherValues_.find(key);
        // An unknown key and a declared optional that is unset both read as an empty std::any.
        return found == furtherValues_.end() ? std::any{} : found->second;
    }
    return std::visit(
        [this](auto member) -> std::any {
            const auto& value = this->*member;
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::optional<std::string>> ||
                          std::is_same_v<V, std::optional<Date>>) {
                // The optional is unwrapped, so a reader casts to std::string or Date, not to an
                // optional of them.
                return value ? std::any{*value} : std::any{};
            } else {
                return std::any{value};
            }
        },
        it->second);
}

void OldMessage::setValue(const std::any& value, const std::string& key) {
    auto it = declaredFields().find(key);
    if (it == declaredFields().end()) {
        if (value.has_value())
            furtherValues_[key] = value;
        else
            furtherValues_.erase(key);
        return;
    }
    std::visit(
        [this, &value](auto member) {
            auto& field = this->*member;
            using V = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<V, std::optional<std::string>> ||
                          std::is_same_v<V, std::optional<Date>>) {
                // Three outcomes for an optional field: an empty value clears it, a value of its
                // type replaces it, and a value of another type leaves it as it was.
                if (!value.has_value())
                    field.reset();
                else if (auto v = as<typename V::value_type>(value))
                    field = *v;
            } else {
                // Nothing set to a scalar leaves it as it is.
                if (auto v = as<V>(value))
                    field = *v;
            }
        },
        it->second);
}

}  // namespace quenda
