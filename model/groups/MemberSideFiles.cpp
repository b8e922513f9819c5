/*
 * Turns member lists and recent "@" lists into JSON objects keyed by decimal id, and reads them
 * back. Saving takes snapshots of the caches, builds one object per file and hands it to the
 * provider. Loading runs the other way and passes each usable entry to a callback, so the caller
 * decides which caches to fill. Malformed entries are skipped one by one, so a damaged entry does
 * not cost the rest of the file.
 */
#include "model/groups/MemberSideFiles.h"

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"
#include "model/store/BaseDataProvider.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda::member_files {

namespace {

// The key's id, or nothing when the key is no decimal number.
std::optional<int64_t> idOfKey(const std::string& key) {
    try {
        size_t used = 0;
        const int64_t id = std::stoll(key, &used);
        // stoll stops at the first character that is no digit, so the used length must match the
        // whole key: "12ab" parses as 12 with 2 of 4 characters used and is refused. An empty key
        // or one beyond the range of long long throws and ends up as nothing too.
        if (used == key.size())
            return id;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<int64_t> idsOf(const nlohmann::json& value) {
    std::vector<int64_t> ids;
    if (!value.is_array())
        return ids;
    for (const auto& id : value) {
        // An element that is no integer, such as a string or a fraction, is dropped and the others
        // keep their order.
        if (id.is_number_integer())
            ids.push_back(id.get<int64_t>());
    }
    return ids;
}

}  // namespace

nlohmann::json memberFileOf(const std::vector<GroupMemberCollection>& collections) {
    nlohmann::json file = nlohmann::json::object();
    for (const auto& c : collections) {
        // JSON keys must be text, hence the conversion. If two collections share a uid, the later
        // one replaces the earlier.
        file[std::to_string(c.uid)] = {
            {"uid", c.uid}, {"timestamp", c.timestamp}, {"memberIds", c.memberIds}};
    }
    return file;
}

void readMemberFile(const nlohmann::json& file,
                    const std::function<void(GroupMemberCollection, bool)>& entry) {
    if (!file.is_object())
        return;
    for (const auto& [key, value] : file.items()) {
        const auto id = idOfKey(key);
        if (!id || !value.is_object())
            continue;
        GroupMemberCollection collection;
        // The id comes from the key; the stored "uid" value is not consulted.
        collection.uid = *id;
        const auto stamp = value.find("timestamp");
        // A missing or non-numeric stamp reads as 0, and the entry is still delivered.
        collection.timestamp =
            stamp != value.end() && stamp->is_number() ? stamp->get<int64_t>() : 0;
        const auto ids = value.find("memberIds");
        // The flag lets the receiver tell an entry without a list from one whose list is empty, as
        // memberIds is empty in both cases.
        const bool hasIds = ids != value.end() && ids->is_array();
        if (hasIds)
            collection.memberIds = idsOf(*ids);
        entry(std::move(collection), hasIds);
    }
}

nlohmann::json lastAtFileOf(const std::vector<std::pair<int64_t, std::vector<int64_t>>>& lists) {
    nlohmann::json file = nlohmann::json::object();
    for (const auto& [id, list] : lists)
        file[std::to_string(id)] = list;
    return file;
}

void readLastAtFile(const nlohmann::json& file,
                    const std::function<void(int64_t, std::vector<int64_t>)>& entry) {
    if (!file.is_object())
        return;
    for (const auto& [key, value] : file.items()) {
        if (const auto id = idOfKey(key); id && value.is_array())
            entry(*id, idsOf(value));
    }
}

void logStoreError(const char* function, int line, const ErrorPtr& error) {
    // The error is dereferenced unchecked, so callers pass it only after a failed store call.
    LogHelper::logAt(3, function, line, "Error code %lld: %s", static_cast<long long>(error->code),
                     error->domain.c_str());
}

void saveCharacters(ZuBMDbPorch* porch, const std::vector<ZuBMDAOCharacter>& rows) {
    if (!porch || rows.empty())
        return;
    // A failed write is logged and not reported back, so the caller carries on with its remaining
    // saving.
    if (auto stored = CharacterDAO(*porch).updateCharacters(rows); !stored)
        logStoreError(__func__, __LINE__, stored.error());
}

void saveSideFiles(const BaseDataProvider& provider,
                   const DictionaryCache<GroupMemberCollection>& stamps,
                   const ListDictionaryCache<int64_t>& lastAt, const char* memberFile,
                   const char* lastAtFile) {
    std::vector<GroupMemberCollection> collections;
    for (const auto& [key, collection] : stamps.snapshot()) {
        // A snapshot entry can carry a null pointer, which has nothing to write.
        if (collection)
            collections.push_back(*collection);
    }
    const nlohmann::json members = memberFileOf(collections);
    provider.saveDictionary(&members, memberFile);
    std::vector<std::pair<int64_t, std::vector<int64_t>>> lists;
    for (const auto& [id, list] : lastAt.snapshot()) {
        if (list)
            lists.emplace_back(id, *list);
    }
    const nlohmann::json recent = lastAtFileOf(lists);
    provider.saveDictionary(&recent, lastAtFile);
}

void loadSideFiles(const BaseDataProvider& provider, const char* memberFile, const char* lastAtFile,
                   const std::function<void(GroupMemberCollection, bool)>& member,
                   const std::function<void(int64_t, std::vector<int64_t>)>& lastAtEntry) {
    // The callbacks run before each read returns, so the temporary object outlives its use, and
    // all member entries are delivered before the first "@" entry.
    readMemberFile(provider.loadDictionary(memberFile).value_or(nlohmann::json::object()), member);
    readLastAtFile(provider.loadDictionary(lastAtFile).value_or(nlohmann::json::object()),
                   lastAtEntry);
}

}  // namespace quenda::member_files
