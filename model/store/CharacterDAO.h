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
struct ZuBMDAOCharacter;

// A change of one character's columns (column name to new value).
struct UpdateCharacterDAO {
    int64_t characterId = 0;
    SqlChange change;
};

// The character category of the porch: ZUCharacter and the group cards in ZuGroupCard.
class CharacterDAO {
  public:
    explicit CharacterDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    Result<void> updateCharacter(const ZuBMDAOCharacter& character);
    // One transaction; an error for an empty list or when any record failed (the others stay
    // written): the first error.
    Result<void> updateCharacters(const std::vector<ZuBMDAOCharacter>& characters);
    Result<void> updateCharacter(int64_t characterId, ZuBMCharacterType type,
                                 const SqlChange& change);
    // One transaction; the first error when any change failed.
    Result<void> updateCharacters(const std::vector<UpdateCharacterDAO>& changes,
                                  ZuBMCharacterType type);
    Result<void> deleteCharacter(int64_t characterId, ZuBMCharacterType type);
    Result<void> deleteCharactersOlderThanCTimeStamp(int64_t clientTimeStamp);
    // A time stamp of -1 stores the list without one (it then reads as 0).
    Result<void> updateGroupCard(int64_t groupId, int64_t stampTime,
                                 const nlohmann::json* cardInfo);

    Result<std::optional<ZuBMDAOCharacter>> getCharacter(int64_t characterId,
                                                         ZuBMCharacterType type);
    // Ids of 0 are dropped; nothing when no id is left.
    Result<std::optional<std::vector<ZuBMDAOCharacter>>> getCharactersWithImids(
        const std::vector<int64_t>& ids, ZuBMCharacterType type);
    Result<std::vector<ZuBMDAOCharacter>> getCharactersWithType(ZuBMCharacterType type,
                                                                int64_t teamId,
                                                                bool orderDESC = true);
    // Topics (type 5) only with a team not below 0 and a sort key above 0; a count of 0 or
    // less lists every row.
    Result<std::vector<ZuBMDAOCharacter>> getLastCharactersWithType(ZuBMCharacterType type,
                                                                    bool orderDESC,
                                                                    int64_t countNum);
    Result<std::vector<ZuBMDAOCharacter>> getAllCharactersWithType(ZuBMCharacterType type,
                                                                   bool orderDESC = true);
    // 0 when the group has no card.
    Result<int64_t> getGroupCardStampTime(int64_t groupId);
    // One entry per row: {"gid": id, "data": decoded card list}.
    Result<std::vector<nlohmann::json>> getGroupCard();

    static ZuBMDAOCharacter characterFromDatabaseResult(const SqliteResultSet& rs);
    static std::optional<nlohmann::json> groupCardFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
