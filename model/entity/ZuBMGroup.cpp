/*
 * Models a group whose fields are reached through locked accessors or by key, and converts it to
 * and from a stored character record. The remark is no field of the group: it is kept by the
 * services under the group's uid, so it is available only while they exist. Storing gathers the
 * values into one JSON object, and restoring reads the same keys back, with the uid set first.
 */
#include "model/entity/ZuBMGroup.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/EntityProperty.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

namespace {

// A stored number as a 64-bit integer; 0 when it is missing or no number. Numbers written as
// text are read as the platform's number conversion did.
int64_t int64Of(const nlohmann::json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Casting a double outside the integer range is undefined, hence the check. The upper
        // bound is strict because the 64-bit maximum rounds up to 2^63 as a double. So 12.9 gives
        // 12, while 1e19 and NaN give 0.
        if (number >= static_cast<double>(std::numeric_limits<int64_t>::min()) &&
            number < static_cast<double>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(number);
        }
        return 0;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        // Reads the leading number and ignores the rest: "42abc" gives 42 and "abc" gives 0. Text
        // beyond the 64-bit range is clamped to the nearest limit.
        return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    return 0;
}

int64_t int64At(const nlohmann::json& data, const char* key) {
    const auto found = data.find(key);
    // A missing key and a stored 0 look the same to the caller.
    return found == data.end() ? 0 : int64Of(*found);
}

std::optional<std::string> textAt(const nlohmann::json& data, const char* key) {
    const auto found = data.find(key);
    // A value of another type counts as missing, while an empty string is kept as text.
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

ZuBMGroup::ZuBMGroup(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setCharacterClass(CharacterClass::Group);
    setType(ZuBMCharacterType::Group);
}

const PropertyTable& ZuBMGroup::classPropertyTable() {
    using C = ZuBMGroup;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "owner", &C::owner, &C::setOwner);
        addEntityProperty(t, "groupName", &C::groupName, &C::setGroupName);
        addEntityProperty(t, "bulletin", &C::bulletin, &C::setBulletin);
        addEntityProperty(t, "desc", &C::desc, &C::setDesc);
        addEntityProperty(t, "scheme", &C::scheme, &C::setScheme);
        addEntityProperty(t, "inner_group", &C::inner_group, &C::setInner_group);
        addEntityProperty(t, "corpID", &C::corpID, &C::setCorpID);
        addEntityProperty(t, "managersUID", &C::managersUID, &C::setManagersUID);
        addEntityProperty(t, "isExisting", &C::isExisting, &C::setIsExisting);
        // No setter is passed for this property or the next, unlike those above.
        addEntityProperty(t, "teamId", &C::teamId);
        addEntityProperty(t, "matesTimestamp", &C::matesTimestamp);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMGroup::propertyTable() const {
    return classPropertyTable();
}

int64_t ZuBMGroup::owner() const {
    return read(owner_);
}
void ZuBMGroup::setOwner(int64_t owner) {
    write(owner_, owner);
}
std::optional<std::string> ZuBMGroup::groupName() const {
    return read(groupName_);
}
void ZuBMGroup::setGroupName(std::optional<std::string> name) {
    write(groupName_, std::move(name));
}
std::optional<std::string> ZuBMGroup::bulletin() const {
    return read(bulletin_);
}
void ZuBMGroup::setBulletin(std::optional<std::string> bulletin) {
    write(bulletin_, std::move(bulletin));
}
std::optional<std::string> ZuBMGroup::desc() const {
    return read(desc_);
}
void ZuBMGroup::setDesc(std::optional<std::string> desc) {
    write(desc_, std::move(desc));
}
int32_t ZuBMGroup::scheme() const {
    return read(scheme_);
}
void ZuBMGroup::setScheme(int32_t scheme) {
    write(scheme_, scheme);
}
int64_t ZuBMGroup::inner_group() const {
    return read(inner_group_);
}
void ZuBMGroup::setInner_group(int64_t id) {
    write(inner_group_, id);
}
int64_t ZuBMGroup::corpID() const {
    return read(corpID_);
}
void ZuBMGroup::setCorpID(int64_t id) {
    write(corpID_, id);
}
std::optional<std::vector<int64_t>> ZuBMGroup::managersUID() const {
    return read(managersUID_);
}
void ZuBMGroup::setManagersUID(std::optional<std::vector<int64_t>> managers) {
    write(managersUID_, std::move(managers));
}
bool ZuBMGroup::isExisting() const {
    return read(isExisting_);
}
void ZuBMGroup::setIsExisting(bool existing) {
    write(isExisting_, existing);
}

std::optional<std::string> ZuBMGroup::commentName() const {
    const std::shared_ptr<IEntityServices> facade = services();
    return facade ? facade->getCachedUserGroupInfoById(uid(), "remark") : std::nullopt;
}

void ZuBMGroup::setCommentName(std::optional<std::string> name) {
    // Passing no name leaves the cached remark alone. An empty string does overwrite it, and
    // displayName then treats the remark as absent.
    if (!name) {
        return;
    }
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        facade->updateCachedUserGroupInfoById(uid(), "remark", *name);
    }
}

int32_t ZuBMGroup::relation() const {
    const std::shared_ptr<IEntityServices> facade = services();
    // Without services the answer is None, even for a group the user belongs to.
    return facade && facade->isMyGroup(uid()) ? ZuBMRelation::ValidatedFriend : ZuBMRelation::None;
}

std::optional<std::string> ZuBMGroup::displayName() const {
    // An empty remark falls through to the group name, and the uid is the last resort. With remark
    // "" and name "Chess" the result is "Chess"; with neither and uid 42 it is "42".
    if (std::optional<std::string> remark = commentName(); remark && !remark->empty()) {
        return remark;
    }
    if (std::optional<std::string> name = groupName()) {
        return name;
    }
    return std::to_string(uid());
}

bool ZuBMGroup::isManager(int64_t uid) const {
    // One lock covers both fields, so the owner and the managers are compared as of the same
    // moment.
    std::lock_guard<std::mutex> lock(mutex_);
    if (uid == owner_) {
        return true;
    }
    return managersUID_ &&
           std::find(managersUID_->begin(), managersUID_->end(), uid) != managersUID_->end();
}

ZuBMDAOCharacter ZuBMGroup::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.characterType = static_cast<int32_t>(ZuBMCharacterType::Group);
    // The 64-bit maximum as uid gets no timestamp; the record keeps its default.
    if (record.characterId != std::numeric_limits<int64_t>::max()) {
        record.timeStamp = timeStamp();
    }
    nlohmann::json data = nlohmann::json::object();
    // Absent optional values are left out and not written as null, and reading the record back
    // turns the missing key into nullopt again.
    if (const auto name = groupName()) {
        data["name"] = *name;
    }
    if (const auto remark = commentName()) {
        data["remark"] = *remark;
    }
    data["owner"] = owner();
    // A negative scheme is left out, so it comes back as 0 after a round trip.
    if (const int32_t code = scheme(); code >= 0) {
        data["scheme"] = code;
    }
    if (const auto head = headPic()) {
        data["head"] = *head;
    }
    if (const auto text = bulletin()) {
        data["bulletin"] = *text;
    }
    if (const auto text = desc()) {
        data["desc"] = *text;
    }
    if (const auto managers = managersUID()) {
        data["managersUID"] = *managers;
    }
    data["friendly_level"] = friendlyLevel();
    data["inner_group"] = inner_group();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A corpID of 0 is filled from inner_group_ and stays filled, although the method is
        // const. With corpID 0 and inner group 88, the record holds 88 for both and corpID()
        // returns 88 from then on.
        if (corpID_ == 0) {
            corpID_ = inner_group_;
        }
        data["corpID"] = corpID_;
    }
    record.data = std::move(data);
    return record;
}

