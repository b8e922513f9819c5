#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/groups/GroupMemberCollection.h"
#include "runtime/caches/DictionaryCache.h"
#include "runtime/caches/ListDictionaryCache.h"
#include "platform/foundation/Error.h"

namespace quenda {
class BaseDataProvider;
struct ZuBMDAOCharacter;
class ZuBMDbPorch;
}  // namespace quenda

namespace quenda::member_files {

// The member side file ("gm.dat", "tm.dat"): per id as decimal text, {"uid", "timestamp",
// "memberIds"} of the last member list the server answered.
nlohmann::json memberFileOf(const std::vector<GroupMemberCollection>& collections);
// Each entry of a member file; `hasIds` false when the entry carries no "memberIds" array.
void readMemberFile(const nlohmann::json& file,
                    const std::function<void(GroupMemberCollection, bool hasIds)>& entry);

// The recent "@" file ("gat.dat", "tat.dat"): per id as decimal text, the person ids.
nlohmann::json lastAtFileOf(const std::vector<std::pair<int64_t, std::vector<int64_t>>>& lists);
void readLastAtFile(const nlohmann::json& file,
                    const std::function<void(int64_t id, std::vector<int64_t>)>& entry);

// Writes both side files from snapshots of the caches; they are written even when empty.
void saveSideFiles(const BaseDataProvider& provider,
                   const DictionaryCache<GroupMemberCollection>& stamps,
                   const ListDictionaryCache<int64_t>& lastAt, const char* memberFile,
                   const char* lastAtFile);
// Reads both side files; a missing or unreadable one reads as empty.
void loadSideFiles(const BaseDataProvider& provider, const char* memberFile, const char* lastAtFile,
                   const std::function<void(GroupMemberCollection, bool hasIds)>& member,
                   const std::function<void(int64_t id, std::vector<int64_t>)>& lastAtEntry);
// Writes the rows in one go (nothing for none); a store error is logged.
void saveCharacters(ZuBMDbPorch* porch, const std::vector<ZuBMDAOCharacter>& rows);
void logStoreError(const char* function, int line, const ErrorPtr& error);

}  // namespace quenda::member_files
