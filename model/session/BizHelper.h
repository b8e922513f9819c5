#pragma once

#include <optional>
#include <string>

#include "model/entity/ChatTypeCodes.h"

namespace quenda {

class ZuBMMessage;

// The session layer's helpers: the type conversions between character types, local chat types
// and wire chat types (the entities' tables, under the same names; a code outside a table gives
// None), and the naming of a message's sender.
class BizHelper : public ChatTypeCodes {
  public:
    BizHelper() = delete;

    // In a group chat the sender's name for that group (the receiver), else the sender's display
    // name; nothing without a sender.
    static std::optional<std::string> getSenderDisplayName(const ZuBMMessage& message);
    // The sender's user name, or the display name above when it has none.
    static std::optional<std::string> getSenderAccount(const ZuBMMessage& message);
};

}  // namespace quenda
