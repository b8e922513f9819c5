/*
 * Models a topic as observable fields and moves them between the places a topic is kept: the
 * stored row, a full record, a change set and another topic. The loads go through the setters, so
 * a topic name that is not empty also becomes the display name. Change sets are applied by key,
 * with propertyMap turning record keys into model keys. Member operations keep no state here: they
 * are passed on with the topic's uid to the entity services, or answered with an error when there
 * are none.
 */
#include "model/entity/ZuBMTopic.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/EntityProperty.h"
#include "model/entity/IEntityServices.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMEditableTopic.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopicMember.h"
#include "runtime/observe/PropertyValue.h"
#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

ZuBMTopic::ZuBMTopic(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setCharacterClass(CharacterClass::Topic);
    setType(ZuBMCharacterType::Topic);
}

const PropertyTable& ZuBMTopic::classPropertyTable() {
    using C = ZuBMTopic;
    static const PropertyTable table = [] {
        // The base character's table is the parent, so only the topic's own keys are listed. The
        // founder has no entry here.
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "topicName", &C::topicName, &C::setTopicName);
        addEntityProperty(t, "owner", &C::owner, &C::setOwner);
        addEntityProperty(t, "isAutoName", &C::isAutoName, &C::setIsAutoName);
        addEntityProperty(t, "lastActiveTime", &C::lastActiveTime, &C::setLastActiveTime);
        addEntityProperty(t, "isExisting", &C::isExisting, &C::setIsExisting);
        addEntityProperty(t, "scheme", &C::scheme, &C::setScheme);
        addEntityProperty(t, "matesTimestamp", &C::matesTimestamp, &C::setMatesTimestamp);
        addEntityProperty(t, "total", &C::total, &C::setTotal);
        addEntityProperty(t, "teamId", &C::teamId, &C::setTeamId);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMTopic::propertyTable() const {
    return classPropertyTable();
}

std::optional<std::string> ZuBMTopic::topicName() const {
    return read(topicName_);
}
void ZuBMTopic::setTopicName(std::optional<std::string> name) {
    // Copied first because the next line moves the name away. "Lunch" sets both names; an empty
    // string is stored as the topic name but gives no display value.
    std::optional<std::string> display = name && !name->empty() ? name : std::nullopt;
    write(topicName_, std::move(name));
    if (display)
        setDisplayName(std::move(display));
}

int64_t ZuBMTopic::matesTimestamp() const {
    return read(matesTimestamp_);
}
void ZuBMTopic::setMatesTimestamp(int64_t stamp) {
    write(matesTimestamp_, stamp);
}
int32_t ZuBMTopic::total() const {
    return read(total_);
}
void ZuBMTopic::setTotal(int32_t total) {
    write(total_, total);
}
std::shared_ptr<ZuBMPerson> ZuBMTopic::founder() const {
    return read(founder_);
}
void ZuBMTopic::setFounder(std::shared_ptr<ZuBMPerson> founder) {
    write(founder_, std::move(founder));
}
int64_t ZuBMTopic::teamId() const {
    return read(teamId_);
}
void ZuBMTopic::setTeamId(int64_t teamId) {
    write(teamId_, teamId);
}

int64_t ZuBMTopic::owner() const {
    return read(owner_);
}
void ZuBMTopic::setOwner(int64_t owner) {
    write(owner_, owner);
}
bool ZuBMTopic::isAutoName() const {
    return read(isAutoName_);
}
void ZuBMTopic::setIsAutoName(bool isAutoName) {
    write(isAutoName_, isAutoName);
}
int64_t ZuBMTopic::lastActiveTime() const {
    return read(lastActiveTime_);
}
void ZuBMTopic::setLastActiveTime(int64_t time) {
    write(lastActiveTime_, time);
}
bool ZuBMTopic::isExisting() const {
    return read(isExisting_);
}
void ZuBMTopic::setIsExisting(bool existing) {
    write(isExisting_, existing);
}
int32_t ZuBMTopic::relation() const {
    const std::shared_ptr<IEntityServices> facade = services();
    // Asked anew on each call and not stored, so the answer follows the facade. Without a facade
    // the relation is None.
    return facade && facade->isMyTopic(uid()) ? ZuBMRelation::ValidatedFriend : ZuBMRelation::None;
}

int32_t ZuBMTopic::scheme() const {
    return read(scheme_);
}
void ZuBMTopic::setScheme(int32_t scheme) {
    write(scheme_, scheme);
}

ZuBMDAOCharacter ZuBMTopic::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.characterType = static_cast<int32_t>(ZuBMCharacterType::Topic);
    record.orderValue = orderValue();
    record.characterRelation = relation();
    // For the largest id the record keeps its default timestamp.
    if (record.characterId != std::numeric_limits<int64_t>::max())
        record.timeStamp = timeStamp();
    nlohmann::json data = nlohmann::json::object();
    if (const auto name = topicName())
        data["name"] = *name;
    data["owner"] = owner();
    // A negative scheme is left out of the row and so loads back as 0: a topic saved with -1
    // returns with 0.
    if (const int32_t code = scheme(); code >= 0)
        data["scheme"] = code;
    data["autoname"] = isAutoName() ? 1 : 0;
    data["existing"] = isExisting() ? 1 : 0;
    record.data = std::move(data);
    return record;
}

