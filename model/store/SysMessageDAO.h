#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/runtime/Date.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Error.h"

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
    bool addSysMessage(ZuBMDAOSysMessage& message, ErrorPtr* error = nullptr);
    bool updateSysMessageById(int64_t messageId, const SqlChange& change,
                              ErrorPtr* error = nullptr);
    bool deleteSysMessageById(int64_t messageId, ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOSysMessage> getSysMessageById(int64_t messageId,
                                                       ErrorPtr* error = nullptr);
    // At most the 100 rows with the smallest base ids, ascending; a status of 0 or less does
    // not filter.
    std::vector<ZuBMDAOSysMessage> getAllSysMessageByStatus(int32_t status,
                                                            ErrorPtr* error = nullptr);
    std::vector<ZuBMDAOSysMessage> getAllSysMessageWithError(ErrorPtr* error = nullptr);

    static ZuBMDAOSysMessage sysMessageFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
