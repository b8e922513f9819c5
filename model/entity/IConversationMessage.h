#pragma once

#include <cstdint>
#include <optional>

#include "runtime/base/Date.h"

namespace quenda {

// What a conversation reads of a message (the message model implements it): its local row
// id, its server ids, its times and what kind of message it is.
class IConversationMessage {
  public:
    virtual ~IConversationMessage() = default;

    // The row id in the chat's message table.
    virtual int64_t messageId() const = 0;
    virtual uint64_t s_msgid2() const = 0;
    virtual uint64_t s_basemsgid() const = 0;
    // The date shown for the message.
    virtual std::optional<Date> displayTime() const = 0;
    virtual std::optional<Date> sendTime() const = 0;
    // 1 for a tip the client built itself, 0 for a received message.
    virtual int32_t messageType() const = 0;
    // The body type of its content (7: system content); 0 without content.
    virtual int32_t bodyType() const = 0;
    // A system message (of the notify boxes).
    virtual bool isSysMessage() const = 0;
    // Whether it names its sender.
    virtual bool hasAddresser() const = 0;
};

}  // namespace quenda