void ZuBMTopic::updateWithDAOCharacter(const ZuBMDAOCharacter& record) {
    // Takes the place of row data that is missing or not an object, so the lookups below need no
    // special case. Such a row still overwrites the topic: owner and scheme become 0 and both
    // flags false, although a new topic starts as existing.
    static const nlohmann::json kNoData = nlohmann::json::object();
    const nlohmann::json& data = record.data && record.data->is_object() ? *record.data : kNoData;
    auto number = [&](const char* key) -> int64_t {
        auto found = data.find(key);
        if (found == data.end())
            return 0;
        // nlohmann::json does not count booleans as numbers, so a flag stored as true needs this
        // branch to read as 1. Texts and other kinds read as 0.
        if (found->is_boolean())
            return found->get<bool>() ? 1 : 0;
        return found->is_number() ? found->get<int64_t>() : 0;
    };
    setUid(record.characterId);
    setTimeStamp(record.timeStamp);
    auto name = data.find("name");
    setTopicName(name != data.end() && name->is_string() ? std::optional(name->get<std::string>())
                                                         : std::nullopt);
    setOrderValue(record.orderValue);
    setOwner(number("owner"));
    setScheme(static_cast<int32_t>(number("scheme")));
    setIsExisting(number("existing") != 0);
    setIsAutoName(number("autoname") != 0);
}

const std::vector<std::pair<std::string, std::string>>& ZuBMTopic::propertyMap() {
    // Each pair is the record key, then the model key. The model key is handed to setValueForKey,
    // so it has to match a name in the property tables.
    static const std::vector<std::pair<std::string, std::string>> map = {
        {"ownerUID", "owner"}, {"topicName", "topicName"},     {"head", "headPic"},
        {"scheme", "scheme"},  {"is_auto_name", "isAutoName"}, {"lastActiveTime", "lastActiveTime"},
        {"total", "total"},    {"orderValue", "orderValue"}};
    return map;
}

void ZuBMTopic::updateWithDTOTopic(const ZuBMDTOTopic* record) {
    if (record == nullptr)
        return;
    setTimeStamp(record->timestamp);
    setMatesTimestamp(record->matesTimestamp);
    setLastActiveTime(record->lastActiveTime);
    setOrderValue(record->orderValue);
    setOwner(record->ownerUID);
    if (record->topicName)
        setTopicName(record->topicName);
    if (record->head)
        setHeadPic(record->head);
    setScheme(record->scheme);
    setIsAutoName(record->is_auto_name);
    setTotal(record->total);
}

void ZuBMTopic::updateWithDTOTopicChanges(const Dictionary& changes) {
    if (changes.empty())
        return;
    if (auto found = changes.find("lastActiveTime"); found != changes.end()) {
        int64_t time = 0;
        if (PropertyValue::assign(time, found->second))
            setLastActiveTime(time);
    }
    // Walks the map and not the changes, so fields are set in map order and unknown keys are never
    // looked at. A change of "head", for example, is set on headPic.
    for (const auto& [recordKey, modelKey] : propertyMap()) {
        if (auto found = changes.find(recordKey); found != changes.end())
            setValueForKey(modelKey, found->second);
    }
}

