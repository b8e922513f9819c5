#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// One row of ZUTeam (a friend team when `teamType` is 0).
struct ZuBMDAOTeam {
    int64_t teamId = 0;
    int32_t teamType = 0;
    int64_t parentTeamId = 0;
    std::optional<std::string> teamName;
    uint64_t totalCount = 0;  // read back as a 32-bit number
    uint64_t orderValue = 0;
};

// The team category of the porch (ZUTeam).
class TeamDAO {
  public:
    explicit TeamDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    static constexpr int64_t kAllParents = -999;

    Result<void> updateTeam(const ZuBMDAOTeam& team);
    Result<void> updateTeamById(int64_t teamId, int32_t type, const SqlChange& change);
    Result<void> deleteTeamById(int64_t teamId, int32_t type);
    // The teams of the type under the parent (kAllParents: every parent), ascending sort key.
    Result<std::vector<ZuBMDAOTeam>> getAllSubTeamsByParentTeamId(int64_t parentTeamId,
                                                                  int32_t type);
    Result<std::vector<ZuBMDAOTeam>> getAllTeamsWithType(int32_t type);

    static ZuBMDAOTeam teamFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
