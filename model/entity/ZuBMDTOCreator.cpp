/*
 * Converts contact data between store rows, record objects and protocol results. Reading a person,
 * topic or member row applies its JSON data through the object's property table and then assigns
 * the columns on top, so a column wins over the same value in the data. Writing such a row fills
 * the columns from the fields and puts the dictionary form into the data, with person keys renamed
 * through personStoredKeys. Protocol results go through createObjectResult, which needs a class
 * name from the factory registry and a key map such as those built at the end. Of the shared
 * tables, only the registry changes after it is built, under its own mutex.
 */
#include "model/entity/ZuBMDTOCreator.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "model/entity/DetailPersonParam.h"
#include "model/entity/EntityJson.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSGroupGetResult.h"
#include "model/entity/ZuIMSGroupListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/entity/ZuIMSTopicBatchGetResponse.h"
#include "model/entity/ZuIMSTopicGetLatestTopicsResponse.h"
#include "model/store/CharacterDAO.h"
#include "model/store/MemberDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"

namespace quenda {

namespace {

// Type codes written into the characterType and memberType fields. A person carries 3 both as a
// character row and as a member, so changing a code makes new rows disagree with the ones already
// stored.
constexpr int32_t kPersonType = 3;
constexpr int32_t kGroupType = 4;
constexpr int32_t kTopicType = 5;
// The block list is kept as members of a made-up owner with id 1 and type -1. The negative type
// keeps it apart from a group or topic whose id is also 1, since those use 4 and 5.
constexpr int64_t kBlockListOwnerId = 1;
constexpr int32_t kBlockListOwnerType = -1;

// Sets every key of a row's data that names a property of the object (after renaming a stored
// key to its record name); other keys are ignored.
void copyData(ObservableObject& object, const OptionalJson& data,
              const ZuBMDTOImp::KeyMap* recordNames = nullptr) {
    // Absent data, or JSON that is not an object, leaves the object as constructed; the callers
    // still assign the columns afterwards.
    if (!data || !data->is_object()) {
        return;
    }
    const PropertyTable& table = object.propertyTable();
    for (const auto& [key, value] : entityDictionaryFromJson(*data)) {
        // With the person names, "nickName" becomes "nickname", while a key already spelled
        // "nickname" is not in the rename map and passes through unchanged.
        std::string name = key;
        if (recordNames != nullptr) {
            if (const auto renamed = recordNames->find(key); renamed != recordNames->end()) {
                name = renamed->second;
            }
        }
        if (table.find(name) != nullptr) {
            // The result is not checked: a value the property refuses is skipped and the remaining
            // keys are still applied.
            object.setValueForKey(name, value);
        }
    }
}

// Each name of the class's own properties mapped to itself, except the renamed ones.
ZuBMDTOImp::KeyMap keyMapOf(const PropertyTable& sourceClass,
                            const ZuBMDTOImp::KeyMap& renames = {}) {
    ZuBMDTOImp::KeyMap map;
    // The loop runs over the class's properties, not over the renames, so a rename whose key is no
    // property of the class has no effect. With {"name", "topicName"}, "name" maps to "topicName"
    // and a property such as "team" would map to itself.
    for (const std::string& name : ObservableObject::getAllKeys(sourceClass)) {
        const auto renamed = renames.find(name);
        map[name] = renamed != renames.end() ? renamed->second : name;
    }
    return map;
}

// The stored key back to the record field.
const ZuBMDTOImp::KeyMap& personRecordNames() {
    static const ZuBMDTOImp::KeyMap names = [] {
        ZuBMDTOImp::KeyMap inverse;
        // Inverting works only while every stored key is unique; two fields sharing one would
        // leave just the later field readable.
        for (const auto& [field, stored] : ZuBMDTOCreator::personStoredKeys()) {
            inverse[stored] = field;
        }
        return inverse;
    }();
    return names;
}

const std::vector<std::string>& personKeys() {
    static const std::vector<std::string> keys =
        ObservableObject::getAllKeys(ZuBMDTOPerson::classPropertyTable());
    return keys;
}

// Builds the row shared by group and topic members. The column values are taken from the fields
// directly, whatever the dictionary form in the data holds, and memberFromRow relies on them when
// reading.
template <typename Member>
ZuBMDAOMember memberRow(const Member& member) {
    ZuBMDAOMember row;
    row.characterId = member.characterId;
    row.characterType = member.characterType;
    row.memberId = member.memeberId;
    row.memberType = member.memberType;
    row.memberRole = member.memberRole;
    row.orderValue = member.orderValue;
    row.data = entityDictionaryToJson(member.dictionaryRepresentation());
    return row;
}

template <typename Member>
std::shared_ptr<Member> memberFromRow(const ZuBMDAOMember& row) {
    auto member = std::make_shared<Member>();
    // The data must be applied before the columns. In the other order a stale value in the data
    // would overwrite the column, for example the sort key that createDaoMember changes in the
    // column alone.
    copyData(*member, row.data);
    member->characterId = row.characterId;
    member->characterType = row.characterType;
    member->memeberId = row.memberId;
    member->memberType = row.memberType;
    member->memberRole = row.memberRole;
    member->orderValue = row.orderValue;
    return member;
}

// The record classes that createObjectResult can make by name; the mutex guards every access to
// the map.
struct ObjectClasses {
    std::mutex mutex;
    std::map<std::string, ZuBMDTOCreator::Factory> factories;
};

// T must derive from ZuBMObject for the pointer to convert to the factory's return type. Each call
// makes a new object.
template <typename T>
ZuBMDTOCreator::Factory factoryOf() {
    return [] { return std::make_shared<T>(); };
}

ObjectClasses& objectClasses() {
    static ObjectClasses classes;
    static std::once_flag builtIns;
    // The built-in classes go in before the first caller gets the registry, so a later
    // registerObjectClass under a built-in name replaces that entry instead of being overwritten
    // by it. The lock is released before returning, because the callers take the same
    // non-recursive mutex themselves.
    std::call_once(builtIns, [] {
        std::lock_guard<std::mutex> lock(classes.mutex);
        classes.factories.emplace("ZuBMDTOPerson", factoryOf<ZuBMDTOPerson>());
        classes.factories.emplace("ZuBMDTOMember", factoryOf<ZuBMDTOMember>());
        classes.factories.emplace("ZuBMDTOTeam", factoryOf<ZuBMDTOTeam>());
        classes.factories.emplace("ZuBMDTOTopic", factoryOf<ZuBMDTOTopic>());
        classes.factories.emplace("ZuBMDTOTopicMember", factoryOf<ZuBMDTOTopicMember>());
        classes.factories.emplace("ZuBMDTOGroupMember", factoryOf<ZuBMDTOGroupMember>());
        classes.factories.emplace("ZuBMTopicInfo", factoryOf<ZuBMTopicInfo>());
    });
    return classes;
}

}  // namespace

// Both directions of the person row conversion depend on this table: createCharacterWithContact
// writes by it and personRecordNames inverts it for reading. After a change to an entry, rows
// stored under the old key lose that value on reading unless the old key is itself a property name
// of the person.
const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::personStoredKeys() {
    static const KeyMap keys = {
        {"imid", "uid"},
        {"team", "teamId"},
        {"timestamp", "timeStamp"},
        {"monicker", "commentName"},
        {"korvaid", "userName"},
        {"status", "statusType"},
        {"personal_comment", "personalComment"},
        {"nickname", "nickName"},
        {"head", "headPic"},
        {"camera", "hasCamera"},
        {"friendly_level", "friendlyLevel"},
        {"phone", "telphone"},
        {"sex", "gender"},
        {"cli_type", "clientType"},
    };
    return keys;
}

// --- rows to records ------------------------------------------------------------------------

ZuBMDTOImp::PersonPtr ZuBMDTOCreator::createWithCharacter(const ZuBMDAOCharacter& character) {
    auto person = std::make_shared<ZuBMDTOPerson>();
    // Runs first so that the id, team and two times below come from the columns, even when the
    // data has its own "uid", "teamId" or "timeStamp".
    copyData(*person, character.data, &personRecordNames());
    person->imid = character.characterId;
    person->team = character.teamId;
    person->timestamp = character.timeStamp;
    person->cTime = character.cTimeStamp;
    return person;
}

std::shared_ptr<ZuBMDTOTopic> ZuBMDTOCreator::createTopicWithCharacter(
    const ZuBMDAOCharacter& character) {
    auto topic = std::make_shared<ZuBMDTOTopic>();
    copyData(*topic, character.data);
    topic->topicID = character.characterId;
    topic->timestamp = character.timeStamp;
    // The column is only a fallback for data that gives no sort key. A row with orderValue 500
    // whose data leaves the topic's orderValue at 0 yields 500 for both fields; data that sets it
    // to 7 keeps 7, along with whatever lastActiveTime the data gave.
    if (topic->orderValue == 0) {
        topic->lastActiveTime = character.orderValue;
        topic->orderValue = character.orderValue;
    }
    topic->team = character.teamId;
    return topic;
}

std::vector<std::shared_ptr<ZuBMDTOTeam>> ZuBMDTOCreator::createTeamsWithCharacters(
    const std::vector<ZuBMDAOTeam>& teams) {
    std::vector<std::shared_ptr<ZuBMDTOTeam>> records;
    records.reserve(teams.size());
    for (const ZuBMDAOTeam& row : teams) {
        auto team = std::make_shared<ZuBMDTOTeam>();
        team->tid = row.teamId;
        team->teamType = row.teamType;
        team->parentTeamId = row.parentTeamId;
        team->name = row.teamName;
        team->total = static_cast<int32_t>(row.totalCount);  // the column holds 32 bits
        team->orderValue = row.orderValue;
        // The online count is not part of the team row written by createDaoTeamWithTeam, so a
        // loaded team starts from zero.
        team->online = 0;
        records.push_back(std::move(team));
    }
    return records;
}

std::shared_ptr<ZuBMDTOGroupMember> ZuBMDTOCreator::createGroupMember(const ZuBMDAOMember& member) {
    return memberFromRow<ZuBMDTOGroupMember>(member);
}

std::shared_ptr<ZuBMDTOTopicMember> ZuBMDTOCreator::createTopicMember(const ZuBMDAOMember& member) {
    return memberFromRow<ZuBMDTOTopicMember>(member);
}

// --- records to rows ------------------------------------------------------------------------

std::optional<ZuBMDAOCharacter> ZuBMDTOCreator::createCharacterWithContact(
    const PersonPtr& person) {
    if (!person) {
        return std::nullopt;
    }
    // The row's orderValue is left at its default, unlike in a topic row; createWithCharacter does
    // not read it either.
    ZuBMDAOCharacter row;
    row.characterId = person->imid;
    row.characterType = kPersonType;
    row.teamId = person->team;
    row.timeStamp = person->timestamp;
    row.cTimeStamp = person->cTime;
    const KeyMap& storedKeys = personStoredKeys();
    Dictionary data;
    // Limits the data to the person class's own properties and renames each key on the way:
    // "status" is stored as "statusType", while "cTime" has no entry in the table and keeps its
    // name.
    for (auto& [key, value] : person->dictionaryRepresentationForKeys(personKeys())) {
        const auto stored = storedKeys.find(key);
        data[stored != storedKeys.end() ? stored->second : key] = std::move(value);
    }
    row.data = entityDictionaryToJson(data);
    return row;
}

std::optional<ZuBMDAOCharacter> ZuBMDTOCreator::createCharacterWithTopic(
    const std::shared_ptr<ZuBMDTOTopic>& topic) {
    if (!topic) {
        return std::nullopt;
    }
    ZuBMDAOCharacter row;
    row.characterId = topic->topicID;
    row.characterType = kTopicType;
    row.teamId = topic->team;
    row.timeStamp = topic->timestamp;
    // The sort column takes the last active time, not the topic's own orderValue. That value can
    // return only through the data, which createTopicWithCharacter consults before falling back to
    // this column.
    row.orderValue = topic->lastActiveTime;
    row.data = entityDictionaryToJson(topic->dictionaryRepresentation());
    return row;
}

std::optional<ZuBMDAOTeam> ZuBMDTOCreator::createDaoTeamWithTeam(
    const std::shared_ptr<ZuBMDTOTeam>& team) {
    if (!team) {
        return std::nullopt;
    }
    ZuBMDAOTeam row;
    row.teamId = team->tid;
    row.teamType = team->teamType;
    row.parentTeamId = team->parentTeamId;
    row.teamName = team->name;
    row.totalCount = static_cast<uint64_t>(team->total);
    row.orderValue = team->orderValue;
    return row;
}

std::optional<ZuBMDAOMember> ZuBMDTOCreator::createDaoGroupMember(
    const std::shared_ptr<ZuBMDTOGroupMember>& member) {
    if (!member) {
        return std::nullopt;
    }
    return memberRow(*member);
}

std::optional<ZuBMDAOMember> ZuBMDTOCreator::createDaoMember(
    const std::shared_ptr<ZuBMDTOGroupMember>& member) {
    if (!member) {
        return std::nullopt;
    }
    ZuBMDAOMember row = memberRow(*member);
    // Replaces the sort key that memberRow took from the member. With orderValue 9 and index 2 the
    // column holds 2, and createGroupMember later returns a member whose orderValue is 2, because
    // columns override the data.
    row.orderValue = member->index;
    return row;
}

std::optional<ZuBMDAOMember> ZuBMDTOCreator::createDaoTopicMember(
    const std::shared_ptr<ZuBMDTOTopicMember>& member) {
    if (!member) {
        return std::nullopt;
    }
    return memberRow(*member);
}

// --- other records --------------------------------------------------------------------------

std::shared_ptr<ZuBMDTOMember> ZuBMDTOCreator::createMemberWithPerson(const PersonPtr& person) {
    if (!person) {
        return nullptr;
    }
    auto member = std::make_shared<ZuBMDTOMember>();
    // Copies by property name through the dictionary form, using the record names and not the
    // stored keys of a person row.
    member->setDictionaryRepresentation(person->dictionaryRepresentation());
    return member;
}

std::shared_ptr<ZuBMOnlineStatus> ZuBMDTOCreator::createOnlineStatusWithPerson(
    const PersonPtr& person) {
    if (!person) {
        return nullptr;
    }
    auto status = std::make_shared<ZuBMOnlineStatus>();
    status->imid = person->imid;
    // The presence time comes from beginRefresh; the person's own timestamp is the one stored in
    // the character row.
    status->timestamp = person->beginRefresh;
    status->teamId = person->team;
    status->status = person->status;
    status->cli_type = person->cli_type;
    return status;
}

std::shared_ptr<ZuBMDTOGroupMember> ZuBMDTOCreator::createDTOBlockMember(int64_t personId) {
    auto member = std::make_shared<ZuBMDTOGroupMember>();
    // Owner id and type together mark the entry as belonging to the block list; the blocked person
    // is the member side.
    member->characterId = kBlockListOwnerId;
    member->characterType = kBlockListOwnerType;
    member->memeberId = personId;
    member->memberType = kPersonType;
    member->memberRole = 0;
    return member;
}

std::shared_ptr<ZuBMDTOGroupMember> ZuBMDTOCreator::createDTOGroupMember(int64_t memberId,
                                                                         int64_t groupId) {
    // Only the identifying fields are set. Role, sort key and index keep their defaults, so the
    // caller fills them in when they matter.
    auto member = std::make_shared<ZuBMDTOGroupMember>();
    member->characterId = groupId;
    member->characterType = kGroupType;
    member->memeberId = memberId;
    member->memberType = kPersonType;
    return member;
}

std::shared_ptr<ZuBMDTOTopicMember> ZuBMDTOCreator::createDTOTopicMember(int64_t memberId,
                                                                         int64_t topicId) {
    auto member = std::make_shared<ZuBMDTOTopicMember>();
    member->characterId = topicId;
    member->characterType = kTopicType;
    member->memeberId = memberId;
    member->memberType = kPersonType;
    return member;
}

std::shared_ptr<DetailPersonParam> ZuBMDTOCreator::createDetailParam(const PersonPtr& person) {
    if (!person) {
        return nullptr;
    }
    auto param = std::make_shared<DetailPersonParam>();
    param->imid = person->imid;
    param->timestamp = person->timestamp;
    param->staffTimestamp = person->korva_timestamp;
    return param;
}

std::vector<std::shared_ptr<DetailPersonParam>> ZuBMDTOCreator::createDetailParams(
    const std::vector<PersonPtr>& persons) {
    std::vector<std::shared_ptr<DetailPersonParam>> params;
    for (const PersonPtr& person : persons) {
        // Absent persons are skipped, so the result can be shorter than the input and positions
        // need not correspond.
        if (auto param = createDetailParam(person)) {
            params.push_back(std::move(param));
        }
    }
    return params;
}

std::vector<ZuBMDTOImp::PersonPtr> ZuBMDTOCreator::findFlyweightPersons(
    const std::vector<int64_t>& ids, const std::vector<PersonPtr>& persons) {
    std::vector<PersonPtr> found;
    found.reserve(ids.size());
    // The result has one entry per id, in the same order. For ids 5, 7, 5 and a list holding only
    // person 5, entries one and three are the same object from the list and entry two is a new
    // person with id 7. Changing a found person therefore changes the caller's list too. Every id
    // scans the list from its start, so the cost grows with ids times persons.
    for (const int64_t id : ids) {
        PersonPtr match;
        for (const PersonPtr& person : persons) {
            if (person && person->imid == id) {
                match = person;
                break;
            }
        }
        if (!match) {
            match = std::make_shared<ZuBMDTOPerson>();
            match->imid = id;
        }
        found.push_back(std::move(match));
    }
    return found;
}

// --- protocol results -----------------------------------------------------------------------

void ZuBMDTOCreator::registerObjectClass(const std::string& className, Factory factory) {
    // Overwrites an existing entry of the same name. Registering an empty function makes
    // createObjectResult treat the name as unknown.
    ObjectClasses& classes = objectClasses();
    std::lock_guard<std::mutex> lock(classes.mutex);
    classes.factories[className] = std::move(factory);
}

std::shared_ptr<ObjectResult> ZuBMDTOCreator::createObjectResult(
    const std::string& className, const ObservableObject* other,
    const std::vector<std::string>& keys, const KeyMap& map) {
    if (other == nullptr) {
        return nullptr;
    }
    auto result = std::make_shared<ObjectResult>();
    // Set before any early return, so that even a result without an object has a dictionary, and
    // the loop below can dereference it.
    result->cProperties = Dictionary{};
    Factory factory;
    {
        ObjectClasses& classes = objectClasses();
        std::lock_guard<std::mutex> lock(classes.mutex);
        if (const auto found = classes.factories.find(className);
            found != classes.factories.end()) {
            // The factory is copied under the lock and called after its release, so a factory may
            // itself register a class without deadlocking.
            factory = found->second;
        }
    }
    std::shared_ptr<ZuBMObject> object = factory ? factory() : nullptr;
    if (!object) {
        return result;
    }
    result->object = object;
    const std::vector<std::string> names = keys.empty() ? other->allKeys() : keys;
    const PropertyTable& target = object->propertyTable();
    for (const std::string& key : names) {
        const auto mapped = map.find(key);
        // A key must be in the map to be copied, even when the target has a property of the same
        // name; this is why keyMapOf includes the names that stay the same. Mapped names the
        // target lacks are skipped as well.
        if (mapped == map.end() || target.find(mapped->second) == nullptr) {
            continue;
        }
        std::any value = other->valueForKey(key);
        // An empty value is skipped, so the target keeps its default and the dictionary does not
        // list the property. Callers can tell from the dictionary which properties were really
        // supplied.
        if (!value.has_value()) {
            continue;
        }
        // A value the property cannot hold is not set and not recorded.
        if (object->setValueForKey(mapped->second, value)) {
            (*result->cProperties)[mapped->second] = std::move(value);
        }
    }
    return result;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapDetailGroup() {
    static const KeyMap map = keyMapOf(ZuIMSGroupGetResult::classPropertyTable());
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapBriefGroup() {
    static const KeyMap map = keyMapOf(ZuIMSGroupListResult::classPropertyTable());
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapDetailPerson() {
    static const KeyMap map = keyMapOf(ZuIMSContactResult::classPropertyTable());
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapBriefPerson() {
    static const KeyMap map = keyMapOf(ZuIMSFriendListResult::classPropertyTable());
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapBriefTeam() {
    static const KeyMap map = keyMapOf(ZuIMSTeamListResult::classPropertyTable());
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapDetailTopic() {
    static const KeyMap map =
        keyMapOf(ZuIMSTopicBatchGetResponse::classPropertyTable(), {{"timestmap", "timestamp"}});
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapLatestTopic() {
    static const KeyMap map =
        keyMapOf(ZuIMSTopicGetLatestTopicsResponse::classPropertyTable(),
                 {{"timestmap", "timestamp"}, {"owner", "ownerId"}, {"name", "topicName"}});
    return map;
}

const ZuBMDTOImp::KeyMap& ZuBMDTOCreator::mapInfoTopic() {
    static const KeyMap map =
        keyMapOf(ZuBMTopicInfo::classPropertyTable(), {{"topicId", "topicID"}});
    return map;
}

}  // namespace quenda
