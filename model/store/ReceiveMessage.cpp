/*
 * Turns a queued message into a JSON object and back. Both directions walk the one list in
 * eachArchivedField, with put writing and take reading, so their keys cannot drift apart; the
 * field's type picks the overload. Reading is lenient: a missing key or a value of an unfitting
 * JSON type leaves the field at its default.
 */
#include "model/store/ReceiveMessage.h"

#include <nlohmann/json.hpp>

namespace quenda {

namespace {

// An unset field leaves its key out rather than writing null, and take then leaves it unset on the
// way back.
void put(nlohmann::json& out, const char* key, const std::optional<std::string>& v) {
    if (v)
        out[key] = *v;
}
void put(nlohmann::json& out, const char* key, const std::optional<Date>& v) {
    if (v)
        out[key] = v->timeIntervalSince1970;
}
template <typename T>
void put(nlohmann::json& out, const char* key, const T& v) {
    out[key] = v;
}

void take(const nlohmann::json& in, const char* key, std::optional<std::string>& v) {
    auto it = in.find(key);
    if (it != in.end() && it->is_string())
        v = it->get<std::string>();
}
void take(const nlohmann::json& in, const char* key, std::optional<Date>& v) {
    auto it = in.find(key);
    if (it != in.end() && it->is_number())
        v = Date{it->get<double>()};
}
void take(const nlohmann::json& in, const char* key, bool& v) {
    auto it = in.find(key);
    // A number counts by its whole part: 2 reads as true, 0.5 as false.
    if (it != in.end() && (it->is_boolean() || it->is_number()))
        v = it->is_boolean() ? it->get<bool>() : it->get<int64_t>() != 0;
}
template <typename T>
void take(const nlohmann::json& in, const char* key, T& v) {
    auto it = in.find(key);
    // JSON booleans are no numbers here and are passed over, while a fraction is cut to fit a
    // whole-number field: 1.9 reads as 1.
    if (it != in.end() && it->is_number())
        v = it->get<T>();
}

// Every archived field with its key; readOrNot is not among them.
template <typename Message, typename F>
void eachArchivedField(Message& m, F&& f) {
    // The message type is a template parameter so that archive can pass a const record and
    // unarchive one to fill.
    f("receiveId", m.receiveId);
    f("subId", m.subId);
    f("eChatType", m.eChatType);
    f("fromUid", m.fromUid);
    f("waitTime", m.waitTime);
    f("systemMessageType", m.systemMessageType);
    f("messageBody", m.messageBody);
    f("thumbnailUrl", m.thumbnailUrl);
    f("inOrOut", m.inOrOut);
    f("sentStatus", m.sentStatus);
    f("oppositeUid", m.oppositeUid);
    f("messageCTime", m.messageCTime);
    f("messageContentType", m.messageContentType);
    f("msgChatType", m.msgChatType);
    f("destationUid", m.destationUid);
    f("reserveFiled", m.reserveFiled);
    f("s_basemsgid", m.s_basemsgid);
    f("s_msgid", m.s_msgid);
    f("c_basemsgid", m.c_basemsgid);
    f("c_msgid", m.c_msgid);
}

}  // namespace

nlohmann::json ReceiveMessage::archive() const {
    nlohmann::json out = nlohmann::json::object();
    eachArchivedField(*this, [&out](const char* key, const auto& v) { put(out, key, v); });
    return out;
}

std::optional<ReceiveMessage> ReceiveMessage::unarchive(const nlohmann::json& archive) {
    if (!archive.is_object())
        return std::nullopt;
    ReceiveMessage m;
    eachArchivedField(m, [&archive](const char* key, auto& v) { take(archive, key, v); });
    return m;
}

}  // namespace quenda
