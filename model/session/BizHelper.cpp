/*
 * Names a message's sender from the message alone; the account lookup falls back on the
 * display-name lookup, so both give nothing without a sender.
 */
#include "model/session/BizHelper.h"

#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"

namespace quenda {

std::optional<std::string> BizHelper::getSenderDisplayName(const ZuBMMessage& message) {
    const auto& sender = message.addresser();
    if (!sender)
        return std::nullopt;
    if (message.chatType() == ZUBMChatType::Group && message.addressee()) {
        // The per-group name is read from a ZuBMPerson; a group sender of another type falls
        // through to its plain display name.
        if (auto person = std::dynamic_pointer_cast<ZuBMPerson>(sender)) {
            return person->groupDisplayName(message.addressee()->uid());
        }
    }
    return sender->displayName();
}

std::optional<std::string> BizHelper::getSenderAccount(const ZuBMMessage& message) {
    const auto& sender = message.addresser();
    if (sender) {
        if (auto name = sender->userName(); name && !name->empty())
            return name;
    }
    return getSenderDisplayName(message);
}

}  // namespace quenda
