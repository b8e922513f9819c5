/*
 * Writes a waiting send as a JSON object of four numbers and reads it back, passing over values
 * that are not numbers.
 */
#include "model/store/SendMessage.h"

#include <nlohmann/json.hpp>

namespace quenda {

nlohmann::json SendMessage::archive() const {
    return {{"msgId", msgId}, {"chatType", chatType}, {"toUid", toUid}, {"waitTime", waitTime}};
}

std::optional<SendMessage> SendMessage::unarchive(const nlohmann::json& archive) {
    if (!archive.is_object())
        return std::nullopt;
    SendMessage m;
    auto read = [&archive](const char* key, auto& field) {
        auto it = archive.find(key);
        // The number is converted to the field's type: 2.9 under "chatType" reads as 2.
        if (it != archive.end() && it->is_number())
            field = it->get<std::decay_t<decltype(field)>>();
    };
    read("msgId", m.msgId);
    read("chatType", m.chatType);
    read("toUid", m.toUid);
    read("waitTime", m.waitTime);
    return m;
}

}  // namespace quenda
