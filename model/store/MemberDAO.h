#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatTypes.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;
struct ZuBMDAOMember;

// The member category of the porch (ZUMember).
class MemberDAO {
  public:
    explicit MemberDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    Result<void> updateMember(const ZuBMDAOMember& member);
    // On one connection; the first error when any record failed (the others stay written).
    Result<void> updateMemberList(const std::vector<ZuBMDAOMember>& members);
    Result<void> deleteMemberByMemberId(int64_t memberId, int32_t memberType, int64_t charId,
                                        ZuBMCharacterType charType);
    // One record at a time, each with its own lock and connection; stop at the first failure.
    // Success for an empty list.
    Result<void> updateMembers(const std::vector<ZuBMDAOMember>& members);
    Result<void> deleteMembers(const std::vector<ZuBMDAOMember>& members);

    Result<std::optional<ZuBMDAOMember>> getMemberByMemberId(int64_t memberId, int32_t memberType,
                                                             int64_t charId,
                                                             ZuBMCharacterType charType);
    Result<std::vector<ZuBMDAOMember>> getAllMemberByCharId(int64_t charId,
                                                            ZuBMCharacterType charType,
                                                            bool orderDESC = true);

    static ZuBMDAOMember memberFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
