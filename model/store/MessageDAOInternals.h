#pragma once

// What the files that implement MessageDAO share: MessageDAO.cpp (tables, storing, deleting)
// and MessageDAOReads.cpp. Include it from nowhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/store/MessageDAO.h"

namespace quenda::message_dao_detail {

inline SqlValue u64(uint64_t v) {
    return sqlUnsigned(v);
}

// "base id|server id," of each row, for the log.
std::string rowsLogText(const std::vector<ZuBMDAOMessage>& rows);

// The legacy table's condition for one chat; nothing for chat types without one.
std::optional<std::string> legacyChatCondition(ZUBMChatType chatType);

}  // namespace quenda::message_dao_detail
