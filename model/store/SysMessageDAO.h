#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/Date.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// One row of ZUSysMessage: a message of the system chat.
struct ZuBMDAOSysMessage {
    int64_t messageId = 0;
    int32_t sysMsgType = 0;
    int32_t status = 0;
    int32_t result = 0;
    uint64_t s_basemsgid = 0;
    int64_t apper = 0;
    int64_t accer = 0;
    std::optional<std::string> messageBody;
    std::optional<Date> messageCTime;
    std::optional<std::string> requestId;
};

// The system-message category of the porch (ZUSysMessage).
class SysMessageDAO {
  public:
    explicit SysMessageDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // Always a new row; on success the record takes its id (and keeps its own otherwise).
    Result<void> addSysMessage(ZuBMDAOSysMessage& message);
    Result<void> updateSysMessageById(int64_t messageId, const SqlChange& change);
    Result<void> deleteSysMessageById(int64_t messageId);
    Result<std::optional<ZuBMDAOSysMessage>> getSysMessageById(int64_t messageId);
    // At most the 100 rows with the smallest base ids, ascending; a status of 0 or less does
    // not filter.
    Result<std::vector<ZuBMDAOSysMessage>> getAllSysMessageByStatus(int32_t status);
    Result<std::vector<ZuBMDAOSysMessage>> getAllSysMessageWithError();

    static ZuBMDAOSysMessage sysMessageFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