void ZuBMGroup::updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record) {
    // No record leaves the group untouched, whereas a record without data resets most fields.
    if (record) {
        updateWithDAOCharacter(*record);
    }
}

void ZuBMGroup::updateWithDAOCharacter(const ZuBMDAOCharacter& record) {
    // The uid has to come first, because setCommentName below files the remark under it.
    setUid(record.characterId);
    setTimeStamp(record.timeStamp);
    static const nlohmann::json kNoData = nlohmann::json::object();
    // Missing data, or data that is no object, is replaced by a shared empty object. Each lookup
    // then misses, so texts are cleared, numbers become 0 and the managers become nullopt.
    const nlohmann::json& data = record.data && record.data->is_object() ? *record.data : kNoData;
    setGroupName(textAt(data, "name"));
    // The exception to that reset: a missing remark leaves the cached one in place.
    setCommentName(textAt(data, "remark"));
    setOwner(int64At(data, "owner"));
    setScheme(static_cast<int32_t>(int64At(data, "scheme")));
    setHeadPic(textAt(data, "head"));
    setBulletin(textAt(data, "bulletin"));
    setDesc(textAt(data, "desc"));
    std::optional<std::vector<int64_t>> managers;
    // Only an array gives a list, and an empty array gives an empty list, not nullopt. Entries
    // that are no number become 0 and keep their place: [5, "7", null] gives {5, 7, 0}.
    if (const auto found = data.find("managersUID"); found != data.end() && found->is_array()) {
        managers.emplace();
        for (const nlohmann::json& id : *found) {
            managers->push_back(int64Of(id));
        }
    }
    setManagersUID(std::move(managers));
    setFriendlyLevel(int64At(data, "friendly_level"));
    setInner_group(int64At(data, "inner_group"));
    setCorpID(int64At(data, "corpID"));
}

std::any ZuBMGroup::valueForKey(std::string_view key, const ObservableObject& object) {
    // Asks the table of the object passed in, so this works for other observable objects as well
    // as groups.
    const PropertyTable::Entry* entry = object.propertyTable().find(key);
    // An unknown key or a property without a getter gives an empty std::any, so callers should
    // test for a value before casting.
    if (entry == nullptr || !entry->get) {
        return {};
    }
    return entry->get(object);
}

}  // namespace quenda