std::vector<std::string> ZuBMTopic::getTopicChangedProperties(
    const std::vector<std::string>& recordKeys) {
    std::vector<std::string> keys;
    for (const auto& recordKey : recordKeys) {
        // The id is handled apart because propertyMap has no "tid" entry, which also keeps a
        // change set from altering the uid. The keys "tid", "head", "other" give "uid", "headPic".
        if (recordKey == "tid") {
            keys.emplace_back("uid");
            continue;
        }
        for (const auto& [from, to] : propertyMap()) {
            if (from == recordKey) {
                keys.push_back(to);
                break;
            }
        }
    }
    return keys;
}

std::any ZuBMTopic::valueForKey(std::string_view key, const ObservableObject* object) {
    return object != nullptr ? object->valueForKey(key) : std::any();
}

ZuBMTopic& ZuBMTopic::fieldCopyFrom(const ZuBMTopic& other) {
    if (&other == this)
        return *this;
    setUid(other.uid());
    setType(other.type());
    setTimeStamp(other.timeStamp());
    setMatesTimestamp(other.matesTimestamp());
    setOwner(other.owner());
    setTopicName(other.topicName());
    // Must come after setTopicName, which would replace the display name. With topic name "A" and
    // display name "B" the reverse order would end with "A".
    setDisplayName(other.displayName());
    setScheme(other.scheme());
    setFriendlyLevel(other.friendlyLevel());
    setIsAutoName(other.isAutoName());
    setLastActiveTime(other.lastActiveTime());
    setTotal(other.total());
    setHeadPic(other.headPic());
    setOrderValue(other.orderValue());
    setIsExisting(other.isExisting());
    return *this;
}

namespace {
// Hands the operation to the facade (the contact model's side) with a callback that may be
// called blindly; without a facade the callback hears that there is no contact model.
template <class Call>
void throughContacts(const std::shared_ptr<IEntityServices>& facade, ZuBMTopic::Done result,
                     Call call) {
    if (!result)
        result = ZuBMTopic::Done([](ErrorPtr) {});
    if (facade)
        call(*facade, std::move(result));
    else
        result(IEntityServices::noContactModel());
}
}  // namespace

void ZuBMTopic::addMembers(const std::vector<int64_t>& memberIds, Done result) {
    // Capturing by reference works because throughContacts runs the lambda before it returns. The
    // pointer from services() lives as long as that call, so the facade cannot go away during it.
    throughContacts(services(), std::move(result), [&](IEntityServices& facade, Done done) {
        facade.addTopicMembers(memberIds, uid(), std::move(done));
    });
}

void ZuBMTopic::deleteMembers(const std::vector<int64_t>& memberIds, Done result) {
    throughContacts(services(), std::move(result), [&](IEntityServices& facade, Done done) {
        facade.deleteTopicMembers(memberIds, uid(), std::move(done));
    });
}

void ZuBMTopic::quitMassWithResult(Done result) {
    throughContacts(services(), std::move(result), [&](IEntityServices& facade, Done done) {
        facade.quitTopic(uid(), std::move(done));
    });
}

void ZuBMTopic::adminListWithPageNum(int32_t /*pageNum*/, int32_t /*pageSize*/,
                                     Completion<std::optional<std::vector<int64_t>>> result) const {
    // Runs before the method returns, with no list and no error; the page arguments play no part.
    if (result)
        result(std::nullopt, nullptr);
}

int32_t ZuBMTopic::getMemberRole(const ZuBMTopicMember& member) {
    // Only role 1 counts as owner, so a member with role 2 gives 0.
    return member.isOwner() ? 1 : 0;
}

std::shared_ptr<ZuBMEditableTopic> ZuBMTopic::editableTopic() {
    // The topic must already be owned by a shared_ptr, as shared_from_this() throws
    // std::bad_weak_ptr otherwise. The cast is needed because it returns a pointer to a base type.
    return std::make_shared<ZuBMEditableTopic>(
        std::static_pointer_cast<ZuBMTopic>(shared_from_this()), bizFacadeImp());
}

}  // namespace quenda
